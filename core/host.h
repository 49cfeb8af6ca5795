#pragma once
// The one door from the core to the machine: starting programs, resolving host names and
// mapping system paths all go through HostSystem, so tests can script and record them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace vorn::core {

enum class Os : std::uint8_t { MacOs = 0, Linux = 1, Windows = 2 };
enum class Elevation : std::uint8_t { Sudo = 0, Osascript = 1, Pkexec = 2, PowerShell = 3 };

struct CommandOutput {
    std::string stdout_text;  // the child's whole standard output, lossily decoded UTF-8
    std::string stderr_text;  // the child's whole standard error, lossily decoded UTF-8
    bool success = false;     // exit status 0
    int exit_code = -1;       // the exit status; 128+N for death by signal N
};

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

using Args = std::vector<std::string>;

class HostSystem {
public:
    virtual ~HostSystem() = default;
    // Runs the program to its end, both output streams captured. A program that cannot be
    // found is a failed run whose standard error is "{program}: not found", not an error.
    // With input, standard input is a pipe fed those bytes (also when empty); without, the
    // null device.
    virtual Result<CommandOutput> run_output(const std::string& program, const Args& args,
                                             const std::optional<std::string>& input) = 0;
    // As run_output, for a program that may never end (a clipboard owner that does not
    // answer): one still running after `limit` is killed with its process group, and the run
    // fails with `late` as its error's text. Hosts whose programs cannot hang run it as
    // run_output.
    virtual Result<CommandOutput> run_output_within(const std::string& program, const Args& args,
                                                    const std::optional<std::string>& input,
                                                    std::chrono::milliseconds limit,
                                                    const std::string& late);
    // Runs the program with the caller's standard streams; every start failure is an error.
    virtual Result<bool> run_status(const std::string& program, const Args& args) = 0;
    // Starts the program with the caller's standard streams and does not wait for it (its
    // end is still collected, so no zombie stays); every start failure is an error.
    virtual Status start_detached(const std::string& program, const Args& args);
    virtual std::string root() = 0;
    virtual void sleep(Duration d) = 0;
    // The host's addresses as texts; empty when the lookup fails.
    virtual std::vector<std::string> resolve_host(const std::string& name) = 0;
    // Where an absolute system path lies under root().
    virtual std::string system_path(const std::string& path) = 0;
};

// The system's own error for a program that is nowhere to be found, for a caller that reports
// a run that never started in the system's words.
CoreError program_not_found();

// Strips every leading '/' and joins the rest to "/".
std::string join_system_path(const std::string& root, const std::string& path);

}  // namespace vorn::core
