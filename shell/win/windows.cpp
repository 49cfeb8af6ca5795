// Windows and their web views: one top-level window and one controller per label, sizes and
// positions in logical pixels (96 to the inch) whatever the monitor's scale.

#include <algorithm>
#include <cstdio>

#include "app_impl.h"
#include "bridge.h"
#include "page_transport.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell {

using core::CoreError;
using core::Result;
using core::Status;

namespace win {

namespace {

// Both the registration and create_window use this name, so the two must stay the same for a
// window to reach window_proc.
constexpr wchar_t window_class[] = L"vorn.shell.window";

// GetDpiForWindow gives 0 for a handle that is no window; the fallback of 96 keeps the divisor in
// to_logical from being zero.
UINT dpi_of(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// MulDiv multiplies in 64 bits and rounds to the nearest whole number: 800 logical pixels at 144
// dpi become 800 * 144 / 96 = 1200.
int to_physical(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The inverse of to_physical, except for rounding: at 144 dpi, 1200 physical pixels give 800, and
// 101 give 67.
int to_logical(int physical, UINT dpi) {
    return MulDiv(physical, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi));
}

// Read from the live window rather than from its options, so that frame sizes follow the style it
// has now, with or without a sizing border.
DWORD style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
}

DWORD ex_style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
}

// The frame around an inner size of `width` x `height` logical pixels, in physical pixels.
SIZE outer_size(HWND hwnd, int width, int height, UINT dpi) {
    RECT r{0, 0, to_physical(width, dpi), to_physical(height, dpi)};
    // The rectangle starts as the inner area at 0,0 and grows outwards, so left and top usually
    // turn negative; the outer size is therefore a difference of edges, not right and bottom
    // alone. FALSE stands for a window without a menu bar.
    AdjustWindowRectExForDpi(&r, style_of(hwnd), FALSE, ex_style_of(hwnd), dpi);
    return {r.right - r.left, r.bottom - r.top};
}

// The window's place when shown normally: a minimised window's own rectangle is off screen.
RECT normal_rect(HWND hwnd) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    RECT r{};
    if (IsIconic(hwnd) && GetWindowPlacement(hwnd, &placement))
        r = placement.rcNormalPosition;
    else
        GetWindowRect(hwnd, &r);
    return r;
}

Size inner_size_of(HWND hwnd) {
    const UINT dpi = dpi_of(hwnd);
    RECT client{};
    if (IsIconic(hwnd)) {
        // A minimised window has no useful client area, so the inner size is worked out backwards.
        // Growing an empty rectangle gives the frame alone: if it becomes -8..8 across, the frame
        // takes 16 pixels off the normal width.
        RECT frame{0, 0, 0, 0};
        AdjustWindowRectExForDpi(&frame, style_of(hwnd), FALSE, ex_style_of(hwnd), dpi);
        const RECT outer = normal_rect(hwnd);
        client = {0, 0, (outer.right - outer.left) - (frame.right - frame.left),
                  (outer.bottom - outer.top) - (frame.bottom - frame.top)};
    } else {
        GetClientRect(hwnd, &client);
    }
    return {to_logical(client.right - client.left, dpi),
            to_logical(client.bottom - client.top, dpi)};
}

// Bounds are physical pixels relative to the client area, so the client rectangle goes in
// unscaled. Before the controller arrives there is nothing to fit; attach_view calls this once it
// has.
void fit_view(WindowState& w) {
    if (!w.controller) return;
    RECT client{};
    GetClientRect(w.hwnd, &client);
    w.controller->put_Bounds(client);
}

// The view draws only when the app wants the window shown and it is not minimised. Both are read
// afresh here, so callers must update w.visible before they call.
void show_view(WindowState& w) {
    if (w.controller) w.controller->put_IsVisible(w.visible && !IsIconic(w.hwnd));
}

LRESULT on_message(WindowState& w, UINT message, WPARAM wparam, LPARAM lparam) {
    App::Impl& impl = *w.impl;
    switch (message) {
        case WM_SIZE:
            // A minimised view stops drawing, as a hidden one does.
            if (w.controller) {
                // A minimised window has an empty client area; fitting the view to it would shrink
                // the page to nothing, so the old bounds stay until the next real size.
                if (wparam != SIZE_MINIMIZED) fit_view(w);
                show_view(w);
            }
            return 0;
        case WM_MOVE:
            // The view does not see its parent move by itself; without this, popups such as
            // drop-down lists could open at the old place.
            if (w.controller) w.controller->NotifyParentWindowPositionChanged();
            return 0;
        case WM_GETMINMAXINFO: {
            // Zero or less means no limit. With neither side limited, the system's own minimum
            // stands.
            if (w.options.min_width <= 0 && w.options.min_height <= 0) break;
            const SIZE min = outer_size(w.hwnd, std::max(w.options.min_width, 0),
                                        std::max(w.options.min_height, 0), dpi_of(w.hwnd));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // Each side is limited separately: with a minimum of 400 by 0, only the width is held,
            // and the height computed from 0 is left unused.
            if (w.options.min_width > 0) info->ptMinTrackSize.x = min.cx;
            if (w.options.min_height > 0) info->ptMinTrackSize.y = min.cy;
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the logical size on the new monitor.
            const auto* r = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(w.hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE: {
            // The window takes the keys as usual, and hands them on into its page.
            const LRESULT result = DefWindowProcW(w.hwnd, message, wparam, lparam);
            // Moving focus on deactivation would pull the keys back from the window the user just
            // chose, and a minimised one has no visible page to type into.
            if (LOWORD(wparam) != WA_INACTIVE && w.controller && !IsIconic(w.hwnd))
                w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return result;
        }
        case WM_CLOSE:
            // The handler may set prevented to keep the window open. During shutdown nobody is
            // asked, so no handler can hold up the end of the app.
            if (!impl.shutting_down && impl.window_event) {
                bool prevented = false;
                impl.window_event(
                    *impl.self, WindowEvent(WindowEventKind::CloseRequested, w.label, &prevented));
                if (prevented) return 0;
            }
            DestroyWindow(w.hwnd);
            return 0;
        case WM_DESTROY:
            impl.on_destroyed(w);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(w.hwnd, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE brings the pointer given to CreateWindowExW. The handle is stored at once,
    // because on_message uses w.hwnd while CreateWindowExW has yet to return it.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* w = static_cast<WindowState*>(create->lpCreateParams);
        w->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    }
    auto* w = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // No state is attached before WM_NCCREATE, nor after on_destroyed or a failed create_window
    // clears it; such messages get the default handling.
    if (!w) return DefWindowProcW(hwnd, message, wparam, lparam);
    return on_message(*w, message, wparam, lparam);
}

Status register_window_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = window_class;
    // Every create_window call comes through here, so from the second window on the class exists
    // already, and that counts as success.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return core::last_windows_error();
    return {};
}

// Size first, at the monitor's scale the window starts on; a given position only when some
// monitor shows it (a saved one may belong to a monitor that is gone).
void place(HWND hwnd, const WindowOptions& o) {
    const UINT dpi = dpi_of(hwnd);
    const SIZE size = outer_size(hwnd, o.width, o.height, dpi);
    // The move is off by default, which leaves the window where the system put it; the flag is
    // cleared only for a usable position.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE;
    POINT at{};
    if (o.x && o.y) {
        at = {to_physical(*o.x, dpi), to_physical(*o.y, dpi)};
        const RECT wanted{at.x, at.y, at.x + size.cx, at.y + size.cy};
        // The null result means the wanted rectangle touches no monitor. A window partly on screen
        // still counts as shown and keeps its place.
        if (MonitorFromRect(&wanted, MONITOR_DEFAULTTONULL)) flags &= ~SWP_NOMOVE;
    }
    SetWindowPos(hwnd, nullptr, at.x, at.y, size.cx, size.cy, flags);
}

// Leading slashes are dropped so that exactly one follows the origin: "index.html" and
// "//index.html" give the same address, and an empty page gives the root.
std::string page_uri(std::string page) {
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    return std::string(app_origin()) + "/" + page;
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    // Room enough for "0x", eight digits and the closing zero, 11 characters in all.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    return core::windows_error(static_cast<DWORD>(hr)).text() + " [" + hex + "]";
}

}  // namespace win

// Checks come before anything is made, so a refused call leaves no trace. The label is the key in
// both windows and outboxes, hence it must be present and unique.
Status App::Impl::create_window(const WindowOptions& o) {
    if (o.label.empty()) return CoreError::message("a window needs a label");
    if (windows.count(o.label))
        return CoreError::message("a window labelled " + o.label + " exists already");
    if (o.width <= 0 || o.height <= 0) return CoreError::message("a window size must be positive");
    if (Status registered = win::register_window_class(); !registered) return registered;

    auto w = std::make_shared<WindowState>();
    w->impl = this;
    w->label = o.label;
    w->options = o;
    // The state owns the outbox, so a shared pointer in the outbox's callback would form a cycle
    // and keep both alive for good. A batch that comes after the state is gone is dropped.
    std::weak_ptr<WindowState> weak = w;
    w->outbox = std::make_shared<Outbox>(ui, [weak](std::uint64_t load, Batch batch) {
        if (auto state = weak.lock()) deliver(*state, load, batch);
    });

    // WS_VISIBLE is left out: the window stays hidden while it gets its icon, size and place, and
    // is shown at the end if asked for.
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!o.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    const std::wstring title = core::wide_from_utf8(o.title);
    HWND hwnd = CreateWindowExW(0, win::window_class, title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), w.get());
    if (!hwnd) return core::last_windows_error();
    if (default_icon) {
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(default_icon));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(default_icon));
    }
    win::place(hwnd, o);

    // While the environment is made again, the window waits for it (a hidden one until shown).
    if (environment) {
        if (HRESULT hr = request_view(w); FAILED(hr)) {
            // The state is cut off first, so WM_DESTROY does not reach on_destroyed: the window
            // was never entered in the maps, and no Destroyed event is raised for it.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
            return CoreError::message("the web view cannot start: " + win::hresult_text(hr));
        }
    }

    {
        std::lock_guard lock(outboxes_mutex);
        outboxes[w->label] = w->outbox;
    }
    windows[w->label] = w;
    if (o.visible) {
        // This comes after the entry in windows, because ensure_view looks the label up there. If
        // a view was requested above, ensure_view sees the pending request and does nothing.
        w->visible = true;
        ShowWindow(hwnd, SW_SHOWNORMAL);
        // (an environment that could not be made is asked for again)
        ensure_view(*w);
    }
    return {};
}

// Starts making a controller, which arrives later through the handler. The request number and
// environment id taken here let the handler tell whether its answer is still wanted.
HRESULT App::Impl::request_view(const std::shared_ptr<WindowState>& w) {
    const std::uint64_t request = ++view_requests;
    const std::uint64_t made_by = environment_id;
    std::weak_ptr<WindowState> weak = w;
    // The handler holds the environment that makes the view, so attach_view stores that one even
    // if the member has changed meanwhile. The window is held weakly and may go first.
    auto made = win::callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak, request, made_by, environment = environment](HRESULT hr,
                                                            ICoreWebView2Controller* controller) {
            auto state = weak.lock();
            if (!state || state->impl->shutting_down || state->view_request != request ||
                state->impl->environment_id != made_by) {
                // The window, or the environment, went before the view came: it goes too.
                if (controller) controller->Close();
                return S_OK;
            }
            App::Impl& impl = *state->impl;
            // Cleared before the outcome is looked at: after a failure ensure_view can then ask
            // again, which a pending number would block.
            state->view_request = 0;
            if (FAILED(hr) || !controller) {
                // A success code without a controller is a failure too; it is reported as
                // E_POINTER, since the code itself would read as success.
                const std::string text =
                    "the web view cannot start: " + win::hresult_text(FAILED(hr) ? hr : E_POINTER);
                // Without its main window the app cannot start; a later window gets its view
                // the next time it is shown.
                if (!state->had_view && state->label == impl.main_label) {
                    impl.fail_start(CoreError::message(text));
                    return S_OK;
                }
                std::fprintf(stderr, "vorn: window %s: %s\n", state->label.c_str(), text.c_str());
                std::fflush(stderr);
                return S_OK;
            }
            impl.browser_running = true;
            impl.attach_view(state, controller, environment);
            return S_OK;
        });
    // Set before the call, so that the handler finds its own number whenever it runs. If the call
    // itself fails, the number is taken back.
    w->view_request = request;
    const HRESULT hr = environment->CreateCoreWebView2Controller(w->hwnd, made.Get());
    if (FAILED(hr)) w->view_request = 0;
    return hr;
}

// Gives a window its view if it lacks one; calling it again is harmless, as an existing controller
// or a pending request ends it early. Failures are only logged, and a later call tries again.
void App::Impl::ensure_view(WindowState& w) {
    if (shutting_down || w.controller || w.view_request) return;
    if (!environment) {
        // Still coming, or the old browser has still to end: the window is served then.
        if (!environment_coming && !ending) {
            if (core::Status made = make_environment(); !made) {
                std::fprintf(stderr, "vorn: %s\n", made.error().text().c_str());
                std::fflush(stderr);
            }
        }
        return;
    }
    // request_view needs the shared pointer for its weak reference, and only the map has it; a
    // window not entered there gets no view.
    auto it = windows.find(w.label);
    if (it == windows.end()) return;
    if (HRESULT hr = request_view(it->second); FAILED(hr)) {
        std::fprintf(stderr, "vorn: window %s: the web view cannot start: %s\n", w.label.c_str(),
                     win::hresult_text(hr).c_str());
        std::fflush(stderr);
    }
}

// Takes the view away but keeps the window, so ensure_view can give it another. Clearing the
// request number makes a controller still on its way close itself on arrival.
void App::Impl::close_view(WindowState& w) {
    w.view_request = 0;
    w.loading = true;
    if (w.controller) w.controller->Close();
    w.view.Reset();
    w.controller.Reset();
    w.environment.Reset();
    // Nothing meant for the page that is gone reaches the next one.
    w.tag.clear();
    w.outbox->set_load(++w.load);
}

void App::Impl::attach_view(const std::shared_ptr<WindowState>& w,
                            win::ComPtr<ICoreWebView2Controller> controller,
                            win::ComPtr<ICoreWebView2Environment> made_by) {
    w->controller = std::move(controller);
    if (FAILED(w->controller->get_CoreWebView2(&w->view)) || !w->view) {
        w->controller->Close();
        // With the controller empty again, ensure_view is free to ask for another view.
        w->controller.Reset();
        return;
    }
    w->environment = std::move(made_by);
    w->had_view = true;
    // Settings and handlers are in place before the first Navigate below, so the first page is
    // already guarded, served and connected.
    win::apply_view_settings(w->view.Get());
    watch_processes(w);
    guard_navigation(w);
    serve_pages(w);
    connect_bridge(w);
    win::fit_view(*w);
    win::show_view(*w);

    // The script applies to documents made after it is added: the page is asked for only then.
    std::weak_ptr<WindowState> weak = w;
    const std::wstring script = core::wide_from_utf8(win::page_script(w->label));
    auto added = win::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [weak](HRESULT hr, LPCWSTR) {
            auto state = weak.lock();
            // The window may be gone by now, or close_view may have taken the view; either way
            // there is nothing to navigate.
            if (!state || !state->view) return S_OK;
            if (FAILED(hr)) {
                std::fprintf(stderr, "vorn: the page interface of window %s is missing: %s\n",
                             state->label.c_str(), win::hresult_text(hr).c_str());
                std::fflush(stderr);
            }
            // Reached after a failure too: the page is still loaded, only without the script.
            const std::wstring uri = core::wide_from_utf8(win::page_uri(state->options.page));
            state->view->Navigate(uri.c_str());
            return S_OK;
        });
    w->view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.Get());
}

void App::Impl::on_destroyed(WindowState& w) {
    // Messages that follow WM_DESTROY, such as WM_NCDESTROY, then get the default handling instead
    // of a state that may be freed.
    SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, 0);
    const std::string label = w.label;
    w.outbox->close();
    {
        std::lock_guard lock(outboxes_mutex);
        outboxes.erase(label);
    }
    // Held until this returns: the window's own message is still being handled.
    std::shared_ptr<WindowState> keep;
    if (auto it = windows.find(label); it != windows.end()) {
        keep = std::move(it->second);
        windows.erase(it);
    }
    if (w.controller) w.controller->Close();
    w.view.Reset();
    w.controller.Reset();
    w.environment.Reset();
    w.hwnd = nullptr;
    // Raised last, when the label has left both maps, so a handler no longer finds the window and
    // may create a new one with the same label.
    if (!shutting_down && window_event)
        window_event(*self, WindowEvent(WindowEventKind::Destroyed, label, nullptr));
    if (!shutting_down) take_newer_runtime_later();
}

void App::Impl::destroy_all_windows() {
    // DestroyWindow sends WM_DESTROY before it returns, and on_destroyed then erases from windows;
    // walking the map itself would break the iterator. Going round WM_CLOSE means no handler is
    // asked.
    std::vector<HWND> all;
    for (const auto& [label, w] : windows) all.push_back(w->hwnd);
    for (HWND hwnd : all) DestroyWindow(hwnd);
}

void App::Impl::show_window(WindowState& w) {
    // Set before ShowWindow, which can send WM_SIZE at once; that handler decides from this flag
    // whether the view draws.
    w.visible = true;
    ShowWindow(w.hwnd, SW_SHOW);
    win::show_view(w);
    ensure_view(w);
}

// The controller stays, so the page lives on unseen and show_window can bring it back without
// loading it again.
void App::Impl::hide_window(WindowState& w) {
    w.visible = false;
    ShowWindow(w.hwnd, SW_HIDE);
    win::show_view(w);
    take_newer_runtime_later();
}

void App::Impl::focus_window(WindowState& w) {
    w.visible = true;
    // SW_SHOW would leave a minimised window minimised; SW_RESTORE brings it back, and show_view
    // afterwards sees it as no longer iconic.
    ShowWindow(w.hwnd, IsIconic(w.hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(w.hwnd);
    win::show_view(w);
    ensure_view(w);
    // A view that ensure_view has only just requested is not here yet, so there is no page to give
    // the keys to.
    if (w.controller) w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

bool App::Impl::window_visible(const WindowState& w) const {
    // Asks the system rather than w.visible; a minimised window still counts as visible.
    return IsWindowVisible(w.hwnd);
}

void App::Impl::close_window(WindowState& w) {
    // As the close button does, from the loop: a page's call must not end its own view while
    // the view is still raising it.
    PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
}

Size App::Impl::window_inner_size(const WindowState& w) const {
    return win::inner_size_of(w.hwnd);
}

Status App::Impl::resize_window(WindowState& w, Size size) {
    // The size given is the inner one, as window_inner_size reports it, while SetWindowPos wants
    // the whole window, so the frame is added at the current scale.
    const SIZE outer = win::outer_size(w.hwnd, size.width, size.height, win::dpi_of(w.hwnd));
    if (!SetWindowPos(w.hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return core::last_windows_error();
    return {};
}

// The place is the outer frame's top left corner, the same point move_window sets. A minimised
// window reports its normal place.
Position App::Impl::window_position(const WindowState& w) const {
    const UINT dpi = win::dpi_of(w.hwnd);
    const RECT r = win::normal_rect(w.hwnd);
    return Position{win::to_logical(r.left, dpi), win::to_logical(r.top, dpi)};
}

Status App::Impl::move_window(WindowState& w, Position position) {
    const UINT dpi = win::dpi_of(w.hwnd);
    if (!SetWindowPos(w.hwnd, nullptr, win::to_physical(position.x, dpi),
                      win::to_physical(position.y, dpi), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return core::last_windows_error();
    return {};
}

double App::Impl::window_scale(const WindowState& w) const {
    // The cast comes before the division so that fractions survive: 144 dpi gives 1.5, not 1.
    return static_cast<double>(win::dpi_of(w.hwnd)) / USER_DEFAULT_SCREEN_DPI;
}

}  // namespace vorn::shell
