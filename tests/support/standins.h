#pragma once
// Puts chosen stand-in programs first on PATH for the scope of a test and reads back the
// calls they logged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vorn::test {

struct LoggedCall {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> input;  // none when standard input was the null device
};

// The logs carry raw bytes as Latin-1 code points (in UTF-8); this turns them back into bytes.
std::string bytes_from_latin1(const std::string& utf8);
// The calls a stand-in logged to `log`, in order; none when the file is missing.
std::vector<LoggedCall> read_logged_calls(const std::filesystem::path& log);

class Standins {
  public:
    // Links each named stand-in from tests/standins into a folder put first on PATH.
    explicit Standins(const std::vector<std::string>& names);
    ~Standins();

    const std::filesystem::path& bin() const { return bin_; }
    const std::filesystem::path& state() const { return state_; }
    const std::filesystem::path& log() const { return log_; }
    // Sets a behaviour switch read by the stand-ins (a file in the state folder).
    void set(const std::string& name, const std::string& value) const;
    // Adds a stand-in written by the test itself (a script body).
    void add_script(const std::string& name, const std::string& body) const;
    // Links a stand-in kept beside the test (a program in its testdata folder) as `name`.
    void add_file(const std::string& name, const std::filesystem::path& program) const;
    std::vector<LoggedCall> calls() const;
    std::vector<LoggedCall> calls_of(const std::string& program) const;
    // The environment entries a child started outside this process needs to see them.
    std::vector<std::string> environment() const;

  private:
    TempDir dir_;
    std::filesystem::path bin_, state_, log_;
    std::unique_ptr<ScopedEnv> path_, log_env_, state_env_;
};

}  // namespace vorn::test
