// The installer this build made, run under wine into a temporary profile as a user, an
// administrator's deployment and the app's own update run it, and its uninstaller after.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_child.h"
#include "command_run.h"
#include "folders.h"
#include "path_text.h"
#include "temp_dir.h"
#include "test_profile.h"
#include "traced_run.h"
#include "windows_of.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorn";
const std::string app_exe = "vorn-laptop-app.exe";
// What the installer carries, each as the build placed it.
const std::pair<const char*, const char*> carried[] = {{"vorn-laptop-app.exe", "app"},
                                                       {"vorn-cli.exe", "app"},
                                                       {"WebView2Loader.dll", "app"},
                                                       {"licenses.txt", "installer"}};
// Far more than a run takes on a loaded machine.
constexpr auto run_limit = 30s;
// Still more than an install takes, and less than the installer's wait for the app (10 s), so
// a run that waited for a process it should not have waited for does not end in time.
constexpr auto unwaited_limit = 8s;

fs::path installer() {
    return build_dir() / ("vorn-" VORN_TEST_VERSION "-windows-x86_64-setup.exe");
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Compared without printing them: programs are megabytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
    return fs::is_regular_file(a) && bytes_of(a) == bytes_of(b);
}

// Where a shortcut leads, as the shell reads it.
fs::path link_target(const fs::path& link) {
    fs::path target;
    const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IShellLinkW* shell_link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&shell_link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(
                shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
                shell_link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK)
                target = path;
            file->Release();
        }
        shell_link->Release();
    }
    if (com) ::CoUninitialize();
    return target;
}

// What one map has that the other lacks or holds differently, one key a line.
template <class Map, class Name>
std::string differences(const Map& before, const Map& after, Name name) {
    std::string out;
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        if (it == after.end())
            out += "gone: " + name(key) + "\n";
        else if (it->second != value)
            out += "changed: " + name(key) + "\n";
    }
    for (const auto& [key, value] : after)
        if (!before.contains(key)) out += "new: " + name(key) + "\n";
    return out;
}

std::string shown(const std::wstring& text) {
    return core::utf8_from_path(fs::path(text));
}

// A `hang` child standing in for the running app that asks for an update.
DWORD start_hanging_app(const fs::path& marks) {
    std::wstring command = L"\"" + app_child().wstring() + L"\" hang \"" + marks.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(app_child().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &si, &pi))
        return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

class Installer : public ::testing::Test {
  protected:
    TestProfile profile;
    // The installer's and the uninstaller's own temporary files, out of the profile.
    TempDir temp;
    ScopedEnv tmp{"TMP", core::utf8_from_path(temp.path()).c_str()};
    ScopedEnv temp_env{"TEMP", core::utf8_from_path(temp.path()).c_str()};
    ScopedEnv no_wait{"VORN_WAIT_PID", nullptr};
    // The uninstaller leaves the copy of itself that it ran from to the next start of Windows.
    ScopedRegValue renames{HKEY_LOCAL_MACHINE,
                           L"System\\CurrentControlSet\\Control\\Session Manager",
                           L"PendingFileRenameOperations"};

    // The prefix's user has no install of their own: every install here is the test's, and
    // the entry an install leaves would send the next test's installs into its profile.
    void SetUp() override {
        // The installer is a windowed program: wine starts its desktop for the first one, which
        // would then be a process of the installer's, followed and ended with it.
        ASSERT_TRUE(::GetDesktopWindow());
        ASSERT_FALSE(reg_text(HKEY_CURRENT_USER, uninstall_key, L"InstallLocation"));
    }
    ~Installer() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key.c_str()); }

    fs::path default_dir() const { return profile.local_app_data() / "Programs" / "vorn"; }

    // Runs `program` and everything it starts to their end.
    std::vector<TracedProcess> run(const fs::path& program, const std::wstring& args,
                                   std::chrono::milliseconds limit = run_limit) {
        TracedRun traced(program, args);
        EXPECT_TRUE(traced.started()) << core::utf8_from_path(program);
        EXPECT_TRUE(traced.follow(limit)) << core::utf8_from_path(program) << " still runs";
        return traced.processes();
    }

    void install(const std::wstring& args = L"/S") {
        const auto ran = run(installer(), args);
        ASSERT_FALSE(ran.empty());
        ASSERT_TRUE(ran.front().ended);
        ASSERT_EQ(ran.front().exit_code, 0u);
    }
};

TEST_F(Installer, ASilentInstallPutsTheProgramsTheShortcutAndTheEntryInPlace) {
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path dir = default_dir();
    std::uintmax_t size = 0;
    for (const auto& [name, built] : carried) {
        EXPECT_TRUE(same_bytes(dir / name, build_dir() / built / name)) << name;
        size += fs::file_size(dir / name);
    }
    ASSERT_TRUE(fs::is_regular_file(dir / "uninstall.exe"));
    size += fs::file_size(dir / "uninstall.exe");

    const fs::path target = link_target(profile.start_menu_programs() / "vorn.lnk");
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(target, dir / app_exe, ec)) << core::utf8_from_path(target);

    const std::wstring folder = dir.wstring();
    const std::pair<const wchar_t*, std::wstring> texts[] = {
        {L"DisplayName", L"vorn"},
        {L"DisplayVersion", L"" VORN_TEST_VERSION},
        {L"DisplayIcon", folder + L"\\vorn-laptop-app.exe"},
        {L"Publisher", L"vorn"},
        {L"InstallLocation", folder},
        {L"UninstallString", L"\"" + folder + L"\\uninstall.exe\""},
        {L"QuietUninstallString", L"\"" + folder + L"\\uninstall.exe\" /S"}};
    for (const auto& [name, expected] : texts)
        EXPECT_EQ(reg_text(HKEY_CURRENT_USER, uninstall_key, name), expected) << shown(name);
    EXPECT_EQ(reg_dword(HKEY_CURRENT_USER, uninstall_key, L"NoModify"), 1u);
    EXPECT_EQ(reg_dword(HKEY_CURRENT_USER, uninstall_key, L"NoRepair"), 1u);
    // In KiB, as the installed programs list shows it.
    const auto estimated = reg_dword(HKEY_CURRENT_USER, uninstall_key, L"EstimatedSize");
    ASSERT_TRUE(estimated);
    EXPECT_NEAR(static_cast<double>(*estimated), static_cast<double>(size) / 1024, 8);

    // The installed command runs from its folder, and its license texts are the installed ones.
    const auto version = run_command(dir / "vorn-cli.exe", {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.stdout_text, "vorn " VORN_TEST_VERSION " (laptop)\n");
    const auto licenses = run_command(dir / "vorn-cli.exe", {"licenses"});
    EXPECT_EQ(licenses.exit_code, 0);
    EXPECT_EQ(licenses.stdout_text, bytes_of(dir / "licenses.txt"));
}

TEST_F(Installer, TheUninstallerRemovesWhatWasInstalledAndNothingElse) {
    const auto files_before = file_snapshot(profile.root());
    const auto keys_before = reg_snapshot(HKEY_CURRENT_USER, L"Software");
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path dir = default_dir();
    write_text(dir / "notes.txt", "the user's own");

    // As the installed programs list runs it.
    const auto quiet = reg_text(HKEY_CURRENT_USER, uninstall_key, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    const auto end = quiet->find(L"\" ");
    ASSERT_TRUE(quiet->starts_with(L"\"") && end != std::wstring::npos) << shown(*quiet);
    const auto ran = run(quiet->substr(1, end - 1), quiet->substr(end + 2));
    ASSERT_FALSE(ran.empty());
    for (const auto& process : ran)
        EXPECT_EQ(process.exit_code, 0u) << core::utf8_from_path(process.image);

    auto files_expected = files_before;
    files_expected[dir.lexically_relative(profile.root())] = "/";
    files_expected[(dir / "notes.txt").lexically_relative(profile.root())] = "the user's own";
    EXPECT_EQ(differences(files_expected, file_snapshot(profile.root()),
                          [](const fs::path& p) { return core::utf8_from_path(p); }),
              "");
    EXPECT_EQ(differences(keys_before, reg_snapshot(HKEY_CURRENT_USER, L"Software"), shown), "");
}

TEST_F(Installer, AnUpdateFromTheAppWaitsForItToEndThenStartsTheNewApp) {
    // An earlier install in a folder of the user's choosing, whose app is running.
    const fs::path dir = profile.root() / "Elsewhere" / "vorn";
    ASSERT_NO_FATAL_FAILURE(install(L"/S /D=" + dir.wstring()));
    write_text(dir / app_exe, "the earlier version");
    TempDir marks;
    std::optional<HungChild> app;
    app.emplace(start_hanging_app(marks.path()));
    ASSERT_NE(app->pid(), 0u);

    ScopedEnv wait("VORN_WAIT_PID", std::to_string(app->pid()).c_str());
    TracedRun update(installer(), L"/S");
    ASSERT_TRUE(update.started());
    // The files it replaces are in use while the app lives.
    EXPECT_FALSE(update.follow(1500ms));
    EXPECT_TRUE(bytes_of(dir / app_exe) == "the earlier version");

    app.reset();
    // Well inside its own wait: it went on because the app ended.
    ASSERT_TRUE(update.follow(unwaited_limit - 1500ms))
        << "the update did not go on once the app ended";
    const auto& ran = update.processes();
    EXPECT_EQ(ran.front().exit_code, 0u);
    EXPECT_TRUE(same_bytes(dir / app_exe, build_dir() / "app" / app_exe));
    EXPECT_FALSE(fs::exists(default_dir())) << "an update goes where the install went";
    // The new app, from the installed folder (under wine it finds no web view runtime and ends).
    ASSERT_EQ(ran.size(), 2u);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(ran[1].image, dir / app_exe, ec))
        << core::utf8_from_path(ran[1].image);
}

TEST_F(Installer, ASilentRunThatNoAppStartedStartsNothing) {
    // A running program whose id, written any way but as a plain decimal number, is not the
    // app's: the installer neither waits for it nor starts anything.
    TempDir marks;
    HungChild other(start_hanging_app(marks.path()));
    ASSERT_NE(other.pid(), 0u);
    const std::string pid = std::to_string(other.pid());
    // Also 0 and the id with a minus sign: numbers that read back as written, but no process's.
    const std::optional<std::string> values[] = {
        std::nullopt, "", pid + "x", "0" + pid, " " + pid, "0", "-" + pid,
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value ? "VORN_WAIT_PID=\"" + *value + "\"" : "no VORN_WAIT_PID");
        ScopedEnv wait("VORN_WAIT_PID", value ? value->c_str() : nullptr);
        const auto ran = run(installer(), L"/S", unwaited_limit);
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.front().exit_code, 0u);
        EXPECT_EQ(ran.size(), 1u) << core::utf8_from_path(ran.back().image);
        EXPECT_TRUE(same_bytes(default_dir() / app_exe, build_dir() / "app" / app_exe));
    }
}

// --- A running app, and the files in use, as an install, an update and an uninstall find them.

const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path standin_loader() {
    return build_dir() / "tests" / "windows" / "webview2_standin" / "bin" / "WebView2Loader.dll";
}

void append_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

enum class Step { install, upgrade, uninstall };
enum class Running {
    nothing,
    app_that_quits,     // the real app, which quits when asked
    app_that_will_not,  // one that keeps running whatever it is asked
    file_held,          // no app, but another program holds one of the files open
    // No app, but a run cut short left an old file set aside that another program holds: the
    // files set aside before it come back.
    set_aside_held,
};
// Under /S, or through its pages, where the message's Cancel or Retry is chosen.
enum class Driven { silent, pages_cancel, pages_retry_once_it_quit };

struct Row {
    Step step;
    Running running;
    Driven driven;
};

std::string row_name(const Row& row) {
    const char* steps[] = {"install", "upgrade", "uninstall"};
    const char* running[] = {"nothing running", "an app that quits when asked",
                             "an app that will not quit", "a file held open",
                             "a file set aside held open"};
    const char* driven[] = {"/S", "pages, Cancel", "pages, Retry once it quit"};
    return std::string(steps[static_cast<int>(row.step)]) + ", " +
           running[static_cast<int>(row.running)] + ", " + driven[static_cast<int>(row.driven)];
}

// One started program the row runs beside the installer, ended with the row.
class Program {
  public:
    Program(const fs::path& program, const std::wstring& args) {
        std::wstring line = L"\"" + program.wstring() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              program.parent_path().c_str(), &si, &pi))
            return;
        ::CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
    }
    ~Program() { end(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD pid() const { return pid_; }
    std::optional<DWORD> exit_code(std::chrono::milliseconds limit) const {
        if (!process_ ||
            ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return code;
    }
    void end() {
        if (!process_) return;
        if (!exit_code(std::chrono::milliseconds(0))) {
            ::TerminateProcess(process_, 99);
            ::WaitForSingleObject(process_, 10000);
        }
        ::CloseHandle(process_);
        process_ = nullptr;
    }

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// The app's single-instance window, where the installer asks it to quit, in process `pid`.
bool has_instance_window(DWORD pid) {
    HWND found = nullptr;
    while ((found = ::FindWindowExW(HWND_MESSAGE, found, L"com.example.vorn.single-instance",
                                    nullptr))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(found, &owner);
        if (owner == pid) return true;
    }
    return false;
}

// Drives an installer's or uninstaller's pages from another thread: Next, Install, Uninstall,
// Finish and Close as each comes (without starting the app at the end), and the message about
// a running app or a file in use answered as the row says.
class PageDriver {
  public:
    PageDriver(Driven driven, std::function<void()> end_the_app)
        : driven_(driven), end_the_app_(std::move(end_the_app)), thread_([this] { drive(); }) {}
    ~PageDriver() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The messages the run showed, in order.
    const std::vector<std::wstring>& messages() const { return messages_; }

  private:
    // Its title is the caption, "vorn Setup" or "vorn Uninstall", which some pages follow
    // with more.
    static bool ours(HWND window) {
        const std::wstring title = window_text(window);
        return title.starts_with(L"vorn Setup") || title.starts_with(L"vorn Uninstall");
    }
    // The first window at any depth inside `parent` of class `window_class` showing `text`.
    static HWND descendant(HWND parent, const wchar_t* window_class, const wchar_t* text) {
        struct Search {
            const wchar_t* window_class;
            const wchar_t* text;
            HWND found = nullptr;
        } search{window_class, text};
        ::EnumChildWindows(
            parent,
            [](HWND child, LPARAM param) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(param);
                wchar_t name[64] = {};
                ::GetClassNameW(child, name, 64);
                if (std::wstring(name) != s.window_class || window_text(child) != s.text)
                    return TRUE;
                s.found = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    void drive() {
        std::set<std::pair<HWND, std::wstring>> pressed;
        std::set<HWND> answered;
        while (!done_) {
            for (HWND window : windows_of(0, L"#32770")) {
                if (!ours(window)) continue;
                if (::GetDlgItem(window, IDRETRY)) {
                    if (!answered.insert(window).second) continue;
                    messages_.push_back(message_box_text(window));
                    if (driven_ == Driven::pages_retry_once_it_quit && messages_.size() == 1) {
                        end_the_app_();
                        press(window, IDRETRY);
                    } else {
                        press(window, IDCANCEL);
                    }
                    continue;
                }
                HWND next = ::GetDlgItem(window, IDOK);
                HWND page = ::FindWindowExW(window, nullptr, L"#32770", nullptr);
                if (!next || !page || !::IsWindowEnabled(window) || !::IsWindowEnabled(next) ||
                    !::IsWindowVisible(next))
                    continue;
                // The progress page moves on by itself to the installer's last page: pressed
                // as well, the last page would go by before its box is unchecked. The
                // uninstaller's ends there, with Close.
                const std::wstring label = window_text(next);
                if (::FindWindowExW(page, nullptr, L"msctls_progress32", nullptr) &&
                    label != L"&Close")
                    continue;
                // The installer's last page: its "Start vorn" unchecked, as the row's app is
                // not this one. The page is found by its button, not as the first page inside
                // the window (the one going can still be that), and the box is read back on a
                // later pass, as the page checks it after making it.
                if (label == L"&Finish" && window_text(window).starts_with(L"vorn Setup")) {
                    HWND start = descendant(window, L"Button", L"Start vorn");
                    if (!start || !::IsWindowVisible(start)) continue;
                    if (::SendMessageW(start, BM_GETCHECK, 0, 0) != BST_UNCHECKED) {
                        ::SendMessageW(start, BM_SETCHECK, BST_UNCHECKED, 0);
                        continue;
                    }
                }
                if (!pressed.insert({page, label}).second) continue;
                press(window, IDOK);
            }
            ::Sleep(50);
        }
    }

    Driven driven_;
    std::function<void()> end_the_app_;
    std::atomic<bool> done_ = false;
    std::vector<std::wstring> messages_;
    std::thread thread_;
};

class RunningApp : public Installer {
  protected:
    // The profile's folders for the app too: its settings, its web view data and the command
    // it installs stay in the test's profile.
    ScopedEnv home{"USERPROFILE", core::utf8_from_path(profile.root()).c_str()};
    ScopedEnv local{"LOCALAPPDATA", core::utf8_from_path(profile.local_app_data()).c_str()};
    ScopedEnv roaming{"APPDATA", core::utf8_from_path(profile.root() / "Roaming").c_str()};
    TempDir marks;

    // The folder the row's app runs from: the install's for an update or an uninstall, one of
    // its own beside it (an earlier copy kept elsewhere) for a first install.
    fs::path app_dir(Step step) const {
        return step == Step::install ? profile.root() / "Elsewhere" : default_dir();
    }

    // Puts the row's app in `dir` and starts it, or holds a file open; nothing for `nothing`.
    void start(Running running, const fs::path& dir, std::optional<Program>& app, HANDLE& held) {
        fs::create_directories(dir);
        const auto copy = [&](const fs::path& from, const std::string& name) {
            fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
        };
        switch (running) {
            case Running::nothing:
                return;
            case Running::file_held:
            case Running::set_aside_held: {
                // The fourth of the five, so that three are set aside before it.
                const fs::path file = running == Running::file_held
                                          ? dir / "WebView2Loader.dll"
                                          : dir / ".vorn-set-aside" / "licenses.txt";
                if (!fs::exists(file)) write_text(file, "left by a run cut short");
                // As a virus scanner reads it: sharing reading, never writing or deleting.
                held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
                return;
            }
            case Running::app_that_quits: {
                if (!fs::exists(dir / app_exe)) copy(build_dir() / "app" / app_exe, app_exe);
                if (!fs::exists(dir / "vorn-cli.exe"))
                    copy(build_dir() / "app" / "vorn-cli.exe", "vorn-cli.exe");
                // Without a runtime the app would only say so and end.
                copy(standin_loader(), "WebView2Loader.dll");
                app.emplace(dir / app_exe, L"--hidden");
                const DWORD pid = app->pid();
                ASSERT_NE(pid, 0u);
                // Running in full: its window listens, and it has installed the command (which
                // it reads from beside itself).
                const fs::path command = core::bin_dir(profile.root()) / "vorn.exe";
                const auto deadline = std::chrono::steady_clock::now() + run_limit;
                while (!(has_instance_window(pid) && fs::exists(command)) &&
                       !app->exit_code(50ms) && std::chrono::steady_clock::now() < deadline) {
                }
                ASSERT_TRUE(has_instance_window(pid) && fs::exists(command))
                    << "the app did not start; it ended with " << app->exit_code(0ms).value_or(0);
                return;
            }
            case Running::app_that_will_not:
                copy(app_child(), app_exe);
                app.emplace(dir / app_exe, L"deaf com.example.vorn.single-instance \"" +
                                               marks.path().wstring() + L"\"");
                ASSERT_TRUE(hung_child(marks.path(), run_limit)) << "the app did not start";
                return;
        }
    }

    void run_row(const Row& row) {
        SCOPED_TRACE(row_name(row));
        const fs::path dir = default_dir();
        const bool goes_through = row.running == Running::nothing ||
                                  row.running == Running::app_that_quits ||
                                  row.driven == Driven::pages_retry_once_it_quit;

        // What the run finds: an earlier install (the files made to differ from this build's)
        // unless it is the first, and for an uninstall the app's start at sign-in.
        std::string new_uninstaller;
        if (row.step != Step::install) {
            ASSERT_NO_FATAL_FAILURE(install());
            new_uninstaller = bytes_of(dir / "uninstall.exe");
            if (row.step == Step::upgrade) {
                for (const char* name :
                     {"vorn-laptop-app.exe", "vorn-cli.exe", "WebView2Loader.dll", "licenses.txt"})
                    append_text(dir / name, "an earlier version");
            }
        }
        std::optional<ScopedRegValue> start_at_sign_in;
        if (row.step == Step::uninstall) {
            start_at_sign_in.emplace(HKEY_CURRENT_USER, run_key, L"vorn");
            start_at_sign_in->set_text(REG_SZ, L"\"" + (dir / app_exe).wstring() + L"\" --hidden");
        }
        std::optional<Program> app;
        HANDLE held = INVALID_HANDLE_VALUE;
        ASSERT_NO_FATAL_FAILURE(start(row.running, app_dir(row.step), app, held));
        const bool installed_before = fs::exists(dir);
        const FileSnapshot before = installed_before ? file_snapshot(dir) : FileSnapshot{};
        const auto entry_before = reg_text(HKEY_CURRENT_USER, uninstall_key, L"InstallLocation");
        const bool shortcut_before = fs::exists(profile.start_menu_programs() / "vorn.lnk");

        fs::path program = installer();
        std::wstring args = row.driven == Driven::silent ? L"/S" : L"";
        if (row.step == Step::uninstall) {
            program = dir / "uninstall.exe";
            if (row.driven != Driven::silent) args = L"";
        }
        std::optional<PageDriver> driver;
        if (row.driven != Driven::silent)
            driver.emplace(row.driven, [&] {
                if (app) app->end();
            });
        TracedRun traced(program, args);
        ASSERT_TRUE(traced.started());
        const bool followed = traced.follow(run_limit + 20s);
        if (driver) driver->stop();
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        ASSERT_TRUE(followed) << "the run did not end";
        const auto& ran = traced.processes();

        // The uninstaller runs from a copy of itself, which it starts and leaves to the work.
        ASSERT_GE(ran.size(), row.step == Step::uninstall ? 2u : 1u);
        const TracedProcess& worker = row.step == Step::uninstall ? ran[1] : ran[0];
        EXPECT_EQ(worker.exit_code, goes_through ? 0u : 2u);
        EXPECT_EQ(ran.front().exit_code, row.step == Step::uninstall ? 0u : worker.exit_code);
        EXPECT_EQ(ran.size(), row.step == Step::uninstall ? 2u : 1u)
            << "it started " << core::utf8_from_path(ran.back().image);

        // The app asked to quit did, as its tray's Quit ends it; the one that would not still
        // runs, and an update that did not go through left it so.
        if (row.running == Running::app_that_quits) {
            EXPECT_EQ(app->exit_code(5s), std::optional<DWORD>(0));
        }
        if (row.running == Running::app_that_will_not &&
            row.driven != Driven::pages_retry_once_it_quit) {
            EXPECT_FALSE(app->exit_code(0ms)) << "the app that would not quit has ended";
        }
        if (driver) {
            const bool in_the_way =
                row.running != Running::nothing && row.running != Running::app_that_quits;
            EXPECT_EQ(driver->messages().size(), in_the_way ? 1u : 0u);
            const std::wstring expected =
                row.running == Running::file_held
                    ? (dir / "WebView2Loader.dll").wstring() +
                          L" is in use by another program.\n\nClose that program, then choose "
                          L"Retry. Cancel leaves everything as it is."
                    : L"vorn is still running: it did not quit when asked.\n\nQuit vorn from its "
                      L"icon in the notification area, then choose Retry. Cancel leaves "
                      L"everything as it is.";
            for (const std::wstring& message : driver->messages())
                EXPECT_EQ(shown(message), shown(expected));
        }
        app.reset();

        // Every file all new, all gone or all as it was, and nothing else left behind.
        if (!goes_through) {
            EXPECT_EQ(fs::exists(dir), installed_before);
            if (installed_before) {
                EXPECT_EQ(differences(before, file_snapshot(dir),
                                      [](const fs::path& p) { return core::utf8_from_path(p); }),
                          "");
            }
            EXPECT_EQ(reg_text(HKEY_CURRENT_USER, uninstall_key, L"InstallLocation"), entry_before);
            EXPECT_EQ(fs::exists(profile.start_menu_programs() / "vorn.lnk"), shortcut_before);
        } else if (row.step == Step::uninstall) {
            EXPECT_FALSE(fs::exists(dir));
            EXPECT_FALSE(reg_text(HKEY_CURRENT_USER, uninstall_key, L"InstallLocation"));
            EXPECT_FALSE(fs::exists(profile.start_menu_programs() / "vorn.lnk"));
        } else {
            FileSnapshot expected;
            for (const auto& [name, built] : carried)
                expected[name] = bytes_of(build_dir() / built / name);
            expected["uninstall.exe"] =
                new_uninstaller.empty() ? bytes_of(dir / "uninstall.exe") : new_uninstaller;
            EXPECT_EQ(differences(expected, file_snapshot(dir),
                                  [](const fs::path& p) { return core::utf8_from_path(p); }),
                      "");
            EXPECT_EQ(reg_text(HKEY_CURRENT_USER, uninstall_key, L"InstallLocation"),
                      dir.wstring());
        }
        if (row.step == Step::uninstall) {
            EXPECT_EQ(reg_text(HKEY_CURRENT_USER, run_key, L"vorn").has_value(), !goes_through)
                << "the start at sign-in";
        }
        // The next row starts from no install.
        ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(app_dir(row.step), ec);
        fs::remove(profile.start_menu_programs() / "vorn.lnk", ec);
    }
};

TEST_F(RunningApp, SilentRunsGoThroughOrChangeNothing) {
    for (Step step : {Step::install, Step::upgrade, Step::uninstall})
        for (Running running :
             {Running::nothing, Running::app_that_quits, Running::app_that_will_not})
            ASSERT_NO_FATAL_FAILURE(run_row({step, running, Driven::silent}));
    for (Step step : {Step::upgrade, Step::uninstall})
        for (Running running : {Running::file_held, Running::set_aside_held})
            ASSERT_NO_FATAL_FAILURE(run_row({step, running, Driven::silent}));
}

TEST_F(RunningApp, ThePagesSayWhatIsInTheWayAndRetryOrCancel) {
    const Row rows[] = {
        {Step::upgrade, Running::app_that_quits, Driven::pages_cancel},
        {Step::upgrade, Running::app_that_will_not, Driven::pages_cancel},
        {Step::upgrade, Running::app_that_will_not, Driven::pages_retry_once_it_quit},
        {Step::upgrade, Running::file_held, Driven::pages_cancel},
        {Step::uninstall, Running::app_that_quits, Driven::pages_cancel},
        {Step::uninstall, Running::app_that_will_not, Driven::pages_cancel},
    };
    for (const Row& row : rows) ASSERT_NO_FATAL_FAILURE(run_row(row));
}

}  // namespace
}  // namespace vorn::test
