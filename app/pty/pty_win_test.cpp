// Terminal sessions on a real pseudo console under wine, with a child built here: the start,
// the exit codes, the hang-up and the order of a session's end, the bytes both ways, the
// session's folder and job, and what a session leaves behind. Wine's console cannot resize,
// and it gives a child on it no standard handles (the child opens the console by name then,
// and says so): a resize that works and the console's own handles need Windows itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>

#include "app_child.h"
#include "child_env.h"
#include "host.h"
#include "path_text.h"
#include "session_end.h"
#include "sessions.h"
#include "temp_dir.h"
#include "win_error.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Things that happen on the session's threads, in the order they happened, and the output.
class Log {
  public:
    void add(std::string what) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(what));
        }
        cv_.notify_all();
    }
    void output(std::span<const std::uint8_t> bytes) {
        std::function<void(std::size_t)> acknowledge;
        {
            std::lock_guard lock(mutex_);
            output_.append(bytes.begin(), bytes.end());
            entries_.push_back("bytes " + std::to_string(bytes.size()));
            acknowledge = acknowledge_;
        }
        cv_.notify_all();
        if (acknowledge) acknowledge(bytes.size());
    }
    // From now on every chunk is acknowledged as it arrives, as a page that draws does.
    void acknowledge_with(std::function<void(std::size_t)> acknowledge) {
        std::lock_guard lock(mutex_);
        acknowledge_ = std::move(acknowledge);
    }
    // Waits until an entry starts with `prefix`; all entries so far.
    std::vector<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] {
            for (const auto& e : entries_)
                if (e.rfind(prefix, 0) == 0) return true;
            return false;
        });
        return entries_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // Waits until `done` holds for the output so far, which it returns.
    std::string wait_output(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return done(output_); });
        return output_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
    std::string output_;
    std::function<void(std::size_t)> acknowledge_;
};

// The page's side of a session's channel.
class Page : public shell::detail::ChannelSink {
  public:
    explicit Page(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool send_bytes(std::uint32_t, std::span<const std::uint8_t> bytes) override {
        log_->output(bytes);
        return true;
    }
    bool send_json(std::uint32_t, const shell::Json& message) override {
        log_->add(message.dump());
        return true;
    }

  private:
    std::shared_ptr<Log> log_;
};

// Logs when the last holder lets go: the reader's hold on its output callback.
struct LetGo {
    std::shared_ptr<Log> log;
    ~LetGo() { log->add("output ended"); }
};

// The child's folder first on PATH, where the sessions look for programs.
struct ChildOnPath {
    ScopedEnv path{"PATH",
                   (app_child_dir().string() + ";" + core::env_value("PATH").value_or("")).c_str()};
};

core::Result<pty::SessionParts> open_session(const std::string& program, const core::Args& args,
                                             const std::shared_ptr<Log>& log) {
    return pty::spawn_session(program, args, 80, 24,
                              shell::Channel(std::make_shared<Page>(log), 1));
}

TEST(PtyWin, ExitCodesArriveUnsignedAsTheLastMessage) {
    ChildOnPath on_path;
    for (const char* code : {"0", "7", "3000000000", "4294967295"}) {
        auto log = std::make_shared<Log>();
        auto parts = open_session("app_child", {"exit", code}, log);
        ASSERT_TRUE(parts) << parts.error().text();
        const auto got = log->wait_for("{", 20s);
        ASSERT_FALSE(got.empty()) << code;
        EXPECT_EQ(got.back(), std::string("{\"exit\":") + code + "}");
        EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                [](const std::string& e) { return e.front() == '{'; }),
                  1);
        EXPECT_TRUE(*parts->ended) << code;
        // Once the child has ended, nothing more is typed or hung up.
        const auto typed = parts->writer->write_all(std::vector<std::uint8_t>{'x'});
        ASSERT_FALSE(typed.ok()) << code;
        EXPECT_EQ(typed.error().text(), pty::closed_text);
        EXPECT_FALSE(parts->killer->kill().ok());
        EXPECT_TRUE(parts->master->resize({30, 100}).ok());
    }
}

TEST(PtyWin, OnlyPathFindsTheProgram) {
    // A copy of the child beside the test program and in the current folder, where Windows'
    // own search would look first, but not on PATH.
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path beside = fs::path(self).parent_path() / "vorn-pty-probe.exe";
    const fs::path here = fs::current_path() / "vorn-pty-probe.exe";
    struct Copies {
        std::vector<fs::path> paths;
        ~Copies() {
            for (const auto& p : paths) ::DeleteFileW(p.c_str());
        }
    } copies{{beside, here}};
    for (const auto& copy : copies.paths)
        ASSERT_TRUE(::CopyFileW(app_child().c_str(), copy.c_str(), FALSE));
    const std::string not_found = core::windows_error(ERROR_FILE_NOT_FOUND).text();
    const struct {
        const char* program;
        bool on_path;
        std::string error;
    } cases[] = {
        {"vorn-no-such-program", true, "cannot start vorn-no-such-program: " + not_found},
        {"vorn-pty-probe", false, "cannot start vorn-pty-probe: " + not_found},
        {"app_child.exe", true, ""},
        {"app_child", true, ""},
    };
    for (const auto& c : cases) {
        std::optional<ChildOnPath> on_path;
        if (c.on_path) on_path.emplace();
        auto log = std::make_shared<Log>();
        auto parts = open_session(c.program, {"exit", "3"}, log);
        if (c.error.empty()) {
            ASSERT_TRUE(parts) << c.program << ": " << parts.error().text();
            EXPECT_EQ(log->wait_for("{", 20s).back(), "{\"exit\":3}") << c.program;
        } else {
            ASSERT_FALSE(parts) << c.program;
            EXPECT_EQ(parts.error().text(), c.error);
        }
    }
}

TEST(PtyWin, TheExitMessageFollowsTheEndOfTheOutputHoweverTheChildEnds) {
    ChildOnPath on_path;
    enum class End { Itself, Killed, Dropped };
    for (End how : {End::Itself, End::Killed, End::Dropped}) {
        TempDir marks;
        auto log = std::make_shared<Log>();
        pty::PtyOutput output;
        output.bytes = [log, let_go = std::make_shared<LetGo>(LetGo{log})](
                           std::span<const std::uint8_t> bytes) {
            log->add("bytes " + std::to_string(bytes.size()));
            return true;
        };
        output.exit = [log](std::optional<std::uint32_t> code) {
            log->add("exit " + (code ? std::to_string(*code) : "none"));
        };
        const core::Args args = how == End::Itself ? core::Args{"exit", "7"}
                                                   : core::Args{"hang", marks.path().string()};
        auto opened = pty::spawn_pty({"app_child", args, {}, ""}, {24, 80}, std::move(output));
        ASSERT_TRUE(opened) << opened.error().text();
        std::optional<pty::SessionParts> parts(std::move(*opened));
        std::optional<HungChild> hung;
        Clock::time_point asked = Clock::now();
        if (how != End::Itself) {
            // A child that ignores the hang-up (under wine every child outlives the close).
            hung.emplace(hung_child(marks.path(), 20s));
            ASSERT_TRUE(*hung);
            asked = Clock::now();
            if (how == End::Killed) {
                ASSERT_TRUE(parts->killer->kill().ok());
            }
            // As term_close does after the kill; dropped alone, the session hangs up too.
            parts.reset();
        }
        const auto got = log->wait_for("exit", 20s);
        const auto took = Clock::now() - asked;
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], "output ended");
        if (how == End::Itself) {
            EXPECT_EQ(got.back(), "exit 7");
        } else {
            EXPECT_EQ(got.back().rfind("exit ", 0), 0u);
            EXPECT_NE(got.back(), "exit none");
            // Ended at the grace's end at the latest, with room for a loaded machine.
            EXPECT_LT(took, pty::hangup_grace + 3s);
            EXPECT_TRUE(process_ended(hung->pid(), 0ms));
        }
    }
}

// Waits for the session's exit message: the last entry, or none within the limit.
std::optional<std::string> exit_message(Log& log) {
    const auto got = log.wait_for("{", 60s);
    if (got.empty() || got.back().front() != '{') return std::nullopt;
    return got.back();
}

core::Status type(const pty::SessionParts& parts, std::string_view text) {
    return parts.writer->write_all(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Wine gives a child on a pseudo console no standard handles, where Windows gives it the
// console's: the child opens the console by name then. Said in the output of every test that
// moves bytes, so a run under wine never passes for what only Windows shows.
void note_wine_streams() {
    if (under_wine())
        std::printf(
            "note: under wine a child on the pseudo console gets no standard handles; app_child "
            "opens CONIN$ and CONOUT$ itself, so only Windows shows the console's own handles\n");
}

TEST(PtyWin, TheChildsStandardStreamsAreTheConsoleNeverOurs) {
    ChildOnPath on_path;
    note_wine_streams();
    TempDir t;
    auto log = std::make_shared<Log>();
    auto parts = open_session("app_child", {"streams", (t / "streams").string()}, log);
    ASSERT_TRUE(parts) << parts.error().text();
    ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
    // Ours are pipes (ctest's): one of them in the child would read "other".
    EXPECT_EQ(read_text(t / "streams"),
              under_wine() ? "none none none" : "console console console");
}

// What is typed reaches the child whole and in order, however it is cut: the console takes
// input in pieces, and the queue hands them on.
TEST(PtyWin, InputReachesTheChildWhole) {
    ChildOnPath on_path;
    note_wine_streams();
    const auto line = [](std::size_t n) {
        std::string bytes(n - 1, 'x');
        return bytes + '\r';
    };
    const struct {
        const char* name;
        std::vector<std::string> writes;
    } cases[] = {
        // Each its own write, as typing gives them.
        {"rows of 3 bytes", std::vector<std::string>(200, "ab\r")},
        {"64 KiB", {line(64 * 1024)}},
        {"64 KiB + 1", {line(64 * 1024 + 1)}},
        {"300 KiB", {line(300 * 1024)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        auto log = std::make_shared<Log>();
        auto parts = open_session("app_child", {"count", (t / "count").string()}, log);
        ASSERT_TRUE(parts) << parts.error().text();
        std::size_t typed = 0;
        for (const std::string& w : c.writes) {
            ASSERT_TRUE(type(*parts, w).ok());
            typed += w.size();
        }
        ASSERT_TRUE(type(*parts, "end\r").ok());
        ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
        EXPECT_EQ(read_text(t / "count"), std::to_string(typed));
    }
}

// The text of the child's output as a terminal shows it: the console's control sequences and
// line breaks left out.
std::string shown_text(std::string_view output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == ']') {
            while (i < output.size() && output[i] != '\a') ++i;
        } else if (c != '\r' && c != '\n') {
            text += c;
        }
    }
    return text;
}

TEST(PtyWin, OutputReachesThePageWhole) {
    ChildOnPath on_path;
    note_wine_streams();
    for (const std::size_t n : {std::size_t{3}, std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1},
                                std::size_t{300 * 1024}}) {
        SCOPED_TRACE(n);
        auto log = std::make_shared<Log>();
        auto parts = open_session("app_child", {"print", std::to_string(n)}, log);
        ASSERT_TRUE(parts) << parts.error().text();
        ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
        std::string printed(n, '\0');
        for (std::size_t i = 0; i < n; ++i) printed[i] = static_cast<char>('a' + i % 26);
        const std::string shown = shown_text(log->output());
        EXPECT_EQ(shown.size(), n);
        EXPECT_TRUE(shown == printed) << "the output differs from what the child printed";
    }
}

// A page that acknowledges nothing gets at most the credit and the chunk that crossed it;
// once it acknowledges, output flows again.
TEST(PtyWin, OutputWaitsForThePagesAcknowledgements) {
    ChildOnPath on_path;
    note_wine_streams();
    auto log = std::make_shared<Log>();
    auto parts =
        open_session("app_child", {"print", std::to_string(4 * pty::OutputCredit::limit)}, log);
    ASSERT_TRUE(parts) << parts.error().text();
    const std::size_t bound = pty::OutputCredit::limit + pty::read_chunk;
    const auto credit = parts->credit;
    const std::string before = log->wait_output(
        [&](const std::string& out) { return credit->stopped() || out.size() > bound; }, 60s);
    EXPECT_TRUE(credit->stopped());
    EXPECT_GT(before.size(), pty::OutputCredit::limit);
    EXPECT_LE(before.size(), bound);
    // Nothing more while nothing is acknowledged: a reader that went on would cross the bound.
    EXPECT_LE(
        log->wait_output([&](const std::string& out) { return out.size() > bound; }, 1s).size(),
        bound);
    credit->acknowledged(before.size());
    EXPECT_GT(
        log->wait_output([&](const std::string& out) { return out.size() > bound; }, 60s).size(),
        bound);
    // The session ends once the page has drawn what the console still had to give.
    log->acknowledge_with([credit](std::size_t n) { credit->acknowledged(n); });
    credit->acknowledged(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(parts->killer->kill().ok());
    EXPECT_TRUE(exit_message(*log).has_value());
}

// Windows paths of the app live under the user's profile folder: a session starts there,
// whatever HOME says (some tools set it), and in the app's own folder when there is none.
TEST(PtyWin, ASessionStartsInTheProfileFolder) {
    ChildOnPath on_path;
    TempDir t;
    const fs::path profile =
        t.path() / core::path_from_utf8("Zo\xC3\xAB D\xC3\xB6\xC3\xA9 \xE2\x9C\x93");
    const fs::path home = t / "home";
    fs::create_directories(profile);
    fs::create_directories(home);
    const std::string ours = core::utf8_from_path(fs::current_path());
    const std::string profile_text = core::utf8_from_path(profile);
    const std::string home_text = core::utf8_from_path(home);
    const struct {
        const char* name;
        const char* home;
        const char* profile;
        std::string folder;
    } cases[] = {
        {"both set", home_text.c_str(), profile_text.c_str(), profile_text},
        {"the profile alone", nullptr, profile_text.c_str(), profile_text},
        {"HOME alone", home_text.c_str(), nullptr, ours},
        {"an empty profile", home_text.c_str(), "", ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv home_env("HOME", c.home), profile_env("USERPROFILE", c.profile);
        const fs::path file = t / "cwd";
        auto log = std::make_shared<Log>();
        auto parts = open_session("app_child", {"cwd", core::utf8_from_path(file)}, log);
        ASSERT_TRUE(parts) << parts.error().text();
        ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
        EXPECT_EQ(read_text(file), c.folder);
        fs::remove(file);
    }
}

// What the session's program started outside the console (a helper, a program with a window
// of its own) ends with the session: it was started inside the session's job.
TEST(PtyWin, WhatTheChildStartedEndsWithTheSession) {
    ChildOnPath on_path;
    TempDir marks;
    auto log = std::make_shared<Log>();
    auto parts = open_session("app_child", {"detach", marks.path().string()}, log);
    ASSERT_TRUE(parts) << parts.error().text();
    const HungChild grandchild(hung_child(marks.path(), 20s));
    ASSERT_TRUE(grandchild);
    ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
    EXPECT_TRUE(process_ended(grandchild.pid(), 10s));
}

// Sessions come and go for as long as the app runs: once one has ended, nothing of it stays
// open (its process and thread, its pipes, events and job).
TEST(PtyWin, NoHandleStaysOpenOnceASessionHasEnded) {
    ChildOnPath on_path;
    const auto session = [] {
        auto log = std::make_shared<Log>();
        auto parts = open_session("app_child", {"exit", "0"}, log);
        ASSERT_TRUE(parts) << parts.error().text();
        ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
    };
    const auto handles = [] {
        DWORD n = 0;
        if (::GetProcessHandleCount(::GetCurrentProcess(), &n) && n > 0) return n;
        // Wine answers 0 there: its handles are counted one value at a time.
        for (std::uintptr_t value = 4; value < (1u << 14); value += 4) {
            DWORD flags = 0;
            if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
        }
        return n;
    };
    // What the first session makes once for all (the console's own parts) is not counted.
    session();
    const DWORD before = handles();
    constexpr int sessions = 20;
    for (int i = 0; i < sessions; ++i) session();
    // A session's last threads end a moment after its exit message.
    DWORD after = handles();
    for (const auto deadline = Clock::now() + 5s;
         after >= before + sessions / 2 && Clock::now() < deadline; after = handles())
        ::Sleep(10);
    EXPECT_LT(after, before + sessions / 2) << before << " handles before, " << after << " after";
}

TEST(PtyWin, ResizeAndInputWhileTheChildRuns) {
    ChildOnPath on_path;
    note_wine_streams();
    TempDir t;
    auto log = std::make_shared<Log>();
    auto parts = open_session("app_child", {"count", (t / "count").string()}, log);
    ASSERT_TRUE(parts) << parts.error().text();
    EXPECT_TRUE(type(*parts, "ls\r").ok());
    EXPECT_TRUE(parts->writer->flush().ok());
    for (const pty::PtySize size : {pty::PtySize{30, 100}, pty::PtySize{0, 0}}) {
        const auto resized = parts->master->resize(size);
        if (under_wine()) {
            ASSERT_FALSE(resized.ok());
            EXPECT_EQ(resized.error().text(), "Not implemented. (os error 2147500033)");
        } else {
            EXPECT_TRUE(resized.ok()) << resized.error().text();
        }
    }
    // A resize takes nothing of what was typed.
    EXPECT_TRUE(type(*parts, "end\r").ok());
    ASSERT_EQ(exit_message(*log), "{\"exit\":0}");
    EXPECT_EQ(read_text(t / "count"), "3");
}

}  // namespace
}  // namespace vorn::test
