// Sessions on real pseudo-terminals: real children (sh, and an `ssh` stand-in first on PATH),
// their output as the page's channel receives it.
#include "sessions.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "standins.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::test {

namespace {

using namespace std::chrono_literals;
using pty::Sessions;

// The page's side of a channel: every message in arrival order.
class Recorder : public shell::detail::ChannelSink {
  public:
    struct Message {
        bool json = false;
        std::string data;
    };
    bool send_bytes(std::uint32_t, std::span<const std::uint8_t> bytes) override {
        push({false, std::string(bytes.begin(), bytes.end())});
        return true;
    }
    bool send_json(std::uint32_t, const shell::Json& message) override {
        push({true, message.dump()});
        return true;
    }
    // Waits for the exit message; its text, or "" on timeout.
    std::string wait_exit(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return !messages_.empty() && messages_.back().json; });
        return !messages_.empty() && messages_.back().json ? messages_.back().data : "";
    }
    bool wait_output(const std::string& needle, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit,
                            [&] { return output_locked().find(needle) != std::string::npos; });
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_locked();
    }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    shell::Channel channel(const std::shared_ptr<Recorder>& self) {
        return shell::Channel(self, 1);
    }

  private:
    void push(Message m) {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(m));
        }
        cv_.notify_all();
    }
    std::string output_locked() const {
        std::string all;
        for (const auto& m : messages_)
            if (!m.json) all += m.data;
        return all;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Message> messages_;
};

struct Opened {
    std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
    std::uint32_t id = 0;
};

Opened open_sh(Sessions& sessions, const std::string& script,
               const std::string& label = "terminal-1", std::uint16_t cols = 80,
               std::uint16_t rows = 24) {
    Opened o;
    auto parts = pty::spawn_session("sh", {"-c", script}, cols, rows, o.page->channel(o.page));
    EXPECT_TRUE(parts.ok()) << parts.error().text();
    if (parts) o.id = sessions.insert_session(label, std::move(*parts));
    return o;
}

// The process id a child printed as "PID:<n>;".
pid_t printed_pid(Recorder& page) {
    EXPECT_TRUE(page.wait_output(";"));
    const std::string out = page.output();
    const auto at = out.find("PID:");
    if (at == std::string::npos) return -1;
    return static_cast<pid_t>(std::stol(out.substr(at + 4)));
}

bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::size_t entries_of(const std::string& dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Processes whose parent is this test process (zombies included).
std::size_t own_children() {
    std::size_t n = 0;
    const std::string me = std::to_string(::getpid());
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream status(std::string("/proc/") + e->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) {
                    if (line.substr(line.find_first_not_of(" \t", 5)) == me) ++n;
                    break;
                }
        }
        ::closedir(d);
    }
    return n;
}

TEST(PtySessions, OutputArrivesWholeInOrderInBoundedChunksThenTheExit) {
    TempDir dir;
    std::string bytes(300000, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    write_text(dir / "data", bytes);
    Sessions sessions;
    // Raw mode, so the terminal passes the bytes as they are.
    Opened o = open_sh(sessions, "stty raw -echo; cat '" + (dir / "data").string() + "'; exit 3");
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":3})");
    std::this_thread::sleep_for(200ms);  // nothing may follow the exit message
    const auto messages = o.page->messages();
    ASSERT_FALSE(messages.empty());
    std::string all;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        ASSERT_FALSE(messages[i].json) << i;
        EXPECT_GE(messages[i].data.size(), 1u);
        EXPECT_LE(messages[i].data.size(), 16384u);
        all += messages[i].data;
    }
    EXPECT_TRUE(messages.back().json);
    EXPECT_EQ(all.size(), bytes.size());
    EXPECT_TRUE(all == bytes);
}

TEST(PtySessions, ExitCodesIncludingDeathBySignal) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"exit 0", R"({"exit":0})"},
        {"exit 42", R"({"exit":42})"},
        {"kill -TERM $$", R"({"exit":143})"},
        {"kill -KILL $$", R"({"exit":137})"},
    };
    Sessions sessions;
    for (const auto& c : cases) {
        Opened o = open_sh(sessions, std::string("echo hi; ") + c.script);
        EXPECT_EQ(o.page->wait_exit(), c.message) << c.script;
        EXPECT_NE(o.page->output().find("hi"), std::string::npos) << c.script;
    }
}

TEST(PtySessions, ExitComesSoonWhenAGrandchildKeepsTheTerminal) {
    Sessions sessions;
    const auto start = std::chrono::steady_clock::now();
    Opened o = open_sh(sessions, "sleep 5 & exit 0");
    EXPECT_EQ(o.page->wait_exit(4s), R"({"exit":0})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    sessions.close(o.id);
}

TEST(PtySessions, CloseWhileOutputStreamsEndsTheChild) {
    Sessions sessions;
    Opened o = open_sh(sessions, "printf 'PID:%s;' $$; exec yes");
    const pid_t pid = printed_pid(*o.page);
    ASSERT_TRUE(o.page->wait_output("y\r\ny\r\n"));
    sessions.close(o.id);
    EXPECT_TRUE(process_gone(pid, 5s));
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":129})");  // the hang-up
    EXPECT_EQ(sessions.write(o.id, "x").error().text(), "this terminal has closed");
    EXPECT_EQ(sessions.resize(o.id, 10, 10).error().text(), "this terminal has closed");
    sessions.close(o.id);  // a second close does nothing
}

TEST(PtySessions, AChildIgnoringTheHangUpIsStillEnded) {
    Sessions sessions;
    Opened o = open_sh(sessions, "trap '' HUP; printf 'PID:%s;' $$; while :; do sleep 0.1; done");
    const pid_t pid = printed_pid(*o.page);
    sessions.close(o.id);
    EXPECT_TRUE(process_gone(pid, 8s));
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":137})");
}

TEST(PtySessions, InputAndSizeReachTheChild) {
    Sessions sessions;
    // Each line typed answers with the terminal's size.
    Opened o =
        open_sh(sessions, "while read l; do echo \"got:$l\"; stty size; done", "terminal-1", 0, 0);
    ASSERT_TRUE(sessions.write(o.id, "one\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:one\r\n1 1\r\n"));
    ASSERT_TRUE(sessions.resize(o.id, 132, 40).ok());
    ASSERT_TRUE(sessions.write(o.id, "two\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:two\r\n40 132\r\n"));
    ASSERT_TRUE(sessions.resize(o.id, 0, 0).ok());
    ASSERT_TRUE(sessions.write(o.id, "three\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:three\r\n1 1\r\n")) << o.page->output();
    sessions.close(o.id);
}

TEST(PtySessions, AWindowsSessionsCloseByExactLabel) {
    Sessions sessions;
    Opened one = open_sh(sessions, "cat", "terminal-1");
    Opened ten = open_sh(sessions, "cat", "terminal-10");
    sessions.close_window_sessions("terminal-1");
    EXPECT_FALSE(one.page->wait_exit().empty());
    EXPECT_EQ(sessions.write(one.id, "a").error().text(), "this terminal has closed");
    ASSERT_TRUE(sessions.write(ten.id, "still here\n").ok());
    EXPECT_TRUE(ten.page->wait_output("still here"));
    EXPECT_EQ(sessions.size(), 1u);
    sessions.close_window_sessions("terminal-10");
    EXPECT_EQ(sessions.size(), 0u);
}

TEST(PtySessions, AHundredSessionsLeaveNothingBehind) {
    const std::size_t fds = entries_of("/proc/self/fd");
    const std::size_t threads = entries_of("/proc/self/task");
    {
        Sessions sessions;
        std::vector<Opened> opened;
        for (int i = 0; i < 100; ++i)
            opened.push_back(
                open_sh(sessions, i % 2 ? "cat" : "sleep 60", "terminal-" + std::to_string(i % 3)));
        EXPECT_EQ(sessions.size(), 100u);
        for (int i = 0; i < 3; ++i) sessions.close_window_sessions("terminal-" + std::to_string(i));
        EXPECT_EQ(sessions.size(), 0u);
        for (auto& o : opened) EXPECT_FALSE(o.page->wait_exit().empty());
    }
    // The threads end right after their last message.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end &&
           (entries_of("/proc/self/task") > threads || entries_of("/proc/self/fd") > fds ||
            own_children() > 0))
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(entries_of("/proc/self/task"), threads);
    EXPECT_LE(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(own_children(), 0u);
}

TEST(PtySessions, TheChildHoldsOnlyItsOwnTerminal) {
    Sessions sessions;
    Opened first = open_sh(sessions, "cat");
    Opened o = open_sh(sessions, "for f in /proc/$$/fd/*; do readlink $f; done; printf ';'");
    EXPECT_TRUE(o.page->wait_output(";"));
    const std::string out = o.page->output();
    const std::string listing = out.substr(0, out.find(';'));
    std::size_t lines = 0;
    for (const std::string& line : core::lines(listing)) {
        if (line.empty()) continue;
        ++lines;
        EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 3u) << listing;
    sessions.close(first.id);
}

class ThrowingWriter : public pty::PtyWriter {
  public:
    core::Status write_all(std::span<const std::uint8_t>) override {
        throw std::runtime_error("the writer broke");
    }
    core::Status flush() override { return {}; }
};

TEST(PtySessions, AFailureInsideTheLockBreaksTheTableForGood) {
    Sessions sessions;
    Opened o = open_sh(sessions, "cat");
    auto parts = pty::spawn_session("cat", {}, 80, 24, o.page->channel(o.page));
    ASSERT_TRUE(parts.ok());
    parts->writer = std::make_unique<ThrowingWriter>();
    const std::uint32_t broken = sessions.insert_session("terminal-2", std::move(*parts));
    EXPECT_EQ(sessions.write(broken, "x").error().text(), "the writer broke");
    EXPECT_EQ(sessions.write(o.id, "x").error().text(),
              "poisoned lock: another task failed inside");
    EXPECT_EQ(sessions.resize(o.id, 1, 1).error().text(),
              "poisoned lock: another task failed inside");
    sessions.close(o.id);  // does nothing
    EXPECT_EQ(sessions.size(), 2u);
    Opened late = open_sh(sessions, "cat");
    EXPECT_EQ(late.id, broken + 1);
    EXPECT_FALSE(late.page->wait_exit().empty());  // dropped at once: its terminal hung up
    EXPECT_EQ(sessions.size(), 2u);
}

// term_open runs `ssh` from PATH: here a stand-in that shows what it got.
class TermOpen : public ::testing::Test {
  protected:
    TermOpen() : standins_({}), home_env_("HOME", home_.path().c_str()) {
        standins_.add_script(
            "ssh",
            "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" \"$TERM\" \"$COLORTERM\" \"$(pwd)\"\n"
            "printf ';'\n");
    }
    std::pair<std::shared_ptr<Recorder>, core::Result<std::uint32_t>> open(
        const std::optional<std::string>& project) {
        auto page = std::make_shared<Recorder>();
        auto id = pty::term_open(sessions_, "terminal-1", page->channel(page), 80, 24, project);
        return {page, id};
    }
    TempDir home_;
    Standins standins_;
    ScopedEnv home_env_;
    Sessions sessions_;
};

TEST_F(TermOpen, PlainLoginAndProjectShellArguments) {
    auto [plain, id1] = open(std::nullopt);
    ASSERT_TRUE(id1.ok()) << id1.error().text();
    EXPECT_EQ(*id1, 1u);
    EXPECT_EQ(plain->wait_exit(), R"({"exit":0})");
    EXPECT_EQ(
        plain->output(),
        "5|-o|ServerAliveInterval=15|-o|ServerAliveCountMax=3|vorn|xterm-256color|truecolor|" +
            home_.path().string() + "|;");

    auto [project, id2] = open("my.app");
    ASSERT_TRUE(id2.ok());
    EXPECT_EQ(*id2, 2u);
    project->wait_exit();
    EXPECT_EQ(project->output(),
              "7|-o|ServerAliveInterval=15|-o|ServerAliveCountMax=3|-t|vorn|"
              "cd ~/Code/my.app || exit 1; if test -e ~/.config/vorn/no-persistent-session -o -e "
              "~/.config/vorn/no-tmux; then exec $SHELL -l; fi; exec tmux new-session -A -s my_app "
              "-c ~/Code/my.app|xterm-256color|truecolor|" +
                  home_.path().string() + "|;");
    sessions_.close(*id1);
    auto [third, id3] = open(std::nullopt);
    EXPECT_EQ(*id3, 3u);  // ids are never reused
}

TEST_F(TermOpen, RefusedProjectNamesStartNothingAndTakeNoId) {
    for (const char* name : {"", ".x", "-x", "_x", "a/b", "a b", "\xc3\xa9t\xc3\xa9"}) {
        auto [page, id] = open(std::string(name));
        ASSERT_FALSE(id.ok()) << name;
        EXPECT_EQ(id.error().text(), "`" + std::string(name) + "` is not a project folder");
    }
    EXPECT_EQ(sessions_.size(), 0u);
    auto [page, id] = open(std::nullopt);
    EXPECT_EQ(*id, 1u);
}

TEST_F(TermOpen, AMissingSshTakesNoId) {
    ScopedEnv path("PATH", "/nonexistent");
    auto [page, id] = open(std::nullopt);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text(), "cannot start ssh: No such file or directory (os error 2)");
    ScopedEnv back("PATH", (standins_.bin().string() + ":/usr/bin:/bin").c_str());
    auto [page2, id2] = open(std::nullopt);
    EXPECT_EQ(*id2, 1u);
}

}  // namespace

}  // namespace vorn::test
