// Terminal sessions on a real pseudo console under wine, with a child built here. Wine's
// console passes no output on and cannot resize, so what is seen here is the start, the exit
// codes, the hang-up and the order of a session's end; output, input and a resize that works
// need Windows itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app_child.h"
#include "child_env.h"
#include "host.h"
#include "session_end.h"
#include "sessions.h"
#include "temp_dir.h"
#include "win_error.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Things that happen on the session's threads, in the order they happened.
class Log {
  public:
    void add(std::string what) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(what));
        }
        cv_.notify_all();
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

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// The page's side of a session's channel.
class Page : public shell::detail::ChannelSink {
  public:
    explicit Page(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool send_bytes(std::uint32_t, std::span<const std::uint8_t> bytes) override {
        log_->add("bytes " + std::to_string(bytes.size()));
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

TEST(PtyWin, ResizeAndInputWhileTheChildRuns) {
    ChildOnPath on_path;
    TempDir marks;
    auto log = std::make_shared<Log>();
    auto parts = open_session("app_child", {"hang", marks.path().string()}, log);
    ASSERT_TRUE(parts) << parts.error().text();
    const HungChild hung(hung_child(marks.path(), 20s));
    ASSERT_TRUE(hung);
    EXPECT_TRUE(parts->writer->write_all(std::vector<std::uint8_t>{'l', 's', '\r'}).ok());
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
    ASSERT_TRUE(parts->killer->kill().ok());
    EXPECT_FALSE(log->wait_for("{", 20s).empty());
}

}  // namespace
}  // namespace vorn::test
