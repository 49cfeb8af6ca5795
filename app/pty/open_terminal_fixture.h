#pragma once
// The fixture of the terminal-opening tests, portable and POSIX: a HOME and a PATH of test
// folders, the programs "installed" there, the choice files, and the starts FakeHost records.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "path_text.h"
#include "temp_dir.h"
#include "terminal_commands.h"

namespace vorn::test {

class OpenTerminal : public ::testing::Test {
  protected:
    OpenTerminal()
        : home_env_("HOME", core::utf8_from_path(home_.path()).c_str()),
          path_env_("PATH", core::utf8_from_path(home_ / "bin").c_str()) {}
    void install(const std::string& program) { write_text(home_ / "bin" / program, ""); }
    void choose(const std::string& file, const std::string& id) {
        write_text(home_ / ".config/vorn" / file, id);
    }
    pty::WindowOpener opener() {
        return [this](const std::optional<std::string>& project) -> core::Status {
            windows_.push_back(project.value_or("(none)"));
            return {};
        };
    }
    std::string started() const {
        if (host_.calls().empty()) return "";
        const Call& c = host_.calls().back();
        std::string out = std::filesystem::path(c.program).filename().string();
        for (const auto& a : c.args) out += " " + a;
        return out;
    }
    TempDir home_;
    ScopedEnv home_env_, path_env_;
    FakeHost host_;
    std::vector<std::string> windows_;
};

}  // namespace vorn::test
