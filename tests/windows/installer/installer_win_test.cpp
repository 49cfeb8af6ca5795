// The installer this build made, run under wine into a temporary profile as a user, an
// administrator's deployment and the app's own update run it, and its uninstaller after.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app_child.h"
#include "command_run.h"
#include "path_text.h"
#include "temp_dir.h"
#include "test_profile.h"
#include "traced_run.h"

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
    const std::optional<std::string> values[] = {std::nullopt, "", pid + "x", "0" + pid, " " + pid};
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

}  // namespace
}  // namespace vorn::test
