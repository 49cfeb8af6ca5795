// The real app under Xvfb with its own session bus: its windows seen through X, its tray
// through a test tray host on the bus, its end through its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app_process.h"
#include "process_tree.h"
#include "real_parts.h"
#include "system_host.h"
#include "temp_dir.h"
#include "x11_windows.h"

namespace vorn::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A laptop that is neither signed in nor connected starts in the set-up wizard, whose first
// step label is then drawn on the accent colour: shown only once the page's script has run
// and the backend has answered. (ui/style.css: below the 44 px header, 18 px in.)
constexpr std::uint32_t page_ready_colour = 0x059669;
constexpr int page_probe_x = 22, page_probe_y = 62;

std::string python_script() {
    return (source_dir() / "app/testdata/tray_host.py").string();
}

// A service of the desktop on the test's bus, played by tray_host.py: the StatusNotifier
// watcher ("watch") or the notification server ("notifications").
class BusService {
  public:
    BusService(const fs::path& dir, const std::string& role)
        : record_(dir / role),
          process_("/usr/bin/python3",
                   {{python_script(), role, record_.string()}, {}, dir / (role + ".err"), {}}) {
        ready_ = eventually([&] { return fs::exists(record_.string() + ".ready"); }, 15s);
    }
    bool ready() const { return ready_; }

  protected:
    fs::path record_;

  private:
    AppProcess process_;
    bool ready_ = false;
};

class TrayHost : public BusService {
  public:
    explicit TrayHost(const fs::path& dir) : BusService(dir, "watch") {}
    bool item_registered() const { return fs::exists(record_); }
    std::vector<std::string> labels() {
        auto out = menu({"labels"});
        if (!out || !out->success) return {};
        std::vector<std::string> lines;
        std::string line;
        for (char c : out->stdout_text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    bool click(const std::string& label) {
        auto out = menu({"click", label});
        return out && out->success;
    }

  private:
    core::Result<core::CommandOutput> menu(std::vector<std::string> args) {
        args.insert(args.begin() + 1, record_.string());
        args.insert(args.begin(), python_script());
        return host_.run_output("/usr/bin/python3", args, std::nullopt);
    }
    core::SystemHost host_;
};

class NotificationServer : public BusService {
  public:
    explicit NotificationServer(const fs::path& dir) : BusService(dir, "notifications") {}
    // "<summary>\t<body>\n" per notification shown.
    std::string shown() const { return fs::exists(record_) ? read_text(record_) : ""; }
};

// The namespace `kind` ("mnt", "pid") that a process runs in, as the kernel names it.
std::string namespace_of(pid_t pid, const char* kind) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, ec).string();
}

class AppUnderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
    }

    std::unique_ptr<AppProcess> start(std::vector<std::string> args,
                                      std::vector<std::string> env = {}) {
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
        const fs::path err = dir_ / ("app-" + std::to_string(++launches_) + ".err");
        return std::make_unique<AppProcess>(app_binary(),
                                            AppProcess::Options{std::move(args), env, err, {}});
    }

    bool shown(AppProcess& app) { return x_.has_viewable(app.pid(), "vorn"); }

    // As a window manager's close button does, on the shown window (the tray's fallback
    // icon may own another, unmapped window of the same title).
    void close_window(AppProcess& app) {
        for (const XWindowInfo& w : x_.windows_of(app.pid(), "vorn"))
            if (w.viewable) x_.request_close(w.id);
    }

    // Shown, with the page loaded and its script run.
    bool page_ready(AppProcess& app) {
        return eventually(
            [&] {
                for (const XWindowInfo& w : x_.windows_of(app.pid(), "vorn"))
                    if (w.viewable &&
                        x_.pixel(w.id, page_probe_x, page_probe_y) == page_ready_colour)
                        return true;
                return false;
            },
            30s);
    }

    fs::path config_dir() const { return dir_ / "home/.config/vorn"; }

    TempDir dir_;
    XDisplay x_;
    int launches_ = 0;
};

}  // namespace

TEST_F(AppUnderTest, StartsShownAndShowsItsPage) {
    auto app = start({});
    ASSERT_TRUE(eventually([&] { return shown(*app); }, 30s)) << app->stderr_text();
    std::vector<XWindowInfo> windows = x_.windows_of(app->pid(), "vorn");
    std::erase_if(windows, [](const XWindowInfo& w) { return !w.viewable; });
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].width, 520);
    EXPECT_EQ(windows[0].height, 680);
    // Served from the asset table under the policy, with its script run.
    EXPECT_TRUE(page_ready(*app))
        << std::hex << x_.pixel(windows[0].id, page_probe_x, page_probe_y).value_or(0);

    const fs::path artifacts = build_dir() / "test-artifacts";
    fs::create_directories(artifacts);
    core::SystemHost host;
    auto shot = host.run_output(
        "import",
        {"-window", std::to_string(windows[0].id), (artifacts / "main-window.png").string()},
        std::nullopt);
    EXPECT_TRUE(shot && shot->success) << (shot ? shot->stderr_text : shot.error().text());
    EXPECT_TRUE(app->running());
}

// The web processes parse whatever the server prints: each runs sandboxed, in a mount and PID
// namespace that is not the app's, and the page still loads and runs its script.
TEST_F(AppUnderTest, WebProcessesRunInTheSandbox) {
    auto app = start({});
    ASSERT_TRUE(page_ready(*app)) << app->stderr_text();
    VORN_REQUIRE_PART(app->stderr_text().find("without WebKit's sandbox") == std::string::npos
                          ? ""
                          : "bubblewrap cannot start here: " + app->stderr_text());
    const std::vector<pid_t> web = web_processes_under(app->pid());
    ASSERT_FALSE(web.empty());
    for (const char* kind : {"mnt", "pid"}) {
        const std::string own = namespace_of(app->pid(), kind);
        ASSERT_FALSE(own.empty()) << kind;
        for (pid_t pid : web) {
            const std::string theirs = namespace_of(pid, kind);
            EXPECT_FALSE(theirs.empty()) << kind << " of " << pid;
            EXPECT_NE(theirs, own) << kind << " of " << pid;
        }
    }
}

// Where bubblewrap cannot start, the app goes without the sandbox and says so once. The app
// runs in a mount namespace of its own where a failing program stands for bubblewrap.
TEST_F(AppUnderTest, WithoutBubblewrapThePagesRunUnsandboxedAndTheUserIsTold) {
    VORN_REQUIRE_PART(::geteuid() == 0 ? "" : "a mount namespace needs root");
    const fs::path failing = dir_ / "bwrap";
    write_text(failing,
               "#!/bin/sh\necho 'bwrap: No permissions to creating new namespace' >&2\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    const fs::path err = dir_ / "no-sandbox.err";
    AppProcess app("/usr/bin/unshare", {{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind \"$0\" /usr/bin/bwrap && exec \"$1\"",
                                         failing.string(), app_binary().string()},
                                        {"HOME=" + (dir_ / "home").string(),
                                         "XDG_RUNTIME_DIR=" + (dir_ / "run").string()},
                                        err,
                                        {}});
    ASSERT_TRUE(page_ready(app)) << app.stderr_text();
    const std::vector<pid_t> web = web_processes_under(app.pid());
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) EXPECT_EQ(namespace_of(pid, "mnt"), namespace_of(app.pid(), "mnt"));
    const std::string told =
        "vorn: the pages run without WebKit's sandbox: bubblewrap cannot start here (bwrap: No "
        "permissions to creating new namespace)\n";
    const std::string text = app.stderr_text();
    const auto at = text.find(told);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(told, at + 1), std::string::npos) << text;
}

TEST_F(AppUnderTest, StartsHiddenAndASecondLaunchShowsIt) {
    TrayHost tray(dir_.path());
    ASSERT_TRUE(tray.ready());
    auto first = start({"--hidden"});
    // The tray is built by the same setup step that would show the window.
    ASSERT_TRUE(eventually([&] { return tray.item_registered(); }, 30s)) << first->stderr_text();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(shown(*first));

    // A later launch, even with "--hidden", hands over and ends; the first one shows up.
    auto second = start({"--hidden"});
    EXPECT_EQ(second->wait_exit(30s), 0) << second->stderr_text();
    EXPECT_TRUE(eventually([&] { return shown(*first); }, 30s)) << first->stderr_text();
    EXPECT_TRUE(first->running());
}

TEST_F(AppUnderTest, TrayRegistersAndItsItemsAct) {
    TrayHost tray(dir_.path());
    ASSERT_TRUE(tray.ready());
    auto app = start({"--hidden"});
    ASSERT_TRUE(eventually([&] { return tray.item_registered(); }, 30s)) << app->stderr_text();

    const std::vector<std::string> expected = {"Open vorn", "Terminal on the server",
                                               "Open in an external terminal",
                                               "Send clipboard to the server", "Quit"};
    EXPECT_TRUE(eventually([&] { return tray.labels() == expected; }, 15s));

    ASSERT_TRUE(tray.click("Open vorn"));
    EXPECT_TRUE(eventually([&] { return shown(*app); }, 30s));

    // Not connected, the clipboard has nowhere to go: one line on standard error, and the
    // app goes on.
    ASSERT_TRUE(tray.click("Send clipboard to the server"));
    EXPECT_TRUE(eventually(
        [&] { return app->stderr_text().find("vorn: file sharing: ") != std::string::npos; }, 30s))
        << app->stderr_text();
    EXPECT_TRUE(app->running());

    ASSERT_TRUE(tray.click("Quit"));
    EXPECT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
}

TEST_F(AppUnderTest, ClosingTheWindowHidesItToTheTray) {
    TrayHost tray(dir_.path());
    ASSERT_TRUE(tray.ready());
    auto app = start({});
    ASSERT_TRUE(eventually([&] { return shown(*app); }, 30s)) << app->stderr_text();
    close_window(*app);
    EXPECT_TRUE(eventually([&] { return !shown(*app); }, 15s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app->running());

    // Brought back from the tray, the same window (never destroyed) shows again.
    ASSERT_TRUE(tray.click("Open vorn"));
    EXPECT_TRUE(eventually([&] { return shown(*app); }, 30s));
}

TEST_F(AppUnderTest, WithoutATrayHostTheFirstCloseTellsTheUser) {
    NotificationServer notifications(dir_.path());
    ASSERT_TRUE(notifications.ready());
    auto app = start({});
    ASSERT_TRUE(page_ready(*app)) << app->stderr_text();
    const std::string told = "vorn\tvorn is still running. Open it again from your app menu.\n";

    close_window(*app);
    EXPECT_TRUE(eventually([&] { return !shown(*app); }, 15s));
    EXPECT_TRUE(eventually([&] { return notifications.shown() == told; }, 15s))
        << notifications.shown();

    // Opened again by a second launch and closed again: the page has told the user already.
    auto second = start({});
    EXPECT_EQ(second->wait_exit(30s), 0) << second->stderr_text();
    ASSERT_TRUE(eventually([&] { return shown(*app); }, 30s));
    close_window(*app);
    EXPECT_TRUE(eventually([&] { return !shown(*app); }, 15s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(notifications.shown(), told);
    EXPECT_TRUE(app->running());
}

TEST_F(AppUnderTest, ClosingTheWindowQuitsWhenCloseToTrayIsOff) {
    fs::create_directories(config_dir());
    write_text(config_dir() / "close-to-tray", "off\n");
    auto app = start({});
    ASSERT_TRUE(eventually([&] { return shown(*app); }, 30s)) << app->stderr_text();
    close_window(*app);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
}

TEST_F(AppUnderTest, ReportsAShellThatCannotStart) {
    // No display to open.
    auto app = start({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    auto code = app->wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    const std::string err = app->stderr_text();
    EXPECT_TRUE(err.starts_with("vorn could not start: ")) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
}

}  // namespace vorn::test
