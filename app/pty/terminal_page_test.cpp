// The terminal page in the app's real web view, its session the real `ssh` to a real sshd
// with a login shell on `dev`. Keys reach the widget as DOM events on its input element; what
// the server got is read from the files its shell writes, the clipboard through xclip.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "clipboard_owner.h"
#include "command_table.h"
#include "context.h"
#include "harness.h"
#include "process_tree.h"
#include "sessions.h"
#include "ssh_server.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "terminal_window.h"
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

// Records what the page gives its widget: the bytes' count, the last few of them as text,
// the most it was given and had not yet drawn, and between the markers \x01 and \x02 the
// CRC-32 of the bytes, their chunk sizes, and after \x02 the hexadecimal sum the server
// printed, up to \x03. recordAgain() waits for the next \x01.
const char* const widget_recorder = R"JS(
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  const rec = window.rec = { bytes: 0, tail: "", undrawn: 0, mostUndrawn: 0 };
  window.recordAgain = () => Object.assign(rec, { state: 0, crc: -1, sizes: [], sum: "", marked: 0 });
  window.recordAgain();
  const write = Terminal.prototype.write;
  Terminal.prototype.write = function (data, callback) {
    if (data instanceof Uint8Array) {
      rec.bytes += data.length;
      rec.undrawn += data.length;
      rec.mostUndrawn = Math.max(rec.mostUndrawn, rec.undrawn);
      const drawn = callback;
      callback = () => {
        rec.undrawn -= data.length;
        if (drawn) drawn();
      };
      rec.tail = (rec.tail + String.fromCharCode(...data.subarray(-200))).slice(-200);
      if (rec.state === 1) rec.sizes.push(data.length);
      for (let i = 0; i < data.length && rec.state < 3; i++) {
        const b = data[i];
        if (rec.state === 0) { if (b === 1) rec.state = 1; }
        else if (rec.state === 1) {
          if (b === 2) rec.state = 2;
          else { rec.crc = table[(rec.crc ^ b) & 0xff] ^ (rec.crc >>> 8); rec.marked++; }
        } else if (b === 3) rec.state = 3;
        else rec.sum += String.fromCharCode(b);
      }
    }
    return write.call(this, data, callback);
  };
  window.crcHex = () => ((rec.crc ^ -1) >>> 0).toString(16).padStart(8, "0");
  return true;
)JS";

// How late the UI thread answers: posts every 10 ms from another thread, noting each delay.
class UiProbe {
  public:
    explicit UiProbe(shell::App& app) : app_(app) {
        thread_ = std::thread([this] {
            while (running_) {
                const auto posted = std::chrono::steady_clock::now();
                app_.post_to_ui([this, posted] {
                    std::lock_guard lock(mutex_);
                    worst_ = std::max(worst_, std::chrono::steady_clock::now() - posted);
                    ++answers_;
                });
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~UiProbe() {
        running_ = false;
        thread_.join();
    }
    std::chrono::steady_clock::duration worst() {
        std::lock_guard lock(mutex_);
        return worst_;
    }
    std::size_t answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    shell::App& app_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::chrono::steady_clock::duration worst_{};
    std::size_t answers_ = 0;
    std::thread thread_;
};

// The resident memory of the web processes this process started, in KiB.
long web_process_kib() {
    long total = 0;
    for (pid_t pid : web_processes_under(::getpid())) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:")) total += std::stol(line.substr(6));
    }
    return total;
}

// A session command must answer at once, whatever the child does; a busy machine gets this.
constexpr auto answer_bound = 2s;
// Guards against a hang only: a loaded machine may leave a login's processes unscheduled
// for many seconds.
constexpr auto login_limit = 60s;
// The app's whole run in the child, well inside the test's own time limit, so a hang ends
// as a failure that names what was waited for.
constexpr auto app_run_limit = 130s;

// What the app's child process waits for, kept where its parent can read it after the child
// was ended.
class WaitNote {
  public:
    WaitNote()
        : text_(static_cast<char*>(
              ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        if (text_ == MAP_FAILED) throw std::runtime_error("cannot map the wait note");
        set("the app's start");
    }
    ~WaitNote() { ::munmap(text_, size); }
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;
    void set(const std::string& what) {
        const std::size_t n = std::min(what.size(), size - 1);
        std::memcpy(text_, what.data(), n);
        text_[n] = '\0';
    }
    std::string get() const { return std::string(text_, ::strnlen(text_, size)); }

  private:
    static constexpr std::size_t size = 512;
    char* text_;
};

// Waits up to `limit` for the child `pid`: its wait status, or none when it still runs.
std::optional<int> wait_child_for(pid_t pid, std::chrono::milliseconds limit) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got < 0 && errno == EINTR) continue;
        ::close(pidfd);
        if (got != pid) return std::nullopt;
        return status;
    }
    ::close(pidfd);
    return std::nullopt;
}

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
            // Each failure shows as it happens, even when the child is ended later.
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
            run_ = std::make_unique<ShellRun>(app::app_context(app::app_assets()));
            shell::CommandTable table;
            app::add_page_commands(table);
            run_->app().set_commands(std::move(table));
            run_->app().manage(sessions_);
            run_->app().on_window_event(app::window_event_handler);
            run_->run([&](ShellRun&) {
                note_.set("the test's steps");
                steps();
                note_.set("the app's shut-down");
            });
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        const std::optional<int> status = wait_child_for(pid, app_run_limit);
        if (!status) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, nullptr, 0);
            FAIL() << "the app's run did not end within " << app_run_limit.count()
                   << " s; it was waiting for " << note_.get();
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the app's run failed: " << *status;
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
        note_.set("login " + std::to_string(n));
        return run_->wait_until([&] { return logins() >= n; }, login_limit);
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
        note_.set("the server file " + name);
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

    // The newest session of the window.
    std::uint32_t session_of(const std::string& label) {
        const auto ids = sessions_->window_sessions(label);
        return ids.empty() ? 0 : ids.back();
    }
    // Waits until the widget was given `needle` among its last bytes.
    bool wait_widget(const std::string& label, const std::string& needle,
                     std::chrono::milliseconds limit = 20s) {
        note_.set("the widget of " + label + " to be given " + json(needle).dump());
        return run_->wait_until(
            [&] {
                return run_->eval(label, "return window.rec.tail.includes(" + json(needle).dump() +
                                             ");") == true;
            },
            limit);
    }
    // A session command called by the page itself: its answer ("ok" or the error's text) and
    // the milliseconds it took.
    std::pair<std::string, double> page_call(const std::string& label, const std::string& command,
                                             const json& args) {
        const json r = run_->eval(label,
                                  "const t0 = performance.now(); let a = 'ok';"
                                  "try { await window.vornShell.invoke(" +
                                      json(command).dump() + ", " + args.dump() +
                                      "); } catch (e) { a = String(e); }"
                                      "return [a, performance.now() - t0];");
        if (!r.is_array()) return {r.dump(), 0};
        return {r[0].get<std::string>(), r[1].get<double>()};
    }

    SshServer server_;  // first: the app runs in the server's network
    WaitNote note_;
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
        ASSERT_EQ(run_->eval(w, widget_recorder), true);

        type(w, "stty size > ~/unzoomed\r");
        const auto unzoomed = core::split(core::trim(server_file("unzoomed")), ' ');
        ASSERT_EQ(unzoomed.size(), 2u);

        // Search finds the output, and the copy key puts the match on the clipboard.
        type(w, "echo marker-$((1+1)); echo done > ~/echoed\r");
        EXPECT_EQ(server_file("echoed"), "done\n");
        key(w, {{"key", "F"}, {"code", "KeyF"}, {"ctrlKey", true}, {"shiftKey", true}});
        EXPECT_EQ(run_->eval(w, "return document.getElementById('search').hidden;"), false);
        // The server's file can be there before the echo has reached the widget: until the
        // match is on the clipboard, the search is typed and the copy asked again.
        EXPECT_TRUE(run_->wait_until(
            [&] {
                run_->eval(w, R"(const input = document.getElementById("search-input");
                                input.value = "marker-2";
                                input.dispatchEvent(new Event("input"));
                                document.dispatchEvent(new ClipboardEvent("copy", {
                                  bubbles: true, cancelable: true }));
                                return true;)");
                run_->pump(200ms);
                return clipboard() == "marker-2";
            },
            20s))
            << clipboard();
        run_->eval(w, R"(document.getElementById("search-input").dispatchEvent(
                          new KeyboardEvent("keydown", {key: "Escape", bubbles: true})); return true;)");
        EXPECT_EQ(run_->eval(w, "return document.getElementById('search').hidden;"), true);

        // Paste: the clipboard's text is typed into the session.
        write_text(outside / "words", "echo pasted > ~/pasted");
        {
            ClipboardOwner owner(outside / "words", "UTF8_STRING");
            key(w, {{"key", "V"}, {"code", "KeyV"}, {"ctrlKey", true}, {"shiftKey", true}});
            // The shell's echo of the pasted line, before the Enter that runs it.
            EXPECT_TRUE(wait_widget(w, "echo pasted > ~/pasted"));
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
            EXPECT_TRUE(wait_widget(w, "/home/dev/Share/xbox/"));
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

// Children that never read, one that ends while input waits, and a burst of cursor-position
// queries that the widget answers: the page's input is taken or refused at once, other
// commands answer meanwhile, and each child's end still reaches the page.
TEST_F(TerminalPage, TerminalInputNeverBlocksTheApp) {
    server_.write_server_file(
        "queries.py", "import sys\nsys.stdout.write('\\x1b[6n' * 100000)\nsys.stdout.flush()\n");
    // Each child prints its own marker (split in the command, so the echo of the command
    // line is not it): the widget's last bytes may still hold the one before.
    const struct {
        const char* name;
        const char* command;
        const char* ready;
        bool ends;  // ends on its own, with code 9
    } children[] = {
        {"raw, never reads", "stty raw -echo; printf 'RE''ADY-1'; exec sleep 60", "READY-1", false},
        {"canonical, never reads", "printf 'RE''ADY-2'; exec sleep 60", "READY-2", false},
        {"ends while input waits", "stty raw -echo; printf 'RE''ADY-3'; sleep 4; exit 9", "READY-3",
         true},
        {"cursor-position queries",
         "stty raw -echo; python3 ~/queries.py; printf 'RE''ADY-4'; exec sleep 60", "READY-4",
         false},
    };
    in_app([&] {
        const std::string w = open_window();
        ASSERT_EQ(run_->eval(w, widget_recorder), true);
        UiProbe probe(run_->app());
        for (const auto& c : children) {
            SCOPED_TRACE(c.name);
            const std::size_t before = logins();
            run_->eval(w, "window.pauses = []; return true;");
            type(w, std::string(c.command) + "\r");
            ASSERT_TRUE(wait_widget(w, c.ready, 60s));
            const std::uint32_t id = session_of(w);
            ASSERT_NE(id, 0u);
            // A mebibyte as one paste through the page's own input path, then the same as
            // calls of its own until refused.
            run_->eval(w, "window.typeText('x'.repeat(1 << 20)); return true;");
            const std::string lines = std::string(65535, 'y') + "\n";
            bool refused = false, closed = false;
            // A call's own time includes the web process's turns, which a loaded machine
            // stretches: the UI thread is judged by the probe's lateness, the calls only noted.
            double slowest_ms = 0;
            for (int i = 0; i < 80 && !refused && !closed; ++i) {
                const auto [answer, ms] = page_call(w, "term_write", {{"id", id}, {"data", lines}});
                slowest_ms = std::max(slowest_ms, ms);
                refused = answer == "the terminal is not taking input; try again";
                // A child that ended took what waited with it.
                closed = c.ends && answer == "this terminal has closed";
                if (!refused && !closed) {
                    ASSERT_EQ(answer, "ok") << i;
                }
            }
            if (!c.ends) {
                EXPECT_TRUE(refused);
            }
            const auto [resized, resize_ms] =
                page_call(w, "term_resize", {{"id", id}, {"cols", 90}, {"rows", 30}});
            EXPECT_TRUE(resized == "ok" || resized == "this terminal has closed") << resized;
            slowest_ms = std::max(slowest_ms, resize_ms);
            // The child ends (by itself, or closed): its exit reaches the page, which logs in
            // again.
            if (!c.ends) page_call(w, "term_close", {{"id", id}});
            EXPECT_TRUE(wait_logins(before + 1));
            // One pause of a second; a login that a starved server let time out prints why
            // and is tried again after a second as well.
            const json pauses = run_->eval(w, "return window.pauses;");
            EXPECT_TRUE(
                pauses.is_array() && !pauses.empty() &&
                std::all_of(pauses.begin(), pauses.end(), [](const json& p) { return p == 1000; }))
                << pauses
                << "; the widget's last bytes: " << run_->eval(w, "return window.rec.tail;");
            EXPECT_LT(probe.worst(), answer_bound)
                << "the slowest call took " << slowest_ms << " ms";
        }
        EXPECT_GT(probe.answers(), 0u);
    });
}

// A server whose last output is a burst of cursor-position queries, ended before the widget
// has parsed them all: the widget's answers go nowhere, and the next login's shell reads only
// what the user types into it.
TEST_F(TerminalPage, AnEndedSessionsQueriesAreNotAnsweredIntoTheNext) {
    server_.write_server_file(
        "queries.py", "import sys\nsys.stdout.write('\\x1b[6n' * 100000)\nsys.stdout.flush()\n");
    // The login after the queries keeps, raw, all that reaches it before a `Z`.
    server_.write_server_file(".bash_profile",
                              "echo login >> ~/logins\nPS1='$ '\n"
                              "if [ -e ~/record ]; then rm ~/record; stty raw -echo\n"
                              "  IFS= read -r -d Z got; stty sane\n"
                              "  printf '%q\\n' \"${got:0:200}\" > ~/received\nfi\n");
    in_app([&] {
        const std::string w = open_window();
        const std::size_t before = logins();
        type(w, "touch ~/record; stty raw -echo; python3 ~/queries.py; exit 7\r");
        ASSERT_TRUE(wait_logins(before + 1));
        type(w, "Z");
        EXPECT_EQ(server_file("received"), "''\n");
    });
}

// A server that refuses the connection: ssh says so and ends each time, and the page tries
// again after a second each time (its output set the pause back), closing every session it
// leaves; once the server answers, the login is back.
TEST_F(TerminalPage, AServerThatCannotBeReachedIsTriedAgainAndAgain) {
    in_app([&] {
        const std::string w = open_window();
        ASSERT_EQ(run_->eval(w, widget_recorder), true);
        const fs::path config = server_.laptop_home() / ".ssh/config";
        const std::string reachable = read_text(config);
        write_text(config, reachable + "    Port 1\n");
        type(w, "exit 3\r");
        EXPECT_TRUE(run_->wait_until(
            [&] { return run_->eval(w, "return window.pauses.length;") >= 6; }, 30s));
        EXPECT_EQ(run_->eval(w, "return window.pauses.slice(0, 6);"),
                  json::parse("[1000,1000,1000,1000,1000,1000]"));
        EXPECT_TRUE(wait_widget(w, "Connection refused"));
        EXPECT_LE(sessions_->size(), 1u);
        const std::size_t n = logins();
        write_text(config, reachable);
        EXPECT_TRUE(wait_logins(n + 1));
        type(w, "echo back > ~/back\r");
        EXPECT_EQ(server_file("back"), "back\n");
    });
}

// The main page may name a terminal's session by its number; it reaches nothing.
TEST_F(TerminalPage, ASessionCommandFromAnotherWindowActsOnNothing) {
    in_app([&] {
        const std::string w = open_window();
        ASSERT_EQ(run_->eval(w, widget_recorder), true);
        const std::uint32_t id = session_of(w);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(run_->wait_loaded("main"));
        for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
                 {"term_write", {{"id", id}, {"data", "echo main > ~/from-main\r"}}},
                 {"term_resize", {{"id", id}, {"cols", 20}, {"rows", 5}}},
                 {"term_ack", {{"id", id}, {"bytes", 1}}},
             }) {
            EXPECT_EQ(page_call("main", command, args).first, "this terminal has closed")
                << command;
        }
        EXPECT_EQ(page_call("main", "term_close", {{"id", id}}).first, "ok");
        EXPECT_EQ(sessions_->size(), 1u);
        type(w, "stty size > ~/own\r");
        const std::string size = server_file("own");
        EXPECT_NE(size, "5 20\n");
        EXPECT_FALSE(fs::exists("/home/dev/from-main"));
    });
}

// Floods of tens of megabytes, one four times as long as the other: every byte reaches the
// widget in order (its CRC-32 against the one the server printed), most of it in chunks of the
// full bound, the page is never given more than the session lets out before the widget has
// drawn it, the UI thread keeps answering, and the web processes' memory stays bounded rather
// than growing with the output.
TEST_F(TerminalPage, AFloodIsFlowControlledAndArrivesWhole) {
    // Each flood starts when a key is pressed.
    server_.write_server_file("flood.py", R"PY(import os, sys, zlib
out = sys.stdout.buffer
for mib in sys.argv[1:]:
    os.read(0, 1)
    total = int(mib) << 20
    crc, sent, k = 0, 0, 0
    out.write(b"\x01")
    while sent < total:
        block = b"".join(b"%010d the quick brown fox jumps over the lazy dog\r\n" % n for n in range(k, k + 2000))
        k += 2000
        block = block[: total - sent]
        crc = zlib.crc32(block, crc)
        out.write(block)
        sent += len(block)
    out.write(b"\x02%08x\x03" % crc)
    out.flush()
)PY");
    in_app([&] {
        const std::string w = open_window();
        ASSERT_EQ(run_->eval(w, widget_recorder), true);
        run_->pump(1000ms);
        const long idle = web_process_kib();
        ASSERT_GT(idle, 0) << "the web processes were not found";
        UiProbe probe(run_->app());
        type(w, "stty raw -echo; python3 ~/flood.py 20 80; exec sleep 60\r");
        std::vector<long> peaks;  // over idle
        for (const std::size_t mib : {20, 80}) {
            SCOPED_TRACE(std::to_string(mib) + " MiB");
            ASSERT_EQ(run_->eval(w, "window.recordAgain(); return true;"), true);
            long peak = idle;
            type(w, "\r");
            EXPECT_TRUE(run_->wait_until(
                [&] {
                    peak = std::max(peak, web_process_kib());
                    return run_->eval(w, "return window.rec.state === 3;") == true;
                },
                20s + mib * 1s));
            peaks.push_back(peak - idle);
            const json got = run_->eval(
                w, "const r = window.rec; return [r.marked, window.crcHex(), r.sum, r.sizes];");
            EXPECT_EQ(got[0].get<std::size_t>(), mib << 20);
            EXPECT_EQ(got[1], got[2]);
            // How many chunks come out short depends on how the server's output reaches the
            // terminal, which a loaded machine changes; most of the bytes come in full chunks
            // whenever the reader fills its buffer, and none would with one chunk a read.
            std::size_t in_full = 0, chunks = 0;
            for (const auto& size : got[3]) {
                ++chunks;
                EXPECT_LE(size.get<std::size_t>(), pty::read_chunk);
                if (size.get<std::size_t>() == pty::read_chunk) in_full += pty::read_chunk;
            }
            EXPECT_GE(in_full * 2, mib << 20)
                << in_full << " bytes in full chunks of " << chunks << " chunks";
        }
        // The reader stops once more than the limit is out, which one more chunk can pass.
        EXPECT_LE(run_->eval(w, "return window.rec.mostUndrawn;").get<std::size_t>(),
                  pty::OutputCredit::limit + pty::read_chunk);
        // The peak moves with the machine's load and the collector's timing, not with how much
        // was printed: the flood four times as long stays under twice the first one's peak.
        EXPECT_LT(peaks[1], 2 * peaks[0]) << "idle " << idle << " KiB; over it, peaks of "
                                          << peaks[0] << " and " << peaks[1] << " KiB";
        EXPECT_LT(probe.worst(), answer_bound);
    });
}

}  // namespace

}  // namespace vorn::test
