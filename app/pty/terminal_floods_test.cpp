// What a hostile server prints, through the real terminal page in the app's real web view and
// a real pseudo-terminal: floods of bells and clipboard writes (OSC 52) against the
// notifications shown, the clipboard writes made and the app's threads; and pasted text with
// markers in it, as the program in the terminal receives it. The session's program is a local
// one (the `ssh` first on PATH runs the test's scenario in the pseudo-terminal), as the output
// and the input are all that matter here.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard_owner.h"
#include "command_table.h"
#include "context.h"
#include "harness.h"
#include "notification_server.h"
#include "sessions.h"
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

// The app's threads now.
int thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// The highest thread count seen while it lives.
class ThreadPeak {
  public:
    ThreadPeak()
        : sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), thread_count());
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~ThreadPeak() { end(); }
    int end() {
        if (sampler_.joinable()) {
            stop_ = true;
            sampler_.join();
        }
        return peak_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

std::string osc52(const std::string& text, const std::string& selection = "c") {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out = "\x1b]52;" + selection + ";" + std::string(b64) + "\x07";
    g_free(b64);
    return out;
}

class TerminalFloods : public ::testing::Test {
  protected:
    TerminalFloods() : standins_(std::vector<std::string>{}) {
        // The session runs the scenario the test wrote into the app's home.
        standins_.add_script("ssh", "#!/bin/sh\nexec /bin/sh \"$HOME/scenario\"\n");
        // Clipboard writes are counted, each by the selection it names, then made by the real
        // xclip.
        standins_.add_script("xclip",
                             "#!/bin/sh\ncase \" $* \" in *\" -o \"*) ;; *) echo \"$2\" >> "
                             "\"$HOME/clipboard-writes\" ;; esac\nexec /usr/bin/xclip \"$@\"\n");
    }

    void SetUp() override { ASSERT_TRUE(desktop_.owned()); }

    void in_app(const std::function<void()>& steps) {
        shell::CommandTable table;
        app::add_page_commands(table);
        run_.app().set_commands(std::move(table));
        run_.app().manage(sessions_);
        run_.app().on_window_event(app::window_event_handler);
        run_.run([&](ShellRun&) { steps(); });
    }

    fs::path home() { return run_.home(); }

    // A terminal window whose session runs `scenario` once the file `go` exists, with the
    // page believing it is in the background.
    std::string open_window(const std::string& scenario) {
        std::error_code ec;
        fs::remove(home() / "go", ec);
        write_text(home() / "scenario",
                   "while [ ! -e \"$HOME/go\" ]; do sleep 0.01; done\n" + scenario);
        const auto before = run_.app().window_labels();
        EXPECT_TRUE(pty::open_terminal_window(run_.app(), std::nullopt).ok());
        std::string label;
        for (const auto& l : run_.app().window_labels())
            if (std::find(before.begin(), before.end(), l) == before.end()) label = l;
        EXPECT_TRUE(run_.wait_loaded(label)) << label;
        EXPECT_TRUE(run_.wait_until([&] {
            return run_.eval(label, "return !!document.querySelector('.xterm-helper-textarea');") ==
                   true;
        }));
        EXPECT_TRUE(run_.wait_until([&] { return sessions_->size() > 0; }));
        run_.eval(label, "document.hasFocus = () => false; return true;");
        return label;
    }
    void go() { write_text(home() / "go", ""); }

    // A window whose program asks for bracketed paste and keeps every byte it gets in
    // `received`. The widget rightly sends a paste bare until the program's request has reached
    // it, and the pseudo-terminal turns CR into LF until the program has made it raw: this
    // returns once the page has read what the program prints after both.
    std::string open_paste_window() {
        const std::string w = open_window(
            "printf '\\033[?2004h'; stty raw -echo; printf READY\n"
            "exec cat > \"$HOME/received\"\n");
        EXPECT_EQ(run_.eval(w, R"(window.programReady = false;
            let tail = "";
            const write = Terminal.prototype.write;
            Terminal.prototype.write = function (data, callback) {
              if (data instanceof Uint8Array && !window.programReady) {
                tail = (tail + String.fromCharCode(...data.subarray(-16))).slice(-16);
                // The widget calls back once it has read this data and all before it.
                if (tail.includes("READY"))
                  return write.call(this, data, () => {
                    window.programReady = true;
                    if (callback) callback();
                  });
              }
              return write.call(this, data, callback);
            };
            return true;)"),
                  true);
        go();
        EXPECT_TRUE(run_.wait_until(
            [&] { return run_.eval(w, "return window.programReady;") == true; }, 20s));
        return w;
    }
    void press_paste_key(const std::string& w) {
        run_.eval(w, R"(const area = document.querySelector(".xterm-helper-textarea");
            area.focus();
            area.dispatchEvent(new KeyboardEvent("keydown", {key: "V", code: "KeyV",
                ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true}));
            return true;)");
    }

    // The selections written, in the order the writes began.
    std::vector<std::string> clipboard_write_log() {
        std::ifstream in(home() / "clipboard-writes");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    std::size_t clipboard_writes() { return clipboard_write_log().size(); }
    std::string clipboard(const std::string& selection = "clipboard") {
        core::SystemHost host;
        auto r = host.run_output("/usr/bin/xclip", {"-selection", selection, "-o"}, std::nullopt);
        return r && r->success ? r->stdout_text : "";
    }
    // Sets the selection without the app: the xclip left behind owns it, so its output must not
    // be on the captured pipes.
    void set_selection(const std::string& selection, const std::string& text) {
        core::SystemHost host;
        auto r = host.run_output(
            "sh", {"-c", "/usr/bin/xclip -selection " + selection + " >/dev/null 2>&1"}, text);
        ASSERT_TRUE(r && r->success);
        ASSERT_TRUE(run_.wait_until([&] { return clipboard(selection) == text; }));
    }

    struct FloodCase {
        const char* name;
        int bells;
        int copies;
        const char* pause;  // between the bursts, as the server's `sleep` reads it
        int bursts;
        std::size_t notifications;
        std::size_t writes_at_most;  // the end marker's included
        std::size_t writes_at_least;
    };

    // One flood per case, each in a window of its own, against what it cost.
    void flood(const std::vector<FloodCase>& cases) {
        in_app([&] {
            std::size_t shown_before = 0;
            for (const FloodCase& c : cases) {
                SCOPED_TRACE(c.name);
                std::string scenario;
                for (int b = 0; b < c.bursts; ++b) {
                    std::string burst(static_cast<std::size_t>(c.bells), '\a');
                    for (int i = 0; i < c.copies; ++i)
                        burst += osc52(std::string(c.name) + " " + std::to_string(b) + "." +
                                       std::to_string(i));
                    const std::string part = "burst-" + std::to_string(b);
                    write_text(home() / part, burst);
                    if (b > 0) scenario += "sleep " + std::string(c.pause) + "\n";
                    scenario += "cat \"$HOME/" + part + "\"\n";
                }
                const std::string end = std::string("end of ") + c.name;
                write_text(home() / "end", osc52(end));
                scenario += "cat \"$HOME/end\"\nexec cat > /dev/null\n";
                std::error_code ec;
                fs::remove(home() / "clipboard-writes", ec);

                const std::string w = open_window(scenario);
                const int baseline = thread_count();
                ThreadPeak peak;
                const auto started = std::chrono::steady_clock::now();
                go();
                // The end marker comes last: once it is on the clipboard, the page has seen all.
                EXPECT_TRUE(run_.wait_until([&] { return clipboard() == end; }, 30s))
                    << clipboard();
                EXPECT_TRUE(run_.wait_until(
                    [&] { return desktop_.shown().size() >= shown_before + c.notifications; },
                    10s));
                const int highest = peak.end();
                // A flood that takes the page a while to read still raises at most one per 2 s.
                const auto took = std::chrono::steady_clock::now() - started;
                const std::size_t shown = desktop_.shown().size() - shown_before;
                if (c.notifications == 1)
                    EXPECT_LE(shown, 1 + static_cast<std::size_t>(took / 2s)) << shown;
                else
                    EXPECT_EQ(shown, c.notifications);
                shown_before = desktop_.shown().size();
                EXPECT_LE(clipboard_writes(), c.writes_at_most);
                EXPECT_GE(clipboard_writes(), c.writes_at_least);
                EXPECT_LT(highest - baseline, 24) << "threads: " << baseline << " then " << highest;
                ASSERT_TRUE(run_.app().close_window(w).ok());
                EXPECT_TRUE(run_.wait_until([&] { return sessions_->size() == 0; }, 10s));
            }
        });
    }

    NotificationServer desktop_{{"body"}};
    Standins standins_;
    std::shared_ptr<pty::Sessions> sessions_ = std::make_shared<pty::Sessions>();
    ShellRun run_{app::app_context(app::app_assets())};
};

TEST_F(TerminalFloods, BellsRaiseOneNotificationAtATimeWhateverTheServerPrints) {
    flood({
        {"2,000 bells at once", 2000, 0, "0", 1, 1, 1, 1},
        // Twice the quiet time apart: a loaded machine can bring the first burst's
        // notification a second late and must still not merge the second into it.
        {"bells 4 s apart merge only within 2 s", 2, 0, "4", 2, 2, 1, 1},
    });
}

TEST_F(TerminalFloods, ClipboardWritesRunOneAtATimeTheLatestWinning) {
    flood({
        {"1,000 clipboard writes at once", 0, 1000, "0", 1, 0, 100, 1},
        {"clipboard writes 1 s apart all happen", 0, 1, "1", 2, 0, 3, 2},
    });
}

TEST_F(TerminalFloods, PastedMarkersNeverReachTheProgramNestedSplitOrAmongOtherControls) {
    struct Case {
        std::string clipboard;
        std::string received;  // between the terminal's own markers
    } cases[] = {
        {"\x1b[20\x1b[201~1~echo owned\n", "echo owned\r"},
        {"\x1b[2\x1b[20\x1b[200~0~01~split", "split"},
        {"\x03\x1b[A\x1b[201~\x1b]52;c;eA==\x07\tz", "\x03\x1b[A\x1b]52;c;eA==\x07\tz"},
    };
    TempDir outside;
    in_app([&] {
        const std::string w = open_paste_window();
        // The page's clock decides the paste debounce: let each paste be a second later.
        run_.eval(w, "let t = Date.now(); Date.now = () => (t += 1000); return true;");
        std::string expected;
        for (const Case& c : cases) {
            write_text(outside / "clip", c.clipboard);
            ClipboardOwner owner(outside / "clip", "UTF8_STRING");
            expected += "\x1b[200~" + c.received + "\x1b[201~";
            press_paste_key(w);
            EXPECT_TRUE(run_.wait_until(
                [&] {
                    std::error_code ec;
                    return fs::exists(home() / "received", ec) &&
                           read_text(home() / "received").size() >= expected.size();
                },
                15s));
        }
        EXPECT_EQ(json(read_text(home() / "received")).dump(), json(expected).dump());
    });
}

TEST_F(TerminalFloods, ClipboardWritesGoToTheSelectionTheyNameOnlyToClipboardAndPrimary) {
    struct Case {
        const char* selection;
        bool clipboard;
        bool primary;
    } cases[] = {
        {"c", true, false},  {"p", false, true},   {"", true, false},   {"s", false, true},
        {"q", false, false}, {"0", false, false},  {"7", false, false}, {"ppss", false, true},
        {"x", false, false}, {"cpsq", true, true}, {"qc", true, false},
    };
    in_app([&] {
        // The program prints each case once its file is there, and keeps what the widget types
        // back: the cursor report after each case says the page has read it.
        const std::string w = open_window(
            "stty raw -echo\nexec 3<&0\ncat <&3 > \"$HOME/received\" &\ni=0\nwhile :; do\n"
            "  while [ ! -e \"$HOME/case-$i\" ]; do sleep 0.01; done\n"
            "  cat \"$HOME/case-$i\"; i=$((i+1))\ndone\n");
        go();
        std::size_t logged = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string("selection \"") + c.selection + "\"");
            const std::string before = "before " + std::to_string(i);
            const std::string text = "case " + std::to_string(i);
            set_selection("clipboard", before);
            set_selection("primary", before);
            std::error_code ec;
            write_text(home() / ("case-" + std::to_string(i)),
                       osc52(text, c.selection) + "\x1b[6n");
            EXPECT_TRUE(run_.wait_until(
                [&] {
                    const std::string got =
                        fs::exists(home() / "received", ec) ? read_text(home() / "received") : "";
                    return static_cast<std::size_t>(std::count(got.begin(), got.end(), 'R')) > i;
                },
                15s));
            const std::string clipboard_wanted = c.clipboard ? text : before;
            const std::string primary_wanted = c.primary ? text : before;
            EXPECT_TRUE(run_.wait_until(
                [&] {
                    return clipboard() == clipboard_wanted &&
                           clipboard("primary") == primary_wanted;
                },
                10s))
                << clipboard() << " / " << clipboard("primary");
            // Each place named is written once, whatever it is named by; a write the page should
            // not have made shows here, or at the next case.
            std::vector<std::string> wanted;
            if (c.clipboard) wanted.push_back("clipboard");
            if (c.primary) wanted.push_back("primary");
            std::vector<std::string> log = clipboard_write_log();
            std::vector<std::string> made(log.begin() + static_cast<std::ptrdiff_t>(logged),
                                          log.end());
            logged = log.size();
            std::sort(made.begin(), made.end());
            EXPECT_EQ(made, wanted);
        }
        ASSERT_TRUE(run_.app().close_window(w).ok());
    });
}

// Pastes larger than the session's input queue, which the page sends in pieces the queue can
// take: each arrives whole inside its markers.
TEST_F(TerminalFloods, APasteLargerThanTheInputQueueArrivesWholeInsideItsMarkers) {
    // Characters of one to four bytes, so that a piece may end inside any of them.
    std::string mixed, mixed_received;
    while (mixed.size() < 4 * 1024 * 1024) {
        mixed += "ab\xe4\xb8\xad\xf0\x9f\x98\x80\n";
        mixed_received += "ab\xe4\xb8\xad\xf0\x9f\x98\x80\r";
    }
    // Only characters of three bytes, each one unit of the page's text: every piece the page
    // sends is as many bytes as a piece can be. Counting up from U+4E00, so that a piece out of
    // place shows.
    std::string three;
    for (char32_t c = 0x4e00; three.size() < 2'000'000; c = c == 0x9fff ? 0x4e00 : c + 1)
        three += {static_cast<char>(0xe0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3f)),
                  static_cast<char>(0x80 | (c & 0x3f))};
    const struct {
        const char* name;
        std::string clipboard;
        std::string received;  // between the terminal's own markers
    } cases[] = {
        {"4 MiB of characters of one to four bytes", mixed, mixed_received},
        {"2 MB of characters of three bytes", three, three},
    };
    TempDir outside;
    in_app([&] {
        const std::string w = open_paste_window();
        // The page's clock decides the paste debounce: let each paste be a second later.
        run_.eval(w, "let t = Date.now(); Date.now = () => (t += 1000); return true;");
        std::string expected;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            write_text(outside / "clip", c.clipboard);
            ClipboardOwner owner(outside / "clip", "UTF8_STRING");
            expected += "\x1b[200~" + c.received + "\x1b[201~";
            press_paste_key(w);
            std::error_code ec;
            EXPECT_TRUE(run_.wait_until(
                [&] {
                    return fs::exists(home() / "received", ec) &&
                           fs::file_size(home() / "received", ec) >= expected.size();
                },
                30s))
                << fs::file_size(home() / "received", ec) << " of " << expected.size();
            const std::string got = read_text(home() / "received");
            EXPECT_EQ(got.size(), expected.size());
            const auto [differs, _] =
                std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
            EXPECT_TRUE(got == expected) << "first difference at byte " << (differs - got.begin());
        }
    });
}

// The clipboard reader is a program, and the program that owns the clipboard may never
// answer it. Presses of the paste key, one or many, against readers that hang, are slow or
// answer: the main window's own asynchronous calls still answer at once, one reader runs at a
// time, and a hung one is ended at the limit with its text shown in the terminal.
TEST_F(TerminalFloods, AClipboardThatNeverAnswersHoldsUpNothingButItsOwnPaste) {
    // The reader the paste runs first: each start recorded, with any other still alive.
    standins_.add_script("wl-paste", R"sh(#!/bin/sh
for f in "$HOME"/readers/*; do
  p=${f##*/}
  if [ -e "/proc/$p" ] && ! grep -q ') Z' "/proc/$p/stat" 2>/dev/null; then
    echo "$p" >> "$HOME/overlaps"
  fi
done
echo $$ > "$HOME/readers/$$"
case "$(cat "$HOME/reader")" in
  hangs) exec sleep 600 ;;
  slow) sleep 1; printf 'slow text' ;;
  *) printf 'the text' ;;
esac
)sh");
    struct Case {
        const char* reader;
        int presses;
        std::size_t readers_at_most;
        const char* shown;  // pasted, or the note written into the terminal
    } cases[] = {
        {"answers", 1, 1, "the text"},
        {"answers", 20, 20, "the text"},
        {"slow", 1, 1, "slow text"},
        {"slow", 20, 1, "slow text"},
        {"hangs", 1, 1, "the clipboard did not answer in 5 s"},
        {"hangs", 20, 1, "the clipboard did not answer in 5 s"},
    };
    const std::string recorder = R"js(
        const log = window.pasteLog = { pasted: [], notes: [] };
        const paste = Terminal.prototype.paste;
        Terminal.prototype.paste = function (text) {
          log.pasted.push(text);
          return paste.call(this, text);
        };
        const write = Terminal.prototype.write;
        Terminal.prototype.write = function (data, callback) {
          if (typeof data === "string") log.notes.push(data);
          return write.call(this, data, callback);
        };
        // Each press is a second after the last: past the page's debounce.
        let t = Date.now();
        Date.now = () => (t += 1000);
        return true;)js";
    const auto readers = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(home() / "readers")) out.push_back(e.path());
        return out;
    };
    in_app([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.reader) + " x" + std::to_string(c.presses));
            std::error_code ec;
            fs::remove_all(home() / "readers", ec);
            fs::create_directories(home() / "readers");
            write_text(home() / "reader", c.reader);
            const std::string w = open_window("exec cat > /dev/null\n");
            go();
            ASSERT_EQ(run_.eval(w, recorder), true);
            const auto pressed = std::chrono::steady_clock::now();
            run_.eval(w,
                      "const area = document.querySelector('.xterm-helper-textarea');"
                      "area.focus();"
                      "for (let i = 0; i < " +
                          std::to_string(c.presses) +
                          "; ++i)"
                          "  area.dispatchEvent(new KeyboardEvent('keydown', {key: 'V', "
                          "code: 'KeyV', ctrlKey: true, shiftKey: true, bubbles: true, "
                          "cancelable: true}));"
                          "return true;");
            ASSERT_TRUE(run_.wait_until([&] { return !readers().empty(); }, 10s));
            // While the paste waits on its reader, the main window's calls are answered.
            const json main_call =
                run_.eval("main",
                          "const t0 = performance.now(); let a = 'ok';"
                          "try { await window.vornShell.invoke('desktop_prefs', {}); }"
                          " catch (e) { a = String(e); }"
                          "return [a, performance.now() - t0];");
            ASSERT_TRUE(main_call.is_array()) << main_call.dump();
            EXPECT_EQ(main_call[0], "ok");
            EXPECT_LT(main_call[1].get<double>(), 1000) << main_call.dump();

            const auto shown = [&] {
                const json log = run_.eval(w, "return window.pasteLog;");
                std::size_t n = 0;
                for (const json& p : log["pasted"]) n += p == c.shown;
                for (const json& note : log["notes"])
                    n += note.get<std::string>().find(c.shown) != std::string::npos;
                return n;
            };
            EXPECT_TRUE(run_.wait_until(
                [&] { return shown() >= static_cast<std::size_t>(c.presses); }, 15s))
                << run_.eval(w, "return window.pasteLog;").dump();
            const auto took = std::chrono::steady_clock::now() - pressed;
            EXPECT_EQ(shown(), static_cast<std::size_t>(c.presses));
            if (std::string(c.reader) == "hangs") {
                EXPECT_GE(took, 5s);
                EXPECT_LT(took, 8s);
            }
            const auto started = readers();
            EXPECT_LE(started.size(), c.readers_at_most);
            // None is left running once its paste has answered.
            for (const fs::path& r : started) {
                const fs::path stat = "/proc/" + r.filename().string() + "/stat";
                EXPECT_TRUE(run_.wait_until(
                    [&] {
                        std::ifstream in(stat);
                        std::string line;
                        return !std::getline(in, line) || line.find(") Z") != std::string::npos;
                    },
                    5s))
                    << r.filename();
            }
            EXPECT_FALSE(fs::exists(home() / "overlaps", ec)) << read_text(home() / "overlaps");
            ASSERT_TRUE(run_.app().close_window(w).ok());
            EXPECT_TRUE(run_.wait_until([&] { return sessions_->size() == 0; }, 10s));
        }
    });
}

}  // namespace

}  // namespace vorn::test
