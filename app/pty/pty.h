#pragma once
// The pseudo-terminal of one built-in terminal session: the child program runs on its child
// side; we keep the controlling side to read the output, type the input and resize.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "result.h"

namespace vorn::pty {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// The size a terminal is given: at least one row and one column, at most `largest` of each.
constexpr PtySize usable_size(PtySize size, std::uint16_t largest = UINT16_MAX) {
    const auto side = [largest](std::uint16_t n) {
        return n < 1 ? std::uint16_t{1} : (n > largest ? largest : n);
    };
    return {side(size.rows), side(size.cols)};
}

// The controlling side as the session table keeps it: resizing, and while it is held, the
// pseudo-terminal stays open.
class PtyMaster {
  public:
    virtual ~PtyMaster() = default;
    virtual core::Status resize(PtySize size) = 0;
};

// The input stream: what the page types. Neither call waits for the child: the bytes join the
// session's input queue, which the session's own thread hands to the terminal as it takes them.
class PtyWriter {
  public:
    virtual ~PtyWriter() = default;
    virtual core::Status write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual core::Status flush() = 0;
};

inline constexpr std::string_view input_refused_text =
    "the terminal is not taking input; try again";
inline constexpr std::string_view closed_text = "this terminal has closed";

// Input waiting for the terminal to take it, at most `limit` bytes. A child that never reads
// can hold up only its own queue; once the child has ended, what waits is dropped.
class InputQueue {
  public:
    static constexpr std::size_t limit = 1024 * 1024;

    // All of `bytes` or nothing: input_refused_text when they do not fit, closed_text
    // once the child has ended.
    core::Status push(std::span<const std::uint8_t> bytes);
    // Offers what waits to `take`, which returns how much of it the terminal took.
    void drain(const std::function<std::size_t(std::span<const std::uint8_t>)>& take);
    bool empty() const;
    // The child has ended: drops what waits and refuses more.
    void close();

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::size_t taken_ = 0;  // the front of bytes_ that the terminal already has
    bool closed_ = false;
};

// The input stream of every platform: what is typed joins the session's queue, and `wake`
// tells the session's own thread. `queue` keeps whatever holds it alive.
class QueuedWriter final : public PtyWriter {
  public:
    QueuedWriter(std::shared_ptr<InputQueue> queue, std::function<void()> wake)
        : queue_(std::move(queue)), wake_(std::move(wake)) {}
    core::Status write_all(std::span<const std::uint8_t> bytes) override;
    // The session's thread writes as soon as the terminal takes input: nothing to wait for.
    core::Status flush() override { return {}; }

  private:
    std::shared_ptr<InputQueue> queue_;
    std::function<void()> wake_;
};

// Output sent to the page that the page has not yet acknowledged as drawn. The reader stops
// while more than `limit` is outstanding and reads on once acknowledgements bring it below
// half of that, so a flood can never pile up in the page.
class OutputCredit {
  public:
    static constexpr std::size_t limit = 1024 * 1024;

    // `wake` tells a stopped reader to look again; it may be called on any thread.
    explicit OutputCredit(std::function<void()> wake) : wake_(std::move(wake)) {}
    void sent(std::size_t bytes);
    // False from the moment more than `limit` is outstanding until it falls below half.
    bool may_read();
    // The page has drawn `bytes` more; more than was sent counts as all of it.
    void acknowledged(std::uint64_t bytes);
    bool stopped() const;

  private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::uint64_t outstanding_ = 0;
    bool stopped_ = false;
};

// Ends the child; fails when it has already ended.
class PtyKiller {
  public:
    virtual ~PtyKiller() = default;
    virtual core::Status kill() = 0;
};

// Where the session's two threads deliver: output chunks in read order, then the exit code
// (none when waiting for the child failed). Both are called on the session's own threads;
// `bytes` answers false when nobody receives them any more (the page is gone).
struct PtyOutput {
    std::function<bool(std::span<const std::uint8_t>)> bytes;
    std::function<void(std::optional<std::uint32_t>)> exit;
};

struct SessionParts {
    std::unique_ptr<PtyMaster> master;
    std::unique_ptr<PtyWriter> writer;
    std::unique_ptr<PtyKiller> killer;
    std::shared_ptr<OutputCredit> credit;
    // Set once the child has ended, before its exit message goes out; none: it counts as
    // running.
    std::shared_ptr<const std::atomic<bool>> ended;
};

struct PtyCommand {
    // Looked up on the child's own PATH unless it names a folder (on Windows there only,
    // with ".exe" added to a name without an extension).
    std::string program;
    std::vector<std::string> args;
    // NAME=value entries the child's environment gets, after the base environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;  // UTF-8; empty: ours
};

// Output reads are at most this long, so each chunk fits one channel message.
inline constexpr std::size_t read_chunk = shell::channel_chunk_limit;

// Opens a pseudo-terminal of `size` (0 counts as 1), starts `command` on it and the reader
// and exit threads that feed `output`. Errors: the facility's text, or
// "cannot start {program}: {error}".
core::Result<SessionParts> spawn_pty(const PtyCommand& command, PtySize size, PtyOutput output);

}  // namespace vorn::pty
