// bench/terminal: the built-in terminal's output path in the real app, beside its references,
// all in one run (under Xvfb and a session bus of its own: see bench/terminal/run).
//
//   vorn_bench_terminal [MEGABYTES [TURNS]]   (default 16 and 1: the widget parses random
//                                              bytes well under 1 MB/s here)
//
// - bytes per second from the pseudo-terminal to the page's widget (a stand-in `ssh` first
//   on PATH writes a random file and a plain text file in raw mode), and the share of that
//   time the widget had nothing to parse; beside the same bytes written straight into the
//   page's own widget (the widget's own speed), into a fresh default widget with and without
//   WebGL, the raw read rate of the pseudo-terminal, the bridge alone (the same path with
//   nothing drawn) and the page's parsing and decoding of the channel's text alone; for
//   each turn, its rates, the frames and the glyphs the widget drew, the web process's CPU
//   time per MB (all of it, and its page thread's) and its resident memory after the path
//   and after the direct writes;
// - the time from a key press on the page to its echo drawn back (a `cat` in raw mode);
// - the memory of the app and of the terminal window's web process with a full scrollback,
//   beside the same before the output and the main window's web process;
// - how late the UI thread answers while the output floods, beside idle;
// - a flood of four times the run's size (64 MB by default): the web process's peak memory
//   beside its size before the flood, and the UI thread's lateness meanwhile.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "call.h"
#include "command_table.h"
#include "context.h"
#include "delivery.h"
#include "fs_util.h"
#include "page_probe.h"
#include "process_tree.h"
#include "pty.h"
#include "sessions.h"
#include "terminal_window.h"
#include "window_events.h"

namespace shell = vorn::shell;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The same bytes in C++ and in the page: xorshift32 from one seed, or numbered text lines.
const char* const generators_js = R"JS(
  window.benchBytes = (kind, size) => {
    const out = new Uint8Array(size);
    if (kind === "random") {
      let x = 2463534242;
      for (let i = 0; i < size; i++) {
        x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
        out[i] = x & 0xff;
      }
    } else {
      const enc = new TextEncoder();
      let at = 0, n = 0;
      while (at < size) {
        const line = enc.encode("line " + n++ + " the quick brown fox jumps over the lazy dog 0123456789\r\n");
        const take = Math.min(line.length, size - at);
        out.set(line.subarray(0, take), at);
        at += take;
      }
    }
    return out;
  };
)JS";

std::string bench_bytes(const std::string& kind, std::size_t size) {
    std::string out(size, '\0');
    if (kind == "random") {
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = static_cast<char>(x & 0xff);
        }
    } else {
        std::size_t at = 0, n = 0;
        while (at < size) {
            const std::string line = "line " + std::to_string(n++) +
                                     " the quick brown fox jumps over the lazy dog 0123456789\r\n";
            const std::size_t take = std::min(line.size(), size - at);
            out.replace(at, take, line, 0, take);
            at += take;
        }
    }
    return out;
}

// Counts the bytes the widget is given, notes when the last of them has been parsed (and
// resolves `finished` then, so the bench waits in one evaluation instead of asking again and
// again, which would take the very turns it measures), and how long the widget had nothing
// to parse while the run lasted. With `sink` set the bytes are counted and acknowledged but
// never written: the bridge alone, without the widget's work.
//
// Each run into the page's widget that is set beside another, the path's and the direct one,
// first has the widget empty its glyph atlas, then counts the frames the widget draws and the
// glyphs it adds to the atlas. Random bytes bring some fifteen to twenty-five glyphs no atlas
// holds yet to every frame (characters with a combining mark on them), each drawn on a canvas
// and uploaded: most of the widget's work. With the atlas kept, the direct writes, the same bytes
// cut into the same 16 KiB writes every time, drew the screens of the run before them again
// and found their glyphs there: run after run they added 4,187, 2,836 and 2,177 glyphs, then
// 3,191 once written in other sizes (as the path's reads cut them). That reference measured
// its atlas, not the widget. (The widget keeps its atlas when the atlas's first page is
// empty, which plain text can leave: its runs then add nothing, alike.)
const char* const counter_js = R"JS(
  const b = window.bench = { active: false, sink: false, echo: false, seen: "", term: null,
                             counting: false, frames: 0, glyphs: 0 };
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (...args) {
    if (b.counting) b.glyphs++;
    return fillText.apply(this, args);
  };
  b.count = (term) => {
    term.reset();
    term.clearTextureAtlas();
    if (!term.benchFrames) term.benchFrames = term.onRender(() => { if (b.counting) b.frames++; });
    Object.assign(b, { counting: true, frames: 0, glyphs: 0 });
  };
  b.counted = () => {
    b.counting = false;
    return [b.frames, b.glyphs];
  };
  b.arm = (target, sink) => {
    Object.assign(b, { active: true, sink, bytes: 0, target, start: 0, end: 0, last: false,
                       queued: 0, starved: 0, idleSince: 0 });
    b.finished = new Promise((done) => { b.done = done; });
    return true;
  };
  const write = Terminal.prototype.write;
  Terminal.prototype.write = function (data, callback) {
    if (!b.active || !(data instanceof Uint8Array)) return write.call(this, data, callback);
    const now = performance.now();
    if (!b.start) b.start = now;
    b.term = this;
    if (b.queued === 0 && b.idleSince) b.starved += now - b.idleSince;
    b.queued += data.length;
    b.bytes += data.length;
    if (b.echo) b.seen += String.fromCharCode(...data);
    const n = data.length;
    const last = !b.last && b.bytes >= b.target;
    if (last) b.last = true;
    const parsed = () => {
      b.queued -= n;
      if (b.queued === 0) b.idleSince = performance.now();
      if (last) { b.end = performance.now(); b.done(); }
      if (callback) callback();
    };
    if (b.sink) { Promise.resolve().then(parsed); return; }
    return write.call(this, data, parsed);
  };
  return true;
)JS";

struct Bench {
    shell::App* app = nullptr;
    fs::path dir;
    std::size_t size = 0;
    int rounds = 1;  // turns of the path and the page's widget direct, per kind of bytes

    // Runs the main loop until `done`, asking it at least every 20 ms; the loop sleeps in
    // between, so the UI thread the bridge needs is not taken by the bench.
    bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        const guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool ok = true;
        while (!done()) {
            if (Clock::now() >= end) {
                ok = false;
                break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_remove(tick);
        return ok;
    }
    json eval(const std::string& label, const std::string& body) {
        bool done = false;
        json out;
        shell::evaluate_in_page(*app, label, body, [&](vorn::core::Result<std::string> r) {
            out = r ? json::parse(*r, nullptr, false) : json{{"thrown", r.error().text()}};
            done = true;
        });
        wait_until([&] { return done; }, std::chrono::seconds(600));
        if (out.is_object() && out.contains("thrown")) {
            std::fprintf(stderr, "vorn_bench_terminal: the page threw: %s\nat: %s\n",
                         out.dump().c_str(), body.substr(0, 200).c_str());
            std::exit(1);
        }
        return out;
    }
    // Tells the stand-in ssh waiting in the newest session what to run.
    void go(const std::string& command) {
        const fs::path tmp = dir / "go.tmp";
        std::ofstream(tmp) << command;
        fs::rename(tmp, dir / "go");
    }
    std::string open_window() {
        (void)vorn::pty::open_terminal_window(*app, std::nullopt);
        std::string label;
        for (const auto& l : app->window_labels())
            if (l.starts_with("terminal-") &&
                (label.empty() || l.size() > label.size() || l > label))
                label = l;
        wait_until(
            [&] {
                return eval(label,
                            "return document.readyState === 'complete' && "
                            "!!document.querySelector('.xterm-helper-textarea');") == true;
            },
            std::chrono::seconds(30));
        // Only the page's widget gets bytes while counting: the direct run counts nothing.
        eval(label, std::string(generators_js) + counter_js);
        return label;
    }
};

// A /proc file's text, or nothing once its process is gone: a process can end between the
// directory listing and the read.
std::string proc_text(const fs::path& path) {
    auto text = vorn::core::read_file(path);
    return text ? std::move(*text) : std::string();
}

long rss_kib(pid_t pid) {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = text.find("\nVmRSS:");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 7);
}

// The resident memory of each of our WebKit web processes, by process.
std::map<pid_t, long> web_processes() {
    std::map<pid_t, long> out;
    for (pid_t pid : vorn::test::web_processes_under(::getpid())) out[pid] = rss_kib(pid);
    return out;
}

// User and system time of a process so far, in seconds: unlike the wall time of a run, hardly
// moved by what else the machine runs.
double cpu_seconds(pid_t pid, pid_t thread = 0) {
    const std::string text = proc_text("/proc/" + std::to_string(pid) +
                                       (thread ? "/task/" + std::to_string(thread) : "") + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    unsigned long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(text.c_str() + close + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The UI thread's lateness: posts every 10 ms from another thread, each noting its delay.
class UiProbe {
  public:
    explicit UiProbe(shell::App& app) : app_(app) {}
    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                const auto posted = Clock::now();
                app_.post_to_ui([this, posted] {
                    std::lock_guard lock(mutex_);
                    delays_.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // p50, p99 and max in milliseconds.
    std::string stop() {
        running_ = false;
        thread_.join();
        std::lock_guard lock(mutex_);
        std::vector<double> d = delays_;
        delays_.clear();
        if (d.empty()) return "no answers";
        std::sort(d.begin(), d.end());
        char text[128];
        std::snprintf(text, sizeof text, "p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu answers)",
                      d[d.size() / 2], d[d.size() * 99 / 100], d.back(), d.size());
        return text;
    }

  private:
    shell::App& app_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> delays_;
};

double raw_pty_rate(const fs::path& file, std::size_t size) {
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> ended{false};
    Clock::time_point first{}, last{};
    std::mutex m;
    vorn::pty::PtyOutput out;
    // Counted as received by nobody, so the reader never waits for a page.
    out.bytes = [&](std::span<const std::uint8_t> b) {
        std::lock_guard lock(m);
        if (bytes == 0) first = Clock::now();
        bytes += b.size();
        last = Clock::now();
        return false;
    };
    out.exit = [&](std::optional<std::uint32_t>) { ended = true; };
    auto parts = vorn::pty::spawn_pty(
        {"sh", {"-c", "stty raw -echo; cat '" + file.string() + "'"}, {}, ""}, {40, 120}, out);
    if (!parts) return 0;
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(m);
    if (bytes < size) std::fprintf(stderr, "raw read: %zu of %zu bytes\n", bytes.load(), size);
    return static_cast<double>(bytes) / std::chrono::duration<double>(last - first).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mb(double bytes_per_s) {
    return bytes_per_s / 1e6;
}

// A run into a widget: its rate, the share of it the widget had nothing to parse (the path's
// only), and the frames and new glyphs the page's widget drew.
struct Run {
    double rate = 0;
    double waited = 0;
    int frames = 0;
    int glyphs = 0;
};

void measure_idle_ui(Bench& b, UiProbe& probe) {
    probe.start();
    b.app->run_on_ui([] {});
    probe.stop();
    probe.start();
    {
        b.wait_until([] { return false; }, std::chrono::seconds(2));
    }
    std::printf("  UI thread idle:            %s\n", probe.stop().c_str());
}

// The terminal window the runs write into. Each window has a web process of its own: the
// terminal window's is the one that its opening adds to the main window's.
struct BenchWindow {
    std::string label;
    std::map<pid_t, long> main_processes;
    pid_t pid = 0;
    long main_kib() const {
        long kib = 0;
        for (const auto& [pid, rss] : main_processes) kib += rss;
        return kib;
    }
    long kib() const {
        long kib = 0;
        for (const auto& [pid, rss] : web_processes())
            if (!main_processes.contains(pid)) kib += rss;
        return kib;
    }
};

BenchWindow open_bench_window(Bench& b) {
    b.wait_until([] { return !web_processes().empty(); }, std::chrono::seconds(30));
    BenchWindow win;
    win.main_processes = web_processes();
    win.label = b.open_window();
    for (const auto& [pid, rss] : web_processes())
        if (!win.main_processes.contains(pid)) win.pid = pid;
    return win;
}

double decode_rate(Bench& b, const std::string& w, const std::string& kind) {
    // What the page pays for the channel's text before the widget sees a byte: the batches
    // as the bridge hands them over (per megabyte, the batch's JSON text as the shell writes
    // it for its chunks of 16 KiB, and the chunks beside it in base64), parsed and decoded,
    // without the call around them.
    static const std::string megabyte_batch = [] {
        const std::vector<std::uint8_t> chunk(shell::channel_chunk_limit);
        std::vector<shell::Delivery> deliveries;
        for (std::size_t at = 0; at < (1 << 20); at += chunk.size())
            deliveries.push_back(shell::Delivery::channel_bytes(1, chunk));
        return json(shell::write_batch(std::move(deliveries)).text).dump();
    }();
    const json ms = b.eval(w, R"JS(
          const data = window.benchBytes(")JS" +
                                  kind + R"JS(", )JS" + std::to_string(b.size) +
                                  R"JS();
          const text = )JS" + megabyte_batch +
                                  R"JS(, chunk = )JS" + std::to_string(shell::channel_chunk_limit) +
                                  R"JS(;
          const batches = [];
          for (let i = 0; i < data.length; i += 1 << 20) {
            const chunks = [];
            for (let at = i; at < i + (1 << 20); at += chunk)
              chunks.push(data.subarray(at, at + chunk).toBase64());
            batches.push([text, chunks]);
          }
          let n = 0;
          const start = performance.now();
          for (const [text, chunks] of batches)
            for (const m of JSON.parse(text)) n += Uint8Array.fromBase64(chunks[m[3]]).byteLength;
          return performance.now() - start;)JS");
    return static_cast<double>(b.size) / (ms.get<double>() / 1000.0);
}

// One run of the file through the app: pseudo-terminal, reader thread, channel, web view
// and the page's widget (or, with `sink`, the page without the widget). Milliseconds from
// the first byte given to the widget to the last parsed, and those the widget waited. A
// run beside the direct writes (`counted`) starts as they do, from an empty atlas; the
// flood keeps what the runs left, so that its peak is the flow control's, not the atlas's.
Run through_app(Bench& b, const std::string& w, const fs::path& file, std::size_t size, bool sink,
                bool counted, const std::function<void()>& meanwhile) {
    b.eval(w, std::string("const t = window.bench.term; if (t) ") +
                  (counted ? "window.bench.count(t);" : "t.reset();") + "return window.bench.arm(" +
                  std::to_string(size) + ", " + (sink ? "true" : "false") + ");");
    bool ended = false;
    shell::evaluate_in_page(*b.app, w, "await window.bench.finished; return true;",
                            [&](vorn::core::Result<std::string>) { ended = true; });
    b.go("stty raw -echo; cat '" + file.string() + "'; exec sleep 100000");
    b.wait_until(
        [&] {
            if (meanwhile) meanwhile();
            return ended;
        },
        std::chrono::seconds(1800));
    const json t = b.eval(w,
                          "const x = window.bench; x.active = false; "
                          "return [x.bytes, x.end - x.start, x.starved, x.counted()];");
    // End this session; the page reconnects to a fresh stand-in, which the next run's
    // command finds waiting.
    auto sessions = b.app->state<vorn::pty::Sessions>();
    sessions->close_window_sessions(w);
    b.wait_until([&] { return !sessions->window_sessions(w).empty(); }, std::chrono::seconds(10));
    return Run{t[0].get<double>() / (t[1].get<double>() / 1000.0),
               t[2].get<double>() / t[1].get<double>(), t[3][0].get<int>(), t[3][1].get<int>()};
}

// The same bytes straight into a widget in the same page, in the chunks the channel
// carries: the page's own widget (its size, add-ons and WebGL renderer: the widget's
// own speed, the reference), then a fresh default widget with its own renderer and
// with WebGL, the references of earlier runs.
Run direct_rate(Bench& b, const std::string& w, const std::string& kind, const char* widget) {
    const json ms = b.eval(w, R"JS(
    const data = window.benchBytes(")JS" +
                                  kind + R"JS(", )JS" + std::to_string(b.size) +
                                  R"JS();
    const kind = ")JS" + widget + R"JS(";
    let other = window.bench.term, host = null;
    if (kind === "own") {
      window.bench.count(other);
    } else {
      host = document.createElement("div");
      host.style.cssText = "position:absolute;top:6px;left:8px;right:0;bottom:0;";
      document.body.appendChild(host);
      other = new Terminal({ allowProposedApi: true, scrollback: 10000 });
      other.open(host);
      if (kind === "webgl") {
        try { other.loadAddon(new WebglAddon.WebglAddon()); } catch {}
      }
    }
    const start = performance.now();
    await new Promise((done) => {
      for (let at = 0; at < data.length; at += 16384) {
        const last = at + 16384 >= data.length;
        other.write(data.subarray(at, at + 16384), last ? done : undefined);
      }
    });
    const ms = performance.now() - start;
    const drawn = kind === "own" ? window.bench.counted() : [0, 0];
    if (host) {
      other.dispose();
      host.remove();
    }
    return [ms, ...drawn];)JS");
    return Run{static_cast<double>(b.size) / (ms[0].get<double>() / 1000.0), 0, ms[1].get<int>(),
               ms[2].get<int>()};
}

// One kind of output: the path and the page's widget direct in turns, and the references.
void measure_kind(Bench& b, UiProbe& probe, const BenchWindow& win, const std::string& kind) {
    const fs::path file = b.dir / (kind + ".bin");
    std::ofstream(file, std::ios::binary) << bench_bytes(kind, b.size);

    const double raw = raw_pty_rate(file, b.size);
    const double decoded = decode_rate(b, win.label, kind);
    const double carried = through_app(b, win.label, file, b.size, true, false, nullptr).rate;

    // The widget's speed drifts by a third from run to run here (its renderer shares the
    // machine), so the path and the page's widget direct are run in turns, and each ratio
    // is taken within one turn.
    std::vector<double> bridged_runs, own_runs, ratios, starved_runs;
    std::string ui;
    std::string turns;
    for (int round = 0; round < b.rounds; ++round) {
        if (round == 0) probe.start();
        const double web0 = cpu_seconds(win.pid), app0 = cpu_seconds(::getpid());
        const double main0 = cpu_seconds(win.pid, win.pid);
        const Run path = through_app(b, win.label, file, b.size, false, true, nullptr);
        if (round == 0) ui = probe.stop();
        const double web1 = cpu_seconds(win.pid), app1 = cpu_seconds(::getpid());
        const double main1 = cpu_seconds(win.pid, win.pid);
        const long rss_path = rss_kib(win.pid);
        const Run own = direct_rate(b, win.label, kind, "own");
        const double web2 = cpu_seconds(win.pid);
        const double main2 = cpu_seconds(win.pid, win.pid);
        const long rss_direct = rss_kib(win.pid);
        const double megabytes = static_cast<double>(b.size) / 1e6;
        char text[384];
        std::snprintf(text, sizeof text,
                      "  %-6s turn %d: path %.2f, direct %.2f MB/s; frames %d and %d, new glyphs "
                      "%d and %d; web process CPU per MB: path %.3f s, direct %.3f s (its page "
                      "thread %.3f and %.3f s; app %.3f s); RSS after path %ld MiB, after "
                      "direct %ld MiB\n",
                      kind.c_str(), round + 1, mb(path.rate), mb(own.rate), path.frames, own.frames,
                      path.glyphs, own.glyphs, (web1 - web0) / megabytes, (web2 - web1) / megabytes,
                      (main1 - main0) / megabytes, (main2 - main1) / megabytes,
                      (app1 - app0) / megabytes, rss_path >> 10, rss_direct >> 10);
        turns += text;
        bridged_runs.push_back(path.rate);
        starved_runs.push_back(path.waited);
        own_runs.push_back(own.rate);
        ratios.push_back(path.rate / own.rate);
    }
    const double bridged = median(bridged_runs);
    const double own = median(own_runs);
    const double starved = median(starved_runs);
    const double direct = direct_rate(b, win.label, kind, "plain").rate;
    const double direct_webgl = direct_rate(b, win.label, kind, "webgl").rate;

    std::printf("  %-6s raw pseudo-terminal read: %8.1f MB/s\n", kind.c_str(), mb(raw));
    std::printf("  %-6s page's decoding alone:   %8.1f MB/s  (JSON parse and base64)\n",
                kind.c_str(), mb(decoded));
    std::printf("  %-6s the bridge alone:         %8.1f MB/s  (pty -> page, nothing drawn)\n",
                kind.c_str(), mb(carried));
    std::printf("  %-6s page widget direct:       %8.1f MB/s  (the widget's own speed)\n",
                kind.c_str(), mb(own));
    std::printf("  %-6s xterm.js direct:          %8.1f MB/s\n", kind.c_str(), mb(direct));
    std::printf("  %-6s xterm.js direct, WebGL:   %8.1f MB/s\n", kind.c_str(), mb(direct_webgl));
    std::printf(
        "  %-6s pty -> page widget:       %8.1f MB/s  (%.2f of the page widget direct, %.2f of "
        "direct, %.2f of direct with WebGL, %.3f of raw; the widget waited %.0f %% of the "
        "time)\n",
        kind.c_str(), mb(bridged), median(ratios), bridged / direct, bridged / direct_webgl,
        bridged / raw, starved * 100);
    if (b.rounds > 1) {
        std::string each;
        for (double r : ratios) {
            char text[16];
            std::snprintf(text, sizeof text, "%s%.2f", each.empty() ? "" : ", ", r);
            each += text;
        }
        std::printf("  %-6s of the page widget direct, by turn (%d, median above): %s\n",
                    kind.c_str(), b.rounds, each.c_str());
    }
    std::printf("  %-6s UI thread while flooding: %s\n", kind.c_str(), ui.c_str());
    std::printf("%s", turns.c_str());
    fs::remove(file);
}

void measure_flood(Bench& b, UiProbe& probe, const BenchWindow& win) {
    // A flood four times the size of a run: the web process's peak beside its size idle
    // (the full scrollback, as just measured), and the UI thread's lateness meanwhile.
    {
        const std::size_t flood = b.size * 4;
        const fs::path file = b.dir / "flood.bin";
        std::ofstream(file, std::ios::binary) << bench_bytes("text", flood);
        const long idle = win.kib();
        long peak = idle;
        probe.start();
        through_app(b, win.label, file, flood, false, false,
                    [&] { peak = std::max(peak, win.kib()); });
        const std::string ui = probe.stop();
        std::printf("  flood of %zu MB: web process idle %ld KiB, peak %ld KiB (+%ld KiB)\n",
                    flood >> 20, idle, peak, peak - idle);
        std::printf("  flood UI thread:           %s\n", ui.c_str());
        fs::remove(file);
    }
}

void measure_echo(Bench& b, const std::string& w) {
    // Key press to echo: a raw-mode cat sends every key straight back.
    b.go("stty raw -echo; exec cat");
    b.wait_until([] { return false; }, std::chrono::seconds(1));
    const json echo = b.eval(w, R"JS(
      const area = document.querySelector(".xterm-helper-textarea");
      const x = window.bench;
      const times = [];
      for (let i = 0; i < 50; i++) {
        x.active = true; x.echo = true; x.seen = ""; x.target = 1e18;
        const t0 = performance.now();
        area.dispatchEvent(new InputEvent("input", { data: "k", inputType: "insertText", bubbles: true }));
        while (!x.seen.includes("k")) await new Promise((r) => setTimeout(r, 0));
        times.push(performance.now() - t0);
      }
      x.active = false; x.echo = false;
      times.sort((a, b) => a - b);
      return [times[25], times[49]];)JS");
    std::printf("  key press to echo: median %.2f ms, max %.2f ms (50 keys)\n",
                echo[0].get<double>(), echo[1].get<double>());
}

void run_bench(Bench& b) {
    UiProbe probe(*b.app);
    std::printf("terminal output path, %zu MB per run\n", b.size >> 20);
    measure_idle_ui(b, probe);
    const BenchWindow win = open_bench_window(b);
    const long app_before = rss_kib(::getpid());
    const long web_before = win.kib();
    for (const std::string kind : {"random", "text"}) measure_kind(b, probe, win, kind);
    std::printf(
        "  memory, window before output:   app %ld KiB, its web process %ld KiB (the main "
        "window's %ld KiB)\n",
        app_before, web_before, win.main_kib());
    std::printf("  memory, full scrollback (10000): app %ld KiB, its web process %ld KiB\n",
                rss_kib(::getpid()), win.kib());

    measure_flood(b, probe, win);
    measure_echo(b, win.label);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
    char tmpl[] = "/tmp/vorn-bench-terminal-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    Bench b;
    b.dir = tmpl;
    b.size = megabytes << 20;
    b.rounds = static_cast<int>(std::clamp(rounds, 1L, 50L));
    for (const char* sub : {"home", "bin", "cache", "data", "config", "run"})
        fs::create_directories(b.dir / sub);
    fs::permissions(b.dir / "run", fs::perms::owner_all);
    ::setenv("HOME", (b.dir / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (b.dir / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (b.dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (b.dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (b.dir / "run").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("PATH", ((b.dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    // The session's `ssh`: waits for the bench to say what to run, then runs it.
    const fs::path ssh = b.dir / "bin" / "ssh";
    std::ofstream(ssh) << "#!/bin/sh\nwhile [ ! -e '" << (b.dir / "go").string()
                       << "' ]; do sleep 0.02; done\ncmd=$(cat '" << (b.dir / "go").string()
                       << "')\nrm -f '" << (b.dir / "go").string() << "'\neval \"$cmd\"\n";
    fs::permissions(ssh, fs::perms(0755));

    auto* app = new shell::App(vorn::app::app_context(vorn::app::app_assets()));
    shell::CommandTable table;
    vorn::app::add_page_commands(table);
    app->set_commands(std::move(table));
    app->manage(std::make_shared<vorn::pty::Sessions>());
    app->on_window_event(vorn::app::window_event_handler);
    b.app = app;
    app->on_setup([&](shell::App& a) -> vorn::core::Status {
        run_bench(b);
        a.exit(0);
        return {};
    });
    char name[] = "vorn_bench_terminal";
    char* args[] = {name, nullptr};
    auto code = app->run(1, args);
    std::error_code ec;
    fs::remove_all(b.dir, ec);
    std::fflush(stdout);
    _exit(code ? *code : 1);
}
