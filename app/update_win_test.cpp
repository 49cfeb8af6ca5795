// The app's self-update on Windows, end to end: the real check and install path with the real
// host, the stand-in curl.exe first on PATH, the update server that with_update_server.py runs
// on the Linux side (the manifest over TLS through the prefix's Root store, the installer over
// plain HTTP) and a stand-in installer that logs how it was started. The user's temporary
// folder is the test's own, under a name with a space and a non-ASCII letter, so that what is
// left there after each case is seen and the installer's command line must quote its path.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "about_update.h"
#include "app_child.h"
#include "child_env.h"
#include "fs_util.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"
#include "trusted_root_win.h"
#include "update.h"
#include "update_files.h"
#include "wide_text.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct UpdateServer {
    int https_port = 0, http_port = 0, closed_port = 0;
    fs::path folder;
};

UpdateServer update_server() {
    const auto value = core::env_value("VORN_UPDATE_SERVER");
    if (!value) throw std::runtime_error("VORN_UPDATE_SERVER is not set: run under the wrapper");
    std::istringstream in(*value);
    UpdateServer s;
    std::string folder;
    in >> s.https_port >> s.http_port >> s.closed_port;
    std::getline(in >> std::ws, folder);
    s.folder = core::path_from_utf8(folder);
    return s;
}

fs::path standins() {
    return build_dir() / "tests" / "windows" / "update" / "bin";
}

// Whether `file` exists within `limit`, woken by changes to its folder rather than polling.
bool appears(const fs::path& file, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const HANDLE change = ::FindFirstChangeNotificationW(file.parent_path().c_str(), FALSE,
                                                         FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    for (;;) {
        found = fs::exists(file);
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (found || left <= 0 ||
            ::WaitForSingleObject(change, static_cast<DWORD>(left)) != WAIT_OBJECT_0 ||
            !::FindNextChangeNotification(change))
            break;
    }
    ::FindCloseChangeNotification(change);
    return found || fs::exists(file);
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Read as other programs may while the file is held.
std::string read_shared(const fs::path& file) {
    auto bytes = core::read_file(file);
    return bytes ? *bytes : "unreadable: " + bytes.error().text();
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

class UpdateWin : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(temp);
        auto made = app::make_updater("1.4.4", endpoint(server.https_port),
                                      read_text(server.folder / "release.pub"));
        ASSERT_TRUE(made) << made.error().text();
        updater = *made;
    }

    std::string endpoint(int port) const {
        return "https://localhost:" + std::to_string(port) + "/m/windows-x86_64-nsis.json";
    }
    std::string installer_url(const std::string& file, int port = 0) const {
        return "http://127.0.0.1:" + std::to_string(port ? port : server.http_port) + "/" + file;
    }
    void publish(const std::string& version, const std::string& url, const std::string& sig) {
        write_text(server.folder / "m" / "windows-x86_64-nsis.json",
                   nlohmann::ordered_json{{"version", version},
                                          {"notes", "Fixes"},
                                          {"pub_date", "2026-12-01T10:00:00Z"},
                                          {"url", url},
                                          {"signature", read_text(server.folder / sig)}}
                       .dump());
    }
    // What the install command does: check, then install the offer.
    core::Status update() {
        auto offer = app::newer_version(host, updater);
        if (!offer) return offer.error();
        return app::install_offer(host, updater, *offer,
                                  core::path_from_utf8("C:\\vorn\\vorn-laptop-app.exe"), nullptr,
                                  {"--hidden"});
    }

    const UpdateServer server = update_server();
    TrustedRoot root{server.folder / "server.pem"};
    TempDir dir;
    const fs::path temp = dir.path() / core::path_from_utf8("Zo\xC3\xAB Doe") / "Temp";
    const fs::path log = dir / "installer.log";
    ScopedEnv tmp{"TMP", core::utf8_from_path(temp).c_str()};
    ScopedEnv temp_env{"TEMP", core::utf8_from_path(temp).c_str()};
    ScopedEnv path{
        "PATH",
        (core::utf8_from_path(standins()) + ";" + core::env_value("PATH").value_or("")).c_str()};
    ScopedEnv installer_log{"VORN_INSTALLER_LOG", core::utf8_from_path(log).c_str()};
    app::Updater updater;
    core::SystemHost host;
};

TEST_F(UpdateWin, AGoodUpdateStartsTheInstallerSilentlyFromAFolderOfItsOwn) {
    // Behind a redirect, as release files often are.
    publish("1.4.5", installer_url("redirect?to=" + installer_url("setup.exe")), "good.sig");
    auto r = update();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(appears(log, std::chrono::seconds(20)));
    const auto logged = lines_of(log);
    ASSERT_EQ(logged.size(), 4u);

    // One new folder in the temporary folder, holding the installer alone, as it was signed.
    const auto made = entries(temp);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(fs::is_directory(made[0]));
    EXPECT_TRUE(made[0].filename().string().starts_with("vorn-update")) << made[0];
    const fs::path installer = made[0] / "vorn-update-setup.exe";
    EXPECT_EQ(entries(made[0]), std::vector<fs::path>{installer});
    EXPECT_EQ(read_text(installer), read_text(server.folder / "setup.exe"));

    // Started by its full path, quoted, with "/S" alone, and told which process to wait for.
    EXPECT_EQ(logged[0], "\"" + core::utf8_from_path(installer) + "\" /S");
    EXPECT_EQ(logged[1], std::to_string(::GetCurrentProcessId()));
    // Held from its check on, the installer's whole life long: it reads itself as an NSIS
    // installer does, and nobody can write or rename it while it runs.
    EXPECT_EQ(logged[3], "read=ok write=refused rename=refused");
    EXPECT_TRUE(process_ended(static_cast<DWORD>(std::stoul(logged[2])), std::chrono::seconds(20)));

    // The installer's folder is left for it to run from; the next start removes it.
    app::remove_left_update_folders(std::chrono::seconds(10));
    EXPECT_EQ(entries(temp), std::vector<fs::path>{});
}

TEST_F(UpdateWin, AnUpdateThatFailsRunsNothingAndLeavesNothing) {
    const std::string others =
        "The update was signed for version 1.4.6 but the update endpoint announced version "
        "1.4.5. The endpoint response may have been tampered with to force installing a "
        "different release.";
    const std::string closed = std::to_string(server.closed_port);
    const std::string https = std::to_string(server.https_port);
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"signed with another key",
         [&] { publish("1.4.5", installer_url("setup.exe"), "other-key.sig"); },
         "the update was signed with another key"},
        {"signed for another version",
         [&] { publish("1.4.5", installer_url("setup.exe"), "other-version.sig"); }, others},
        {"not newer", [&] { publish("1.4.4", installer_url("setup.exe"), "good.sig"); },
         "vorn is up to date"},
        {"installer missing", [&] { publish("1.4.5", installer_url("missing.exe"), "good.sig"); },
         "Download request failed with status: 404"},
        {"installer server unreachable",
         [&] { publish("1.4.5", installer_url("setup.exe", server.closed_port), "good.sig"); },
         "cannot reach " + installer_url("setup.exe", server.closed_port) +
             ": curl: (7) Failed to connect to 127.0.0.1 port " + closed +
             ": Couldn't connect to server"},
        {"manifest redirected to plain HTTP",
         [&] {
             publish("1.4.5", installer_url("setup.exe"), "good.sig");
             updater.endpoint = "https://localhost:" + std::to_string(server.https_port) +
                                "/redirect?to=" + installer_url("m/windows-x86_64-nsis.json");
         },
         "cannot reach https://localhost:" + std::to_string(server.https_port) +
             "/redirect?to=" + installer_url("m/windows-x86_64-nsis.json") +
             ": curl: (1) Protocol \"http\" not supported or disabled in libcurl"},
        {"update server unreachable",
         [&] {
             publish("1.4.5", installer_url("setup.exe"), "good.sig");
             updater.endpoint = endpoint(server.closed_port);
         },
         "cannot reach " + endpoint(server.closed_port) +
             ": curl: (7) Failed to connect to localhost port " + closed +
             ": Couldn't connect to server"},
        // The bounds of what a server may make the app take, lowered where the shipped ones
        // would make the test wait or send much.
        {"manifest redirected in a loop",
         [&] { updater.endpoint = "https://localhost:" + https + "/loop"; },
         "the update server's answer was redirected more than 5 times"},
        {"manifest a byte a second",
         [&] {
             updater.endpoint = "https://localhost:" + https + "/trickle";
             updater.limits.manifest_time = std::chrono::seconds(1);
         },
         "the update server's answer took longer than 1 s"},
        {"manifest without end",
         [&] { updater.endpoint = "https://localhost:" + https + "/endless"; },
         "the update server's answer is larger than 1 MiB"},
        {"installer larger than the limit",
         [&] {
             publish("1.4.5", installer_url("setup.exe"), "good.sig");
             updater.limits.package_bytes = 1024;
         },
         "the update's download is larger than 1 KiB"},
        {"installer without end",
         [&] {
             publish("1.4.5", installer_url("endless"), "good.sig");
             updater.limits.package_bytes = std::uint64_t(1) << 20;
         },
         "the update's download is larger than 1 MiB"},
        {"installer a byte a second",
         [&] {
             publish("1.4.5", installer_url("trickle"), "good.sig");
             updater.limits.slow_time = std::chrono::seconds(1);
         },
         "the update's download moved less than 1 KiB/s for 1 s"},
        {"installer redirected in a loop",
         [&] { publish("1.4.5", installer_url("loop"), "good.sig"); },
         "the update's download was redirected more than 5 times"},
    };
    const app::Updater shipped = updater;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater = shipped;
        c.setup();
        auto r = update();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_FALSE(fs::exists(log));
        EXPECT_EQ(entries(temp), std::vector<fs::path>{});
    }
}

// The check's bytes are the bytes that run: while held, the download can be read but not
// written, renamed or deleted, also once it has been moved to its final name.
TEST(UpdateDownloadWin, AHeldDownloadCannotBeChangedUntilLetGo) {
    TempDir dir;
    const fs::path target = dir / "vorn-update-setup.exe";
    auto download = app::make_download_file(dir.path());
    ASSERT_TRUE(download) << download.error().text();
    const fs::path path = download->path();
    write_text(path, "signed bytes");
    auto cannot_change = [](const fs::path& p) {
        const HANDLE w = ::CreateFileW(p.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
        const fs::path moved = p.parent_path() / "moved";
        return w == INVALID_HANDLE_VALUE && !::MoveFileW(p.c_str(), moved.c_str()) &&
               !::DeleteFileW(p.c_str());
    };
    {
        auto held = app::hold_file(*download);
        ASSERT_TRUE(held) << held.error().text();
        EXPECT_TRUE(cannot_change(path));
        EXPECT_EQ(read_shared(path), "signed bytes");
        auto bytes = app::read_held(*held);
        ASSERT_TRUE(bytes) << bytes.error().text();
        EXPECT_EQ(*bytes, "signed bytes");

        auto moved = app::apply_verified_download(*held, path, target);
        ASSERT_TRUE(moved) << moved.error().text();
        download->release();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(cannot_change(target));
        EXPECT_EQ(read_shared(target), "signed bytes");
    }
    EXPECT_FALSE(cannot_change(target));

    // A writer that already has the file open keeps it from being held at all.
    auto again = app::make_download_file(dir.path());
    ASSERT_TRUE(again) << again.error().text();
    const HANDLE writer = ::CreateFileW(again->path().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(app::hold_file(*again));
    ::CloseHandle(writer);
}

// The download's own file: made new (never over a name that is taken), and removed only when
// the last owner it moved to goes.
TEST(UpdateDownloadWin, ADownloadFileIsNewAndGoesOnlyWithItsOwner) {
    static_assert(!std::is_copy_constructible_v<app::TempFile>);
    TempDir dir;
    auto made = app::make_download_file(dir.path());
    ASSERT_TRUE(made) << made.error().text();
    const fs::path path = made->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(fs::is_regular_file(path));
    {
        app::TempFile moved = std::move(*made);
        EXPECT_TRUE(made->path().empty());
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(app::make_download_file(dir.path()));
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

// What earlier runs left goes at the next start, also a folder whose file is still held for a
// moment (an installer that has not yet ended); a file of that name and another form of name
// stay. Links are not among the rows: wine makes none (its CreateSymbolicLinkW makes nothing
// and says it did), so that a link is never entered is shown on Linux and on the checklist.
TEST_F(UpdateWin, AStartRemovesWhatAnEarlierRunLeftAndHeldFoldersOnceLetGo) {
    const fs::path left = temp / "vorn-update.tmp-0123456789";
    write_text(left / "vorn-update-setup.exe", "installer");
    write_text(left / "deeper" / "file", "x");
    const fs::path file = temp / "vorn-update.tmp-filefilefi", other = temp / "vorn-update-notes";
    write_text(file, "x");
    write_text(other / "x", "x");
    // Held as a running installer holds its program, let go a moment later.
    const fs::path busy = temp / "vorn-update.tmp-busybusybu";
    write_text(busy / "vorn-update-setup.exe", "installer");
    const HANDLE running = ::CreateFileW((busy / "vorn-update-setup.exe").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    std::thread ends([running] {
        std::this_thread::sleep_for(milliseconds(500));
        ::CloseHandle(running);
    });

    app::remove_left_update_folders(std::chrono::seconds(10));
    ends.join();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other / "x"));
}

// The new app's start: a live old process is waited for up to the limit, a gone one not at all.
TEST(RestartWin, TheNewAppWaitsForTheOldOneOnlyUpToTheLimit) {
    TempDir marks;
    std::wstring line =
        L"\"" + app_child().wstring() + L"\" hang \"" + marks.path().wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(app_child().c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    const std::string pid = std::to_string(pi.dwProcessId);
    {
        ScopedEnv wait(app::wait_pid_env, pid.c_str());
        const auto start = Clock::now();
        EXPECT_FALSE(app::wait_for_previous_instance(milliseconds(300)));
        EXPECT_GE(Clock::now() - start, milliseconds(300));
        EXPECT_FALSE(core::env_value(app::wait_pid_env));
    }
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hProcess);
    for (const std::string& value : {pid, std::string(""), std::string("abc"), std::string("0"),
                                     std::to_string(::GetCurrentProcessId())}) {
        ScopedEnv wait(app::wait_pid_env, value.c_str());
        const auto start = Clock::now();
        EXPECT_TRUE(app::wait_for_previous_instance(std::chrono::seconds(10))) << value;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << value;
        EXPECT_FALSE(core::env_value(app::wait_pid_env)) << value;
    }
}

}  // namespace
}  // namespace vorn::test
