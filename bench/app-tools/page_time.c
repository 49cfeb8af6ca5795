/* page_time RRGGBB PROGRAM [ARGS...]
 * Starts PROGRAM and prints the milliseconds until one of its top-level windows (by
 * _NET_WM_PID) first shows a solid run of the colour RRGGBB anywhere in it: the first paint
 * of what the page fills with that colour (a button, a panel), never a glyph of text in it.
 * Then ends the program. Exit 1 when that does not happen within 60 s. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int window_pid(Display* d, Window w, Atom pid_atom) {
    Atom type;
    int format, pid = -1;
    unsigned long n, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        if (n == 1 && format == 32) pid = (int)*(long*)data;
        XFree(data);
    }
    return pid;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

enum { solid_run = 12 };  // pixels side by side in one row

static int shows_colour(Display* d, pid_t pid, unsigned long colour) {
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d), parent, *children = NULL;
    unsigned int n = 0;
    int found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (window_pid(d, children[i], pid_atom) != pid) continue;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        XImage* image = XGetImage(d, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) continue;
        for (int y = 0; y < a.height && !found; ++y) {
            int run = 0;
            for (int x = 0; x < a.width && !found; ++x) {
                run = (XGetPixel(image, x, y) & 0xffffff) == colour ? run + 1 : 0;
                found = run >= solid_run;
            }
        }
        XDestroyImage(image);
    }
    if (children) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: page_time RRGGBB PROGRAM [ARGS...]\n");
        return 2;
    }
    unsigned long colour = strtoul(argv[1], NULL, 16);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "page_time: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);  // windows come and go while we look
    pid_t pid;
    double start = now_ms();
    if (posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
        perror("page_time: posix_spawn");
        return 2;
    }
    int rc = 1;
    while (now_ms() - start < 60000) {
        if (shows_colour(d, pid, colour)) {
            printf("%.1f\n", now_ms() - start);
            rc = 0;
            break;
        }
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "page_time: the program ended first\n");
            return 1;
        }
        nanosleep(&(struct timespec){0, 2000000}, NULL);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    XCloseDisplay(d);
    return rc;
}
