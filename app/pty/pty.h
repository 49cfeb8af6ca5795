#pragma once
// The pseudo-terminal of one built-in terminal session: the child program runs on its child
// side; we keep the controlling side to read the output, type the input and resize.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace vorn::pty {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// The controlling side as the session table keeps it: resizing, and while it is held, the
// pseudo-terminal stays open.
class PtyMaster {
  public:
    virtual ~PtyMaster() = default;
    virtual core::Status resize(PtySize size) = 0;
};

// The input stream: what the page types.
class PtyWriter {
  public:
    virtual ~PtyWriter() = default;
    virtual core::Status write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual core::Status flush() = 0;
};

// Ends the child; fails when it has already ended.
class PtyKiller {
  public:
    virtual ~PtyKiller() = default;
    virtual core::Status kill() = 0;
};

// Where the session's two threads deliver: output chunks in read order, then the exit code
// (none when waiting for the child failed). Both are called on the session's own threads.
struct PtyOutput {
    std::function<void(std::span<const std::uint8_t>)> bytes;
    std::function<void(std::optional<std::uint32_t>)> exit;
};

struct SessionParts {
    std::unique_ptr<PtyMaster> master;
    std::unique_ptr<PtyWriter> writer;
    std::unique_ptr<PtyKiller> killer;
};

struct PtyCommand {
    std::string program;  // looked up on PATH unless it holds a '/'
    std::vector<std::string> args;
    // NAME=value entries the child's environment gets, after the base environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;  // empty: ours
};

// Output reads are at most this long, so each chunk fits one channel message.
inline constexpr std::size_t read_chunk = 16384;

// Opens a pseudo-terminal of `size` (0 counts as 1), starts `command` on it and the reader
// and exit threads that feed `output`. Errors: the facility's text, or
// "cannot start {program}: {error}".
core::Result<SessionParts> spawn_pty(const PtyCommand& command, PtySize size, PtyOutput output);

// The exit code a wait status gives: the code itself, or 128+N for death by signal N.
std::uint32_t exit_code_of(int wait_status);

}  // namespace vorn::pty
