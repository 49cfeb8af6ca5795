// The terminal page in the app's real web view, its session the real `ssh` to a real sshd
// with a login shell on `dev`. Keys reach the widget as DOM events on its input element; what
// the server got is read from the files its shell writes, the clipboard through xclip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clipboard_owner.h"
#include "command_table.h"
#include "context.h"
#include "harness.h"
#include "sessions.h"
#include "ssh_server.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "terminal_windows.h"
#include "text.h"
#include "window_events.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Page-side helpers: typing and keys as the widget's input element receives them, and a
// record of the reconnect pauses the page asks for (run at once, so the test does not wait).
const char* const page_helpers = R"JS(
  const area = () => document.querySelector(".xterm-helper-textarea");
  window.typeText = (text) => {
    for (const part of text.split(/(\r)/)) {
      if (part === "\r") window.pressKey({ key: "Enter", code: "Enter", keyCode: 13 });
      else if (part) area().dispatchEvent(new InputEvent("input", { data: part, inputType: "insertText", bubbles: true }));
    }
  };
  window.pressKey = (init) => {
    const event = new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, init));
    Object.defineProperty(event, "keyCode", { get: () => init.keyCode || 0 });
    area().focus();
    area().dispatchEvent(event);
  };
  window.pauses = [];
  const later = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => {
    if ([1000, 2000, 4000, 8000, 10000].includes(ms)) {
      window.pauses.push(ms);
      return later(fn, 20, ...rest);
    }
    return later(fn, ms, ...rest);
  };
  return true;
)JS";

class TerminalPage : public ::testing::Test {
  protected:
    TerminalPage() : standins_({"mutagen"}) {}

    void SetUp() override {
        ASSERT_EQ(SshServer::why_unavailable(), "");
        let_laptop_in(server_);
        // Each login leaves a line, so the test knows when a session's shell is up.
        server_.write_server_file(".bash_profile", "echo login >> ~/logins\nPS1='$ '\n");
    }

    // Runs the app in a child process: the web view's threads share the test thread's
    // folders, and with them the server's namespaces, which the test thread must leave again.
    void in_app(const std::function<void()>& steps) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run_ = std::make_unique<ShellRun>(app::app_context(app::app_assets()));
            shell::CommandTable table;
            app::add_page_commands(table);
            run_->app().set_commands(std::move(table));
            run_->app().manage(sessions_);
            run_->app().on_window_event(app::window_event_handler);
            run_->run([&](ShellRun&) { steps(); });
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the app's run failed: " << status;
    }

    // Opens the next terminal window and waits for its first login.
    std::string open_window() {
        const std::size_t before = logins();
        EXPECT_TRUE(pty::open_terminal_window(run_->app(), std::nullopt).ok());
        std::string label = run_->app().window_labels().back();
        for (const auto& l : run_->app().window_labels())
            if (l.starts_with("terminal-") && l > label) label = l;
        EXPECT_TRUE(run_->wait_loaded(label)) << label;
        EXPECT_TRUE(run_->wait_until([&] {
            return run_->eval(label,
                              "return !!document.querySelector('.xterm-helper-textarea');") == true;
        }));
        EXPECT_EQ(run_->eval(label, page_helpers), true);
        EXPECT_TRUE(wait_logins(before + 1)) << label;
        return label;
    }

    std::size_t logins() const {
        std::ifstream in("/home/dev/logins");
        std::size_t n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }
    bool wait_logins(std::size_t n) {
        return run_->wait_until([&] { return logins() >= n; }, 20s);
    }

    void type(const std::string& label, const std::string& text) {
        run_->eval(label, "window.typeText(" + json(text).dump() + "); return true;");
    }
    void key(const std::string& label, const json& init) {
        run_->eval(label, "window.pressKey(" + init.dump() + "); return true;");
    }
    // The server file's text once it holds a whole line.
    std::string server_file(const std::string& name) {
        const fs::path path = "/home/dev/" + name;
        std::string text;
        run_->wait_until(
            [&] {
                std::error_code ec;
                if (!fs::exists(path, ec)) return false;
                text = read_text(path);
                return text.ends_with("\n");
            },
            15s);
        return text;
    }
    std::string clipboard() {
        core::SystemHost host;
        auto r = host.run_output("xclip", {"-selection", "clipboard", "-o"}, std::nullopt);
        return r && r->success ? r->stdout_text : "";
    }

    SshServer server_;  // first: the app runs in the server's network
    Standins standins_;
    std::unique_ptr<ShellRun> run_;  // in the child only
    std::shared_ptr<pty::Sessions> sessions_ = std::make_shared<pty::Sessions>();
};

TEST_F(TerminalPage, TypingResizingReconnectingAndEnterAfterAnExit) {
    // Failed logins print nothing, so only the page's pauses are between them.
    write_text(server_.laptop_home() / ".ssh/config",
               read_text(server_.laptop_home() / ".ssh/config") + "    LogLevel QUIET\n");
    in_app([&] {
        const std::string w = open_window();
        type(w, "echo $((6*7)) > ~/typed\r");
        EXPECT_EQ(server_file("typed"), "42\n");

        type(w, "stty size > ~/size1\r");
        const auto before = core::split(core::trim(server_file("size1")), ' ');
        ASSERT_TRUE(run_->app().set_inner_size(w, {600, 300}).ok());
        // The window manager and the page's fit take their time: ask until the size changed.
        std::vector<std::string> after;
        for (int i = 0; i < 20; ++i) {
            run_->pump(250ms);
            const std::string name = "size-after-" + std::to_string(i);
            type(w, "stty size > ~/" + name + "\r");
            after = core::split(core::trim(server_file(name)), ' ');
            if (after != before) break;
        }
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_LT(std::stoi(after[0]), std::stoi(before[0]));
        EXPECT_LT(std::stoi(after[1]), std::stoi(before[1]));
        EXPECT_GT(std::stoi(after[1]), 20);

        // The server drops the session and lets no one back in: the pauses grow to 10 s.
        server_.refuse_all();
        type(w, "exit 3\r");
        EXPECT_TRUE(run_->wait_until(
            [&] { return run_->eval(w, "return window.pauses.length;") >= 6; }, 30s));
        EXPECT_EQ(run_->eval(w, "return window.pauses.slice(0, 6);"),
                  json::parse("[1000,2000,4000,8000,10000,10000]"));
        // Let in again: output sets the pause back to 1 s.
        const std::size_t n = logins();
        server_.authorize(read_text(server_.laptop_home() / ".ssh/id_ed25519.pub"));
        EXPECT_TRUE(wait_logins(n + 1));
        run_->eval(w, "window.pauses = []; return true;");
        type(w, "exit 5\r");
        EXPECT_TRUE(wait_logins(n + 2));
        EXPECT_EQ(run_->eval(w, "return window.pauses;"), json::parse("[1000]"));

        // A clean exit waits for Enter; other keys do nothing.
        type(w, "exit\r");
        run_->pump(1500ms);
        const std::size_t after_exit = logins();
        type(w, "echo dropped > ~/dropped");
        run_->pump(500ms);
        EXPECT_EQ(logins(), after_exit);
        type(w, "\r");
        EXPECT_TRUE(wait_logins(after_exit + 1));
        type(w, "echo again > ~/again\r");
        EXPECT_EQ(server_file("again"), "again\n");
        EXPECT_FALSE(fs::exists("/home/dev/dropped"));
    });
}

TEST_F(TerminalPage, ClipboardSearchZoomAndClosing) {
    TempDir outside;
    in_app([&] {
        fs::create_directories(run_->home() / ".config/vorn");
        write_text(run_->home() / ".config/vorn/shots-folder", "xbox");
        core::SystemHost host;
        ASSERT_TRUE(host.run_output("mutagen",
                                    {"sync", "create", "--name", "vorn-share",
                                     (run_->home() / "vorn-share").string(), "vorn:Share/xbox"},
                                    std::nullopt)
                        ->success);
        const std::string w = open_window();

        type(w, "stty size > ~/unzoomed\r");
        const auto unzoomed = core::split(core::trim(server_file("unzoomed")), ' ');
        ASSERT_EQ(unzoomed.size(), 2u);

        // Search finds the output, and the copy key puts the match on the clipboard.
        type(w, "echo marker-$((1+1)); echo done > ~/echoed\r");
        EXPECT_EQ(server_file("echoed"), "done\n");
        key(w, {{"key", "F"}, {"code", "KeyF"}, {"ctrlKey", true}, {"shiftKey", true}});
        EXPECT_EQ(run_->eval(w, "return document.getElementById('search').hidden;"), false);
        run_->eval(w, R"(const input = document.getElementById("search-input");
                        input.value = "marker-2";
                        input.dispatchEvent(new Event("input"));
                        return true;)");
        run_->pump(300ms);
        run_->eval(w,
                   "document.dispatchEvent(new ClipboardEvent('copy', {bubbles: true, cancelable: "
                   "true})); return true;");
        EXPECT_TRUE(run_->wait_until([&] { return clipboard() == "marker-2"; }, 10s))
            << clipboard();
        run_->eval(w, R"(document.getElementById("search-input").dispatchEvent(
                          new KeyboardEvent("keydown", {key: "Escape", bubbles: true})); return true;)");
        EXPECT_EQ(run_->eval(w, "return document.getElementById('search').hidden;"), true);

        // Paste: the clipboard's text is typed into the session.
        write_text(outside / "words", "echo pasted > ~/pasted");
        {
            ClipboardOwner owner(outside / "words", "UTF8_STRING");
            key(w, {{"key", "V"}, {"code", "KeyV"}, {"ctrlKey", true}, {"shiftKey", true}});
            run_->pump(1000ms);
            type(w, "\r");
            EXPECT_EQ(server_file("pasted"), "pasted\n");
        }
        // An image: its path on the server is pasted instead.
        ASSERT_TRUE(host.run_output("convert",
                                    {"-size", "4x4", "xc:red", (outside / "shot.png").string()},
                                    std::nullopt)
                        ->success);
        {
            ClipboardOwner owner(outside / "shot.png", "image/png");
            type(w, "echo ");
            run_->pump(400ms);  // past the paste debounce
            key(w, {{"key", "V"}, {"code", "KeyV"}, {"ctrlKey", true}, {"shiftKey", true}});
            run_->pump(2000ms);
            type(w, " > ~/image\r");
            const std::string image = server_file("image");
            EXPECT_EQ(image.rfind("/home/dev/Share/xbox/", 0), 0u) << image;
            EXPECT_TRUE(image.ends_with(".png\n")) << image;
        }

        // Zoom: two steps up, remembered by the next window, whose larger letters give it
        // fewer columns and rows at the same window size.
        key(w, {{"key", "="}, {"code", "Equal"}, {"ctrlKey", true}});
        key(w, {{"key", "="}, {"code", "Equal"}, {"ctrlKey", true}});
        EXPECT_EQ(run_->eval(w, "return localStorage.getItem('terminal-font-size');"), "15");
        const std::string second = open_window();
        type(second, "stty size > ~/zoomed\r");
        const auto zoomed = core::split(core::trim(server_file("zoomed")), ' ');
        ASSERT_EQ(zoomed.size(), 2u);
        EXPECT_LT(std::stoi(zoomed[0]), std::stoi(unzoomed[0]));
        EXPECT_LT(std::stoi(zoomed[1]), std::stoi(unzoomed[1]));

        // The screen as the user sees it.
        type(second, "printf '\\033[1;32mgreen\\033[0m and plain\\n'\r");
        run_->pump(800ms);
        const fs::path shot = build_dir() / "screenshots" / "terminal-page.png";
        fs::create_directories(shot.parent_path());
        auto snap = host.run_output("import", {"-window", "root", shot.string()}, std::nullopt);
        EXPECT_TRUE(snap && snap->success) << (snap ? snap->stderr_text : snap.error().text());

        // Closing a window ends its sessions and saves its place.
        EXPECT_EQ(sessions_->size(), 2u);
        ASSERT_TRUE(run_->app().close_window(second).ok());
        EXPECT_TRUE(run_->wait_until([&] { return sessions_->size() == 1u; }, 10s));
        EXPECT_TRUE(
            pty::parse_geometry(read_text(run_->home() / ".config/vorn/terminal-window.json"))
                .has_value());
    });
}

}  // namespace

}  // namespace vorn::test
