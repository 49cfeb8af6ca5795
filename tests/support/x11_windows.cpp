/*
 * Looks at another process's windows through Xlib: finds them by process id and title, reads their
 * state, size and pixels, and asks them to close. Windows are queried afresh on each call, since
 * they can vanish between two requests; failed queries then skip the window or return nothing.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace vorn::test {

namespace {
// Windows come and go while the test looks at them; a vanished one is simply not there.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}
}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    // Xlib's default handler ends the process on a protocol error, such as a request for a window
    // just destroyed. The handler set here applies to the whole process, not to this display
    // alone.
    XSetErrorHandler(ignore_x_errors);
}

XDisplay::~XDisplay() {
    XCloseDisplay(display_);
}

namespace {

std::optional<long> window_pid(Display* d, Window w) {
    // True asks for the atom only if it already exists; if not, no window can carry the property.
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<long> pid;
    // Xlib returns format 32 items as an array of long, even where long has 64 bits, hence the
    // cast.
    if (n == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

std::string window_title(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

}  // namespace

// Only direct children of the root window are examined, and both process id and title have to
// match exactly.
std::vector<XWindowInfo> XDisplay::windows_of(pid_t pid, const std::string& title) {
    std::vector<XWindowInfo> out;
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        Window w = children[i];
        // A window without a process id gives an empty optional, which is unequal to any pid.
        if (window_pid(display_, w) != pid || window_title(display_, w) != title) continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a)) continue;
        // IsViewable means that the window and all its ancestors are mapped; a window covered by
        // others still counts.
        out.push_back({w, title, a.map_state == IsViewable, a.width, a.height});
    }
    if (children) XFree(children);
    return out;
}

bool XDisplay::has_viewable(pid_t pid, const std::string& title) {
    for (const XWindowInfo& w : windows_of(pid, title))
        if (w.viewable) return true;
    return false;
}

std::optional<std::uint32_t> XDisplay::pixel(unsigned long window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Keeps the low 24 bits, so 0xff336699 becomes 0x336699 and an alpha or padding byte does not
    // upset comparisons.
    return static_cast<std::uint32_t>(p & 0xffffff);
}

// Sends the message a window manager sends for its close button, so the program can run its own
// closing code instead of losing the window by force.
void XDisplay::request_close(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    // XSendEvent only queues the request; the flush sends it to the server now.
    XFlush(display_);
}

}  // namespace vorn::test
