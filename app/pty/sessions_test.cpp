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
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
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
    // One delivery from the session. json tells the exit message, kept as its JSON text, from raw
    // output bytes, so a test can check both the contents and where the exit stands among them.
    struct Message {
        bool json = false;
        std::string data;
    };
    // Answers true as a page that is there would. What a sink answers decides whether
    // SessionEnd::forward counts the chunk against the page, and the tests on acknowledgement need
    // it counted.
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
        // Only the last message is looked at. Output that followed the exit would hide it here,
        // and the caller would get "" after the time limit instead of the exit text.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return !messages_.empty() && messages_.back().json; });
        return !messages_.empty() && messages_.back().json ? messages_.back().data : "";
    }
    // Searches the joined output rather than single messages, so text that the reader happened to
    // split over two chunks is still found.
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
    // The channel shares ownership of the recorder, so a session's threads can still deliver their
    // last messages after a test has let go of its own pointer.
    shell::Channel channel(const std::shared_ptr<Recorder>& self) {
        return shell::Channel(self, 1);
    }

  private:
    // The notification comes after unlocking, so a woken waiter does not run straight into a mutex
    // that is still held.
    void push(Message m) {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(m));
        }
        cv_.notify_all();
    }
    // The caller must hold mutex_. The function cannot lock it itself, since wait_output calls it
    // from inside a wait and std::mutex is not recursive.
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

// What a test needs to talk to one session: the commands take the label together with the id, and
// the page holds what came back. Each Opened makes its own recorder unless one is assigned.
struct Opened {
    std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
    std::string label;
    std::uint32_t id = 0;
};

// Goes through insert_session and not Sessions::open, so neither the one-session-a-window rule nor
// the limit of 32 applies, which lets a test put several sessions in one window. If the spawn
// fails, id stays 0; ids start at 1, so later commands find no session.
Opened open_sh(Sessions& sessions, const std::string& script,
               const std::string& label = "terminal-1", std::uint16_t cols = 80,
               std::uint16_t rows = 24) {
    Opened o;
    o.label = label;
    auto parts = pty::spawn_session("sh", {"-c", script}, cols, rows, o.page->channel(o.page));
    EXPECT_TRUE(parts.ok()) << parts.error().text();
    if (parts) o.id = sessions.insert_session(label, std::move(*parts));
    return o;
}

// The process id a child printed as "PID:<n>;".
pid_t printed_pid(Recorder& page) {
    // Waiting for the ";" makes sure all the digits have arrived. For "PID:41;" the text after the
    // first four characters is "41;", and stol stops at the semicolon. Without a "PID:" the answer
    // is -1.
    EXPECT_TRUE(page.wait_output(";"));
    const std::string out = page.output();
    const auto at = out.find("PID:");
    if (at == std::string::npos) return -1;
    return static_cast<pid_t>(std::stol(out.substr(at + 4)));
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// ESRCH means that the child has ended and has been reaped as well.
bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Names starting with a dot are skipped, which leaves out "." and "..". Reading /proc/self/fd also
// counts the descriptor that opendir itself holds, but it is in each such count alike, so
// comparing two counts is fair. A folder that cannot be opened counts as 0.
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
    // Reads the parent's id from each numbered folder of /proc. A process that ends between the
    // listing and the open yields no lines and so is not counted.
    std::size_t n = 0;
    const std::string me = std::to_string(::getpid());
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream status(std::string("/proc/") + e->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) {
                    // The number stands after the five characters of "PPid:" and some white space:
                    // "PPid:", a tab and "41" gives "41". It is compared as text with our own id.
                    if (line.substr(line.find_first_not_of(" \t", 5)) == me) ++n;
                    break;
                }
        }
        ::closedir(d);
    }
    return n;
}

// Sends 300000 random bytes through one session. At 16384 bytes a message at most, that takes 19
// messages or more, so order and completeness are tested across many chunks. The fixed seed gives
// the same bytes on each run.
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
    // Runs up to the last message but one: all of these must be output and none empty, which
    // leaves the exit as the single JSON message at the end.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        ASSERT_FALSE(messages[i].json) << i;
        EXPECT_GE(messages[i].data.size(), 1u);
        EXPECT_LE(messages[i].data.size(), 16384u);
        all += messages[i].data;
    }
    EXPECT_TRUE(messages.back().json);
    EXPECT_EQ(all.size(), bytes.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes of binary data; the
    // size check above already tells a loss from a change.
    EXPECT_TRUE(all == bytes);
}

// A child that dies by a signal reports 128 plus the signal's number, as shells do: SIGTERM is 15
// and gives 143, SIGKILL is 9 and gives 137.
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
        // wait_exit has returned, so the output must already be complete: the child's "hi" may not
        // be lost even when the child kills itself right after printing it.
        EXPECT_NE(o.page->output().find("hi"), std::string::npos) << c.script;
    }
}

// The shell leaves a background sleep of 5 s behind and exits at once. The bound of 3 s lies well
// above the 500 ms of drain_wait and below those 5 s, so passing it shows that the exit did not
// wait for the sleep to run out.
TEST(PtySessions, ExitComesSoonWhenAGrandchildKeepsTheTerminal) {
    Sessions sessions;
    const auto start = std::chrono::steady_clock::now();
    Opened o = open_sh(sessions, "sleep 5 & exit 0");
    EXPECT_EQ(o.page->wait_exit(4s), R"({"exit":0})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    sessions.close(o.label, o.id);
}

// exec puts yes in the shell's place under the same process id, so the printed id is that of the
// process writing the endless output. The terminal turns each newline into a carriage return and a
// newline, hence the "y\r\n" waited for below.
TEST(PtySessions, CloseWhileOutputStreamsEndsTheChild) {
    Sessions sessions;
    Opened o = open_sh(sessions, "printf 'PID:%s;' $$; exec yes");
    const pid_t pid = printed_pid(*o.page);
    ASSERT_TRUE(o.page->wait_output("y\r\ny\r\n"));
    sessions.close(o.label, o.id);
    EXPECT_TRUE(process_gone(pid, 5s));
    // 129 is 128 plus 1, the number of SIGHUP. The message still arrives although the session has
    // left the table, because the channel is held by the session's output callbacks and not by the
    // table.
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":129})");  // the hang-up
    EXPECT_EQ(sessions.write(o.label, o.id, "x").error().text(), "this terminal has closed");
    EXPECT_EQ(sessions.resize(o.label, o.id, 10, 10).error().text(), "this terminal has closed");
    sessions.close(o.label, o.id);  // a second close does nothing
}

// The trap is set before the id is printed, so once printed_pid returns the shell surely ignores
// SIGHUP. Closing then has to go on to SIGKILL after the grace of 2 s, which gives 128 + 9 = 137;
// the limit of 8 s leaves room for that.
TEST(PtySessions, AChildIgnoringTheHangUpIsStillEnded) {
    Sessions sessions;
    Opened o = open_sh(sessions, "trap '' HUP; printf 'PID:%s;' $$; while :; do sleep 0.1; done");
    const pid_t pid = printed_pid(*o.page);
    sessions.close(o.label, o.id);
    EXPECT_TRUE(process_gone(pid, 8s));
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":137})");
}

// Covers both orders of the two numbers and the zero size. stty prints rows first, so resize(132,
// 40) shows as "40 132". A size of 0 by 0, at the start or later, reaches the child as 1 by 1.
TEST(PtySessions, InputAndSizeReachTheChild) {
    Sessions sessions;
    // Each line typed answers with the terminal's size.
    Opened o =
        open_sh(sessions, "while read l; do echo \"got:$l\"; stty size; done", "terminal-1", 0, 0);
    ASSERT_TRUE(sessions.write(o.label, o.id, "one\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:one\r\n1 1\r\n"));
    ASSERT_TRUE(sessions.resize(o.label, o.id, 132, 40).ok());
    ASSERT_TRUE(sessions.write(o.label, o.id, "two\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:two\r\n40 132\r\n"));
    ASSERT_TRUE(sessions.resize(o.label, o.id, 0, 0).ok());
    ASSERT_TRUE(sessions.write(o.label, o.id, "three\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:three\r\n1 1\r\n")) << o.page->output();
    sessions.close(o.label, o.id);
}

// "terminal-1" is a prefix of "terminal-10", so a comparison by prefix would close both sessions.
// The second one must still echo its input after the first window's sessions are gone.
TEST(PtySessions, AWindowsSessionsCloseByExactLabel) {
    Sessions sessions;
    Opened one = open_sh(sessions, "cat", "terminal-1");
    Opened ten = open_sh(sessions, "cat", "terminal-10");
    sessions.close_window_sessions("terminal-1");
    EXPECT_FALSE(one.page->wait_exit().empty());
    EXPECT_EQ(sessions.write(one.label, one.id, "a").error().text(), "this terminal has closed");
    ASSERT_TRUE(sessions.write(ten.label, ten.id, "still here\n").ok());
    EXPECT_TRUE(ten.page->wait_output("still here"));
    EXPECT_EQ(sessions.size(), 1u);
    sessions.close_window_sessions("terminal-10");
    EXPECT_EQ(sessions.size(), 0u);
}

// Compares this process's descriptors, threads and children before and after a hundred sessions.
// The session count passes live_limit because open_sh inserts without the check, and i % 3 spreads
// the sessions over three windows, 34, 33 and 33.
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
        // The exit text differs with how each child ended, so only its arrival is checked. Waiting
        // here also means that each session has sent its exit before the counting below begins.
        for (auto& o : opened) EXPECT_FALSE(o.page->wait_exit().empty());
    }
    // The threads end right after their last message.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The session threads are not joined by anything the test can call, so it polls until the
    // counts are back at the start values, for 10 s at most. The checks after the loop then report
    // which of the three did not return.
    while (std::chrono::steady_clock::now() < end &&
           (entries_of("/proc/self/task") > threads || entries_of("/proc/self/fd") > fds ||
            own_children() > 0))
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(entries_of("/proc/self/task"), threads);
    EXPECT_LE(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(own_children(), 0u);
}

// The first session is open when the second child starts, so a descriptor of its terminal passed
// on by mistake would show up in the second child's listing. Only standard input, output and error
// may be there, each on a /dev/pts terminal: three lines.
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
    sessions.close(first.label, first.id);
}

// Stands in for a failure while the table's lock is held. Sessions::write calls write_all first,
// so the exception leaves before flush is reached.
class ThrowingWriter : public pty::PtyWriter {
  public:
    core::Status write_all(std::span<const std::uint8_t>) override {
        throw std::runtime_error("the writer broke");
    }
    core::Status flush() override { return {}; }
};

// One session's failure must stop the whole table. The write that fails answers with the
// exception's own text; each write or resize after it, also on the healthy session, gets the fixed
// poisoned text.
TEST(PtySessions, AFailureInsideTheLockBreaksTheTableForGood) {
    Sessions sessions;
    Opened o = open_sh(sessions, "cat");
    auto parts = pty::spawn_session("cat", {}, 80, 24, o.page->channel(o.page));
    ASSERT_TRUE(parts.ok());
    parts->writer = std::make_unique<ThrowingWriter>();
    const std::uint32_t broken = sessions.insert_session("terminal-2", std::move(*parts));
    EXPECT_EQ(sessions.write("terminal-2", broken, "x").error().text(), "the writer broke");
    EXPECT_EQ(sessions.write(o.label, o.id, "x").error().text(),
              "poisoned lock: another task failed inside");
    EXPECT_EQ(sessions.resize(o.label, o.id, 1, 1).error().text(),
              "poisoned lock: another task failed inside");
    sessions.close(o.label, o.id);  // does nothing
    // size does not look at the poisoned flag. Still finding 2 here shows that the close above
    // returned before it removed anything.
    EXPECT_EQ(sessions.size(), 2u);
    Opened late = open_sh(sessions, "cat");
    // insert_session draws the id before it looks at the flag, so the number goes up although
    // nothing is stored under it.
    EXPECT_EQ(late.id, broken + 1);
    EXPECT_FALSE(late.page->wait_exit().empty());  // dropped at once: its terminal hung up
    EXPECT_EQ(sessions.size(), 2u);
}

// How long a session command may take on a busy machine: it must never wait for the child,
// which here waits a minute.
constexpr auto answer_bound = 2s;

// Gives back f's result together with the time it took, so one call can be checked both for its
// answer and for not having waited.
template <typename F>
auto timed(F f) {
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    return std::pair{std::move(result), std::chrono::steady_clock::now() - start};
}

// The children differ in how the terminal holds unread input: raw, by lines, by lines with one
// line read, and ending while input still waits. In each case a write must answer within 2 s,
// whether it is taken or refused.
TEST(PtySessions, InputNeverBlocksOnAChildThatDoesNotRead) {
    const struct {
        const char* name;
        const char* script;
        bool ends;  // ends on its own while input waits
    } children[] = {
        {"raw, never reads", "stty raw -echo; printf ready; exec sleep 60", false},
        {"canonical, never reads", "printf ready; exec sleep 60", false},
        {"canonical, reads one line and sleeps", "printf ready; read l; exec sleep 60", false},
        {"ends with input pending", "stty raw -echo; printf ready; sleep 1; exit 9", true},
    };
    // Exactly InputQueue::limit bytes, so the first write also tests the edge: an empty queue
    // takes the full limit, since push refuses only what goes beyond it.
    const std::string mebibyte(pty::InputQueue::limit, 'x');
    // With its newline a line has 4001 bytes, which stays under the 4096 that a Linux terminal
    // holds for one line.
    const std::string line = std::string(4000, 'y') + "\n";
    for (const auto& c : children) {
        SCOPED_TRACE(c.name);
        Sessions sessions;
        Opened o = open_sh(sessions, c.script);
        ASSERT_TRUE(o.page->wait_output("ready"));
        // A whole mebibyte is taken at once; then lines until the queue is full.
        auto [first, first_took] = timed([&] { return sessions.write(o.label, o.id, mebibyte); });
        EXPECT_TRUE(first.ok()) << first.error().text();
        EXPECT_LT(first_took, answer_bound);
        std::optional<std::string> refused;
        // A thousand lines are about 4 million bytes, nearly four times the queue's limit. With a
        // child that takes next to nothing, a refusal has to come before the loop runs out.
        for (int i = 0; i < 1000 && !refused; ++i) {
            auto [r, took] = timed([&] { return sessions.write(o.label, o.id, line); });
            EXPECT_LT(took, answer_bound);
            if (!r) refused = r.error().text();
        }
        EXPECT_EQ(refused, "the terminal is not taking input; try again");
        auto [resized, resize_took] =
            timed([&] { return sessions.resize(o.label, o.id, 100, 30); });
        EXPECT_TRUE(resized.ok());
        EXPECT_LT(resize_took, answer_bound);
        // The session is still in the table here, as nobody has closed it. The refusal therefore
        // comes from the session's own input, which is shut once the child has ended, and not from
        // a missing id.
        if (c.ends) {
            EXPECT_EQ(o.page->wait_exit(), R"({"exit":9})");
            // What waited went with the child; nothing more is taken.
            EXPECT_EQ(sessions.write(o.label, o.id, "late").error().text(),
                      "this terminal has closed");
        }
        const auto start = std::chrono::steady_clock::now();
        sessions.close(o.label, o.id);
        EXPECT_LT(std::chrono::steady_clock::now() - start, answer_bound);
        EXPECT_FALSE(o.page->wait_exit().empty());
    }
}

// Each command is tried with the right id and a wrong window. Those that answer must say "closed",
// just as for an id that does not exist, and close must leave the session in the table.
TEST(PtySessions, ASessionAnswersOnlyTheWindowThatOpenedIt) {
    Sessions sessions;
    Opened o = open_sh(sessions, "while read l; do echo \"got:$l\"; done", "terminal-1");
    const std::string other = "terminal-10";
    EXPECT_EQ(sessions.write(other, o.id, "other\n").error().text(), "this terminal has closed");
    EXPECT_EQ(sessions.resize(other, o.id, 10, 10).error().text(), "this terminal has closed");
    EXPECT_EQ(sessions.acknowledge(other, o.id, 1).error().text(), "this terminal has closed");
    sessions.close(other, o.id);
    sessions.close("main", o.id);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.window_sessions(other).empty());
    ASSERT_TRUE(sessions.write(o.label, o.id, "own\n").ok());
    EXPECT_TRUE(o.page->wait_output("got:own\r\n"));
    // A terminal echoes what is typed into it, so "other" would show in the output even if the
    // child had never read it. Its absence means that the write did not get as far as the
    // terminal.
    EXPECT_EQ(o.page->output().find("other"), std::string::npos);
    sessions.close(o.label, o.id);
    EXPECT_EQ(sessions.size(), 0u);
}

// The output as the page has it, acknowledged by hand.
std::size_t received(Recorder& page) {
    return page.output().size();
}

// Polls the size of the output instead of waiting on the recorder's condition, as the tests need a
// byte count and not a text. It answers false when the limit passes first.
bool wait_received(Recorder& page, std::size_t at_least, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received(page) < at_least) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Plays the page by hand against 8 MiB of output: no acknowledgement, then too little, then just
// enough, then a steady stream. The reader has to stop and resume at the exact bounds, and no byte
// may be lost on the way.
TEST(PtySessions, OutputWaitsForThePageAndNoneIsLost) {
    TempDir dir;
    constexpr std::size_t total = 8 * 1024 * 1024;
    std::string bytes(total, '\0');
    std::mt19937 random(11);
    for (char& c : bytes) c = static_cast<char>(random());
    write_text(dir / "data", bytes);
    Sessions sessions;
    Opened o = open_sh(sessions, "stty raw -echo; cat '" + (dir / "data").string() + "'; exit 4");
    constexpr std::size_t limit = pty::OutputCredit::limit;
    // Unacknowledged, the reader stops just past the limit: one chunk over at most.
    ASSERT_TRUE(wait_received(*o.page, limit));
    auto settled = [&] {
        std::size_t before = received(*o.page);
        // Five looks 40 ms apart must find the same size. A change sets i to 0, which the loop
        // raises to 1, so four more quiet looks, 160 ms, are needed after it.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(40ms);
            if (received(*o.page) != before) {
                before = received(*o.page);
                i = 0;
            }
        }
        return before;
    };
    const std::size_t stopped_at = settled();
    // may_read stops only above the limit, so exactly the limit is not enough. The last chunk was
    // read with at most the limit outstanding, so the total can pass it by one chunk and no more.
    EXPECT_GT(stopped_at, limit);
    EXPECT_LE(stopped_at, limit + pty::read_chunk);
    // Down to just above half: still stopped.
    ASSERT_TRUE(sessions.acknowledge(o.label, o.id, stopped_at - limit / 2).ok());
    // The acknowledgement left exactly half the limit outstanding, and reading resumes only below
    // half, so the size must not have moved.
    EXPECT_EQ(settled(), stopped_at);
    // Below half: it reads on, up to the limit again.
    ASSERT_TRUE(sessions.acknowledge(o.label, o.id, 1).ok());
    // Half the limit less one byte is outstanding now. The reader may go on until it is past the
    // limit again, which is more than another half, so this much arrives without a further
    // acknowledgement.
    ASSERT_TRUE(wait_received(*o.page, stopped_at + limit / 2));

    // Acknowledged as it comes, everything arrives, in order, the exit last; a long burst
    // comes in chunks of the full bound.
    std::size_t acked = stopped_at - limit / 2 + 1;
    while (o.page->messages().empty() || !o.page->messages().back().json) {
        // The size is read once in each round and used for both the check and the sum, so output
        // that arrives in between is acknowledged in the next round and not skipped.
        const std::size_t now = received(*o.page);
        if (now > acked) {
            ASSERT_TRUE(sessions.acknowledge(o.label, o.id, now - acked).ok());
        }
        acked = now;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":4})");
    const auto messages = o.page->messages();
    std::size_t full = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        ASSERT_FALSE(messages[i].json) << i;
        ASSERT_LE(messages[i].data.size(), pty::read_chunk) << i;
        if (messages[i].data.size() == pty::read_chunk) ++full;
    }
    // A long burst should mostly fill the read buffer. Half is a loose bound, which leaves room
    // for short reads where the reader stopped or the child was slow.
    EXPECT_GE(full, messages.size() / 2) << messages.size();
    EXPECT_TRUE(o.page->output() == bytes);
    sessions.close(o.label, o.id);
}

// The exit waits for the page however long it is behind, so the end of the output, where an
// error usually is, is never dropped.
TEST(PtySessions, TheExitWaitsForAPageThatIsBehind) {
    // Keeps the page behind on purpose, with the child's last words still unread in the terminal,
    // and checks that the exit is held back until an acknowledgement lets the reader fetch them.
    TempDir dir;
    // Just over the bound: the reader stops once it has all of it.
    std::string bytes(pty::OutputCredit::limit + 1, '\0');
    std::mt19937 random(5);
    for (char& c : bytes) c = static_cast<char>(random());
    write_text(dir / "data", bytes);
    Sessions sessions;
    // The last words come only once the reader has stopped, and wait in the terminal.
    Opened o = open_sh(sessions, "stty raw -echo; cat '" + (dir / "data").string() +
                                     "'; read go; printf 'the error at the end'; exit 6");
    ASSERT_TRUE(wait_received(*o.page, bytes.size()));
    // This newline answers the script's read, so the last words are printed only now. It also
    // shows that input still reaches the child while the reading of output is stopped.
    ASSERT_TRUE(sessions.write(o.label, o.id, "\n").ok());
    bytes += "the error at the end";
    // 1500 ms is three times drain_wait. If the time the page is behind counted, the exit would
    // have gone out after 500 ms and the last words would be lost.
    EXPECT_EQ(o.page->wait_exit(1500ms), "");  // nothing acknowledged: no exit yet
    EXPECT_LT(received(*o.page), bytes.size());
    // Acknowledges all that was received, which leaves nothing outstanding. The reader resumes,
    // fetches the last words and drains, and only then may the exit follow.
    ASSERT_TRUE(sessions.acknowledge(o.label, o.id, received(*o.page)).ok());
    EXPECT_EQ(o.page->wait_exit(), R"({"exit":6})");
    EXPECT_TRUE(o.page->output() == bytes) << o.page->output().size() << " of " << bytes.size();
    sessions.close(o.label, o.id);
}

// Works on the queue alone, without a terminal, where take plays a terminal that accepts up to n
// bytes at a time.
TEST(PtySessions, TheInputBoundCountsOnlyWhatStillWaits) {
    pty::InputQueue queue;
    const std::size_t limit = pty::InputQueue::limit;
    const std::vector<std::uint8_t> full(limit, 'x'), half(limit / 2, 'y'), one(1, 'z');
    auto take = [&](std::size_t n) {
        queue.drain([n](std::span<const std::uint8_t> b) { return std::min(n, b.size()); });
    };
    ASSERT_TRUE(queue.push(full).ok());
    EXPECT_EQ(queue.push(one).error().text(), "the terminal is not taking input; try again");
    take(limit / 2);  // the terminal took half: that much fits again, and no more
    // Half the limit waits and half is added, which makes exactly the limit. At least half of the
    // buffer was already taken, so this push also moves the waiting bytes to the front.
    EXPECT_TRUE(queue.push(half).ok());
    EXPECT_FALSE(queue.push(one).ok());
    take(limit / 4);
    // Only a quarter has been taken this time, too little for the move, so the buffer itself grows
    // to one and a quarter times the limit. The push must still pass, since the waiting bytes
    // alone are counted.
    EXPECT_TRUE(queue.push(std::vector<std::uint8_t>(limit / 4, 'w')).ok());
    EXPECT_FALSE(queue.push(one).ok());
    take(limit);
    EXPECT_TRUE(queue.empty());
    // After a drain to the end the whole limit is free again, with nothing left over from the
    // bytes that were taken before.
    EXPECT_TRUE(queue.push(full).ok());
}

// The page's count is not trusted to match ours. Taking 10 times the limit off limit + 1 without a
// bound would wrap the unsigned count round to a huge number, and the reader would stay stopped.
TEST(PtySessions, AnAcknowledgementOfMoreThanWasSentCountsAsAllOfIt) {
    int wakes = 0;
    pty::OutputCredit credit([&] { ++wakes; });
    const std::size_t limit = pty::OutputCredit::limit;
    credit.sent(limit + 1);
    EXPECT_FALSE(credit.may_read());
    credit.acknowledged(10 * limit);
    // One wake for the one change from stopped to running. The callback is what sets the reader
    // going again, so it must come exactly when the stop is lifted.
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(credit.may_read());
    // Nothing is left over from the excess: the bound is the same as before.
    credit.sent(limit);
    // Exactly the limit may be outstanding; the one byte sent next takes the count over it and
    // stops the reading.
    EXPECT_TRUE(credit.may_read());
    credit.sent(1);
    EXPECT_FALSE(credit.may_read());
    credit.acknowledged(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(credit.may_read());
}

// Two tools with the same name print different words, so the output tells which folder the program
// came from. APPDIR names the first folder's root, which makes its usr/bin the part of PATH that
// the child must not use.
TEST(PtySessions, TheProgramIsFoundOnTheChildsOwnPath) {
    // Inside an AppImage our PATH leads into the image first; the child's does not, and the
    // program it runs must be the one its own PATH gives.
    TempDir mount, system;
    for (const auto& [dir, text] :
         {std::pair{mount / "usr/bin", "bundled"}, std::pair{system.path(), "system"}}) {
        write_text(dir / "vorn-tool", std::string("#!/bin/sh\necho ") + text + "\n");
        // The files need the execute bit, or the search along PATH would pass over them.
        std::filesystem::permissions(dir / "vorn-tool", std::filesystem::perms(0755));
    }
    ScopedEnv appdir("APPDIR", mount.path().c_str());
    ScopedEnv path(
        "PATH",
        ((mount / "usr/bin").string() + ":" + system.path().string() + ":/usr/bin:/bin").c_str());
    auto page = std::make_shared<Recorder>();
    auto parts = pty::spawn_session("vorn-tool", {}, 80, 24, page->channel(page));
    ASSERT_TRUE(parts.ok()) << parts.error().text();
    EXPECT_EQ(page->wait_exit(), R"({"exit":0})");
    EXPECT_EQ(page->output(), "system\r\n");

    // The bundled tool is still there and still first on our own PATH. The start must fail all the
    // same, and the failure comes back as the result of the spawn, with the system's text for a
    // missing file.
    std::filesystem::remove(system / "vorn-tool");
    auto missing = pty::spawn_session("vorn-tool", {}, 80, 24, page->channel(page));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(),
              "cannot start vorn-tool: No such file or directory (os error 2)");
}

// term_open runs `ssh` from PATH: here a stand-in that shows what it got.
class TermOpen : public ::testing::Test {
  protected:
    TermOpen() : standins_({}), home_env_("HOME", home_.path().c_str()) {
        // printf repeats its format for each argument, so the script prints the argument count,
        // each argument, TERM, COLORTERM and the working folder, each followed by "|". The ";"
        // marks the end of the list.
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

// The first number printed is the argument count: four words of options and the host make 5. For a
// project, -t and the remote command are added, which makes 7, so the long command must arrive as
// a single argument.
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
    // Also needed for the third open below, which is refused as long as this session's child runs.
    project->wait_exit();
    EXPECT_EQ(project->output(),
              "7|-o|ServerAliveInterval=15|-o|ServerAliveCountMax=3|-t|vorn|"
              "cd ~/Code/my.app || exit 1; if test -e ~/.config/vorn/no-persistent-session -o -e "
              "~/.config/vorn/no-tmux; then exec $SHELL -l; fi; exec tmux new-session -A -s my_app "
              "-c ~/Code/my.app|xterm-256color|truecolor|" +
                  home_.path().string() + "|;");
    // Does nothing by now: the second open already dropped this window's ended session from the
    // table. The next id must go on to 3 even so.
    sessions_.close("terminal-1", *id1);
    auto [third, id3] = open(std::nullopt);
    EXPECT_EQ(*id3, 3u);  // ids are never reused
}

TEST_F(TermOpen, RefusedProjectNamesStartNothingAndTakeNoId) {
    // Refused are the empty name, names that start with a dot, dash or underscore, and names with
    // a slash, a space or letters outside ASCII. Each is turned down before Sessions::open is
    // called.
    for (const char* name : {"", ".x", "-x", "_x", "a/b", "a b", "\xc3\xa9t\xc3\xa9"}) {
        auto [page, id] = open(std::string(name));
        ASSERT_FALSE(id.ok()) << name;
        EXPECT_EQ(id.error().text(), "`" + std::string(name) + "` is not a project folder");
    }
    EXPECT_EQ(sessions_.size(), 0u);
    auto [page, id] = open(std::nullopt);
    // The first session that really starts gets 1, which shows that none of the refused names used
    // up a number.
    EXPECT_EQ(*id, 1u);
}

// Here the failure comes later than for a refused name: open has already noted the start and must
// take that note back, or the second attempt from the same window would be refused.
TEST_F(TermOpen, AMissingSshTakesNoId) {
    ScopedEnv path("PATH", "/nonexistent");
    auto [page, id] = open(std::nullopt);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text(), "cannot start ssh: No such file or directory (os error 2)");
    ScopedEnv back("PATH", (standins_.bin().string() + ":/usr/bin:/bin").c_str());
    auto [page2, id2] = open(std::nullopt);
    EXPECT_EQ(*id2, 1u);
}

// A login that stays until it reads a line, then ends with 3.
class SessionBounds : public TermOpen {
  protected:
    // Replaces the script that TermOpen installed. Its read keeps the child alive until a test
    // types a line, so the test decides which sessions are live and which have ended.
    SessionBounds() { standins_.add_script("ssh", "#!/bin/sh\nprintf 'up;'\nread line\nexit 3\n"); }
    static std::uint32_t live(Sessions& sessions, const std::string& window,
                              const std::shared_ptr<Recorder>& page) {
        // Uses term_open, so the bounds are checked here, unlike in open_sh. Waiting for "up;"
        // makes sure that the child is running before the next step relies on it.
        auto id = pty::term_open(sessions, window, page->channel(page), 80, 24, std::nullopt);
        EXPECT_TRUE(id.ok()) << window << ": " << id.error().text();
        EXPECT_TRUE(page->wait_output("up;")) << window;
        return id.ok() ? *id : 0;
    }
};

// Each row sets up a number of running sessions, may let the first one end, and then opens one
// more. The last row meets both bounds at once, and the window's own session is the reason given,
// as open checks that first.
TEST_F(SessionBounds, OneLiveSessionAWindowAndThirtyTwoInAll) {
    const std::string one_each = "this window already has a terminal session";
    const std::string too_many = "too many terminal sessions are open";
    const struct {
        const char* name;
        int live;          // windows terminal-0.. with a running session
        bool first_ended;  // terminal-0's session ended on its own (not closed)
        const char* window;
        std::string refused;  // "" when admitted
    } cases[] = {
        {"no session anywhere", 0, false, "terminal-0", ""},
        {"the window's session runs", 1, false, "terminal-0", one_each},
        {"the window's session ended: the reconnect", 1, true, "terminal-0", ""},
        {"another window's session runs", 1, false, "terminal-1", ""},
        {"31 run", 31, false, "terminal-99", ""},
        {"32 run", 32, false, "terminal-99", too_many},
        {"32, one of them ended", 32, true, "terminal-99", ""},
        {"32 run, one in this window", 32, false, "terminal-5", one_each},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sessions sessions;
        std::vector<std::pair<std::string, std::uint32_t>> opened;
        std::vector<std::shared_ptr<Recorder>> pages;
        for (int i = 0; i < c.live; ++i) {
            const std::string window = "terminal-" + std::to_string(i);
            pages.push_back(std::make_shared<Recorder>());
            opened.emplace_back(window, live(sessions, window, pages.back()));
        }
        if (c.first_ended) {
            // The newline answers the script's read, and it exits with 3. The session is not
            // closed, so it stays in the table as an ended one, which is what the reconnect case
            // needs.
            ASSERT_TRUE(sessions.write(opened[0].first, opened[0].second, "\n").ok());
            ASSERT_EQ(pages[0]->wait_exit(), R"({"exit":3})");
        }
        const std::size_t before = sessions.size();
        auto page = std::make_shared<Recorder>();
        auto id = pty::term_open(sessions, c.window, page->channel(page), 80, 24, std::nullopt);
        if (c.refused.empty()) {
            ASSERT_TRUE(id.ok()) << id.error().text();
            EXPECT_TRUE(page->wait_output("up;"));
            // The window's ended session made room and went from the table.
            const std::size_t gone = c.first_ended && c.window == std::string("terminal-0");
            // gone is 1 only when the opening window owned the ended session. With 32 in the table
            // and terminal-0's ended, terminal-99 is admitted and the table grows to 33, because
            // another window's ended session stays.
            EXPECT_EQ(sessions.size(), before + 1 - gone);
        } else {
            ASSERT_FALSE(id.ok());
            EXPECT_EQ(id.error().text(), c.refused);
            EXPECT_EQ(sessions.size(), before);  // nothing was started
        }
        for (const auto& [window, session] : opened) sessions.close_window_sessions(window);
        sessions.close_window_sessions(c.window);
        EXPECT_EQ(sessions.size(), 0u);
    }
}

// A session still starting counts as live: with one place left, two windows opening at once
// get one start between them, and the window whose start is under way is refused a second.
// A start that throws gives its place back.
TEST_F(SessionBounds, StartsUnderWayCountAsLiveSessions) {
    // Holds a start open in the middle, a state that real starts pass too fast to test. With 31
    // sessions running, whichever thread comes first takes the last place and the other must be
    // refused while that start is still waiting.
    const std::string one_each = "this window already has a terminal session";
    const std::string too_many = "too many terminal sessions are open";
    Sessions sessions;
    std::vector<std::shared_ptr<Recorder>> pages;
    for (int i = 0; i < 31; ++i) {
        pages.push_back(std::make_shared<Recorder>());
        live(sessions, "terminal-" + std::to_string(i), pages.back());
    }
    // Each start, once begun, waits until the test lets it go (or 20 s pass).
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> held;
    bool released = false;
    const std::string windows[2] = {"terminal-a", "terminal-b"};
    const std::shared_ptr<Recorder> opening[2] = {std::make_shared<Recorder>(),
                                                  std::make_shared<Recorder>()};
    // Guarded by mutex until the threads are joined. An empty entry means that this open has not
    // answered yet.
    std::optional<core::Result<std::uint32_t>> answers[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            auto answer = sessions.open(windows[i], [&]() -> core::Result<pty::SessionParts> {
                {
                    std::unique_lock lock(mutex);
                    held.push_back(i);
                    cv.notify_all();
                    // The wait is limited, so a failure elsewhere in the test cannot leave the
                    // thread hanging for good; after 20 s the start simply goes on.
                    cv.wait_for(lock, 20s, [&] { return released; });
                }
                return pty::spawn_session("ssh", {}, 80, 24, opening[i]->channel(opening[i]));
            });
            std::lock_guard lock(mutex);
            answers[i] = std::move(answer);
            cv.notify_all();
        });
    std::vector<int> started;  // the starts under way once both opens have got that far
    {
        std::unique_lock lock(mutex);
        // Each open ends up in one of two places: in held once its start has begun, or in answers
        // once it was refused. One of each makes 2. Two starts would also make 2, and the size
        // check below would catch that.
        cv.wait_for(lock, 10s, [&] { return held.size() + !!answers[0] + !!answers[1] == 2; });
        started = held;
        EXPECT_EQ(started.size(), 1u);
        for (const auto& answer : answers)
            if (answer) {
                EXPECT_FALSE(answer->ok());
                // The windows differ, so the reason must be the total: 31 running and 1 starting
                // make 32.
                EXPECT_EQ(answer->ok() ? "" : answer->error().text(), too_many);
            }
    }
    // Skipped if no single start was found, as started[0] would then not exist or not be the only
    // one.
    if (started.size() == 1) {
        bool spawned = false;
        // This start answers an error instead of a session, so even if it were wrongly called, it
        // would leave no child behind; spawned records the call.
        auto again = sessions.open(windows[started[0]], [&]() -> core::Result<pty::SessionParts> {
            spawned = true;
            return core::CoreError::message("started");
        });
        EXPECT_FALSE(spawned);
        EXPECT_EQ(again.ok() ? "" : again.error().text(), one_each);
    }
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // After the joins no other thread touches answers, so the code below reads them without the
    // mutex.
    for (auto& t : threads) t.join();
    std::size_t admitted = 0;
    for (int i = 0; i < 2; ++i)
        if (answers[i] && answers[i]->ok()) {
            ++admitted;
            EXPECT_TRUE(opening[i]->wait_output("up;"));
        }
    EXPECT_EQ(admitted, 1u);
    EXPECT_EQ(sessions.size(), 32u);
    for (int i = 0; i < 31; ++i) sessions.close_window_sessions("terminal-" + std::to_string(i));
    for (const auto& window : windows) sessions.close_window_sessions(window);
    EXPECT_EQ(sessions.size(), 0u);

    // A start that throws reaches the caller, and its window opens again.
    EXPECT_THROW(sessions.open(windows[0],
                               []() -> core::Result<pty::SessionParts> {
                                   // Thrown from inside the start, so open has to give back the
                                   // place it noted before it passes the exception on.
                                   throw std::runtime_error("no memory");
                               }),
                 std::runtime_error);
    auto page = std::make_shared<Recorder>();
    // The same window as the start that threw. Had its entry stayed among the starts, this would
    // be refused as a window that already has a session.
    auto id = pty::term_open(sessions, windows[0], page->channel(page), 80, 24, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error().text();
    sessions.close_window_sessions(windows[0]);
}

// A session starts in the home folder; on Windows that is the profile folder, whatever HOME
// says (some tools set it there), and the app's own folder when the profile folder is not set.
TEST(SessionFolder, HomeOrOnWindowsTheProfileFolderAlone) {
    using core::Os;
    // A null entry means that the variable is not set. On Linux an empty or missing HOME gives ""
    // although USERPROFILE is set, and on Windows HOME is passed over in the same way. The row
    // with a letter outside ASCII expects its UTF-8 bytes unchanged; the space after them also
    // ends the hex escape, which would otherwise take in the D.
    const struct {
        const char* home;
        const char* profile;
        Os os;
        std::string folder;
    } cases[] = {
        {"/home/zoe", "C:\\Users\\Zoe", Os::Linux, "/home/zoe"},
        {"/home/zoe", nullptr, Os::Linux, "/home/zoe"},
        {nullptr, "C:\\Users\\Zoe", Os::Linux, ""},
        {"", "C:\\Users\\Zoe", Os::Linux, ""},
        {"C:\\Users\\Zoe\\home", "C:\\Users\\Zo\xC3\xAB D", Os::Windows, "C:\\Users\\Zo\xC3\xAB D"},
        {nullptr, "C:\\Users\\Zoe", Os::Windows, "C:\\Users\\Zoe"},
        {"C:\\Users\\Zoe\\home", nullptr, Os::Windows, ""},
        {"C:\\Users\\Zoe\\home", "", Os::Windows, ""},
    };
    for (const auto& c : cases) {
        // A null pointer must not reach std::string, so an unset variable is named in words.
        SCOPED_TRACE(std::string(c.home ? c.home : "unset") + ", " +
                     (c.profile ? c.profile : "unset"));
        ScopedEnv home("HOME", c.home), profile("USERPROFILE", c.profile);
        EXPECT_EQ(pty::session_folder(c.os), c.folder);
    }
}

}  // namespace

}  // namespace vorn::test
