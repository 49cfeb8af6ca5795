#pragma once
// Running the built `vorn` command as a user would, and checking all that it answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "system_host.h"

namespace vorn::test {

inline core::CommandOutput run_command(const std::filesystem::path& program, const core::Args& args,
                                       const std::optional<std::string>& input = std::nullopt) {
    core::SystemHost host;
    auto r = host.run_output(program.string(), args, input);
    EXPECT_TRUE(r.ok());
    return r ? *r : core::CommandOutput{};
}

// Exit status and both streams, exact; a failure names the arguments.
inline void expect_command(const std::filesystem::path& program, const core::Args& args, int status,
                           const std::string& out, const std::string& err) {
    const auto r = run_command(program, args);
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    EXPECT_EQ(r.exit_code, status) << "vorn" << shown;
    EXPECT_EQ(r.stdout_text, out) << "vorn" << shown;
    EXPECT_EQ(r.stderr_text, err) << "vorn" << shown;
}

// The command line parser's text for a refused command line.
inline std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\nUsage: " + usage +
           "\n\nRun with --help for more information.\n";
}

}  // namespace vorn::test
