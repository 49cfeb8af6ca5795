// The application on Windows: the UI thread's COM apartment and message loop, one running copy
// per session, the web view runtime's environment, and the main window once it exists.

#include "app.h"

#include <cstdio>
#include <string>

#include "app_impl.h"
#include "com_apartment.h"
#include "notify_tray.h"
#include "plugins.h"
#include "single_instance.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell {

using core::CoreError;
using core::Result;
using core::Status;

namespace {

// Reverse-domain, as the single-instance name and the data folder's name need it: dot-separated
// elements of letters, digits, '-' and '_', none empty, at least two.
bool valid_app_id(const std::string& id) {
    if (id.empty() || id.size() > 255) return false;
    int elements = 1;
    char previous = '.';
    for (char c : id) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (c == '.') {
            if (previous == '.') return false;
            ++elements;
        } else if (!word) {
            return false;
        }
        previous = c;
    }
    return previous != '.' && elements >= 2;
}

std::string current_folder() {
    std::wstring path(GetCurrentDirectoryW(0, nullptr), L'\0');
    path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
    return core::utf8_from_wide(path);
}

int icon_metric(int index) {
    const int size = GetSystemMetrics(index);
    return size > 0 ? size : 32;
}

// The program's own icon group (id 32512, IDI_APPLICATION's), at the size of a window's icon;
// none in a program that carries no such resource.
HICON icon_from_resources() {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                         IMAGE_ICON, icon_metric(SM_CXICON), icon_metric(SM_CYICON),
                                         LR_DEFAULTCOLOR));
}

HICON icon_from_png(const std::vector<unsigned char>& png) {
    if (png.empty()) return nullptr;
    const int size = icon_metric(SM_CXICON);
    // 0x00030000: the icon format every Windows since 3.0 reads, PNG images included.
    HICON icon =
        CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()),
                                 TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    if (!icon) {
        std::fprintf(stderr, "vorn: cannot load the window icon: %s\n",
                     core::last_windows_error().text().c_str());
        std::fflush(stderr);
    }
    return icon;
}

// Whether the whole text went to `handle`: a console takes it as UTF-16, anything else (a
// file, a pipe) as the UTF-8 bytes.
bool write_all_to(HANDLE handle, const std::string& text) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = core::wide_from_utf8(text);
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             nullptr) &&
               written == wide.size();
    }
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

void report_start_failure(const std::string& line) {
    std::fflush(stderr);
    if (write_all_to(GetStdHandle(STD_ERROR_HANDLE), line + "\n")) return;
    // Nowhere to print it (or nobody reading): the user sees it, and the program ends once
    // it is read.
    MessageBoxW(nullptr, core::wide_from_utf8(line).c_str(), L"vorn",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

App::Impl::Impl() {
    ui = queue_window.queue();
}

App::Impl::~Impl() = default;

AppState& app_state(App::Impl& impl) {
    return impl;
}

WindowState* App::Impl::find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void App::Impl::quit() {
    quitting = true;
    PostQuitMessage(0);
}

void App::Impl::fail_start(CoreError error) {
    start_error = std::move(error);
    quit();
}

void App::Impl::start_primary() {
    started = true;
    default_icon = icon_from_resources();
    if (!default_icon) default_icon = icon_from_png(config.default_icon_png);
    WindowOptions main = config.main_window;
    if (main.label.empty()) main.label = "main";
    main_label = main.label;
    Status made = create_window(main);
    if (made && setup) made = setup(*self);
    if (!made) {
        report_start_failure("vorn: setup failed: " + made.error().text());
        exit_code = 1;
        quit();
        return;
    }
    // Launches that came while the runtime was starting.
    for (auto& [launch_args, cwd] : std::exchange(early_launches, {}))
        second_launch(launch_args, cwd);
}

void App::Impl::second_launch(const std::vector<std::string>& launch_args, const std::string& cwd) {
    if (shutting_down) return;
    if (!started) {
        early_launches.emplace_back(launch_args, cwd);
        return;
    }
    if (second_instance)
        second_instance(*self, launch_args, cwd);
    else if (find("main"))
        (void)self->focus_window("main");
}

void App::Impl::shut_down() {
    shutting_down = true;
    ui->close();
    destroy_all_windows();
    tray.reset();
    instance.reset();
    environment.Reset();
    ending.Reset();
    life.reset();
    // Completions the runtime queued for this thread hold what they carry until they run;
    // each now finds the run over and lets go. Only what is queued already is taken.
    MSG message;
    for (int left = 10000; left > 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); --left) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    queue_window.close();
    if (default_icon) DestroyIcon(default_icon);
    default_icon = nullptr;
}

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = std::move(config);
    add_plugin_commands(impl_->commands);
}

// run() has closed everything before it returned; workers that outlive the app find the queue
// closed.
App::~App() {
    impl_->ui->close();
}

Result<int> App::run(int argc, char** argv) {
    Impl& impl = *impl_;
    if (impl.running) return CoreError::message("the shell runs already");
    impl.running = true;
    impl.life = std::make_shared<int>(0);
    impl.ui_thread = std::this_thread::get_id();
    impl.args.assign(argv, argv + argc);
    if (!valid_app_id(impl.config.app_id))
        return CoreError::message("the application id \"" + impl.config.app_id + "\" is not valid");

    // The runtime makes its objects in this thread's single-threaded apartment.
    win::ComApartment com;
    if (HRESULT hr = com.result(); FAILED(hr))
        return CoreError::message("COM cannot start on this thread: " + win::hresult_text(hr));
    // Sizes are kept in logical pixels on every monitor (the manifest says so too; whichever
    // comes first decides, and a second attempt fails harmlessly).
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (Status opened = impl.queue_window.open(); !opened) return opened.error();
    auto fail = [&impl](CoreError error) -> Result<int> {
        impl.shut_down();
        return error;
    };

    // A later launch hands its arguments to the running app and ends. The installer asks the
    // running app to quit before it replaces the program: the app ends as Quit in its tray
    // ends it, at any point of its run.
    const std::weak_ptr<int> life = impl.life;
    auto instance = win::SingleInstance::start(
        impl.config.app_id, impl.args, current_folder(),
        [&impl, life](std::vector<std::string> args, std::string cwd) {
            if (!life.expired()) impl.second_launch(args, cwd);
        },
        [&impl, life] {
            if (!life.expired()) impl.self->exit(0);
        });
    if (!instance) return fail(instance.error());
    if (!*instance) {
        impl.shut_down();
        return 0;
    }
    impl.instance = std::move(*instance);

    auto loader = win::load_runtime();
    if (!loader) return fail(loader.error());
    impl.loader = *loader;
    auto folder = win::user_data_folder(impl.config.app_id);
    if (!folder) return fail(folder.error());
    impl.user_data_folder = std::move(*folder);
    // The main window comes once the environment does (start_primary).
    if (Status made = impl.make_environment(); !made) return fail(made.error());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The loop has ended: close the pages and the tray before the caller ends the process.
    impl.shut_down();
    if (impl.start_error) return *impl.start_error;
    return impl.exit_code;
}

std::vector<std::string> App::Impl::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
}

Tray* App::tray() const {
    return impl_->tray.get();
}

}  // namespace vorn::shell
