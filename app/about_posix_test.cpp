/*
 * Runs small shell scripts in place of the vorn command to check what version line comes back, and
 * how soon. The first test calls command_version directly with a short limit; the second goes
 * through about() and steers which program it picks by changing HOME and PATH.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "about_update.h"
#include "folders.h"
#include "install_cli.h"
#include "path_text.h"
#include "settings.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

}  // namespace

TEST(About, TheCommandsVersionLineOrNull) {
    TempDir dir;
    // The last script's line does arrive, but closing the output does not end the run: the process
    // still sleeps at 500 ms, so the answer is nullopt.
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> cli;
    } cases[] = {
        {"prints its version", "[ \"$1\" = --version ] && echo 'vorn 1.4.4 (laptop)'\n",
         "vorn 1.4.4 (laptop)"},
        {"prints nothing", "exit 0\n", ""},
        {"fails", "echo 'vorn 1.4.4 (laptop)'; exit 3\n", std::nullopt},
        {"hangs", "exec sleep 30\n", std::nullopt},
        {"closes its output and lingers", "echo 'vorn 1.0.0 (laptop)'; exec >&-; exec sleep 30\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = script(dir / c.name, c.body);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(app::command_version(p.string(), std::chrono::milliseconds(500)), c.cli)
            << c.name;
        // Killed at the limit, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
    // A program that cannot be started gives the same nullopt as one that fails.
    EXPECT_EQ(app::command_version((dir / "missing").string(), std::chrono::seconds(5)),
              std::nullopt);
}

TEST(About, RunsTheInstalledCommandOrVornFromPath) {
    TempDir dir;
    ScopedEnv home("HOME", core::utf8_from_path(dir.path()).c_str());
    // HOME is set but holds no command yet: the reply is null, as PATH is tried only when there is
    // no home folder.
    auto reply = app::about();
    EXPECT_EQ(reply["version"], settings::version);
    EXPECT_TRUE(reply["cli"].is_null());

    script(app::installed_cli_path(dir.path()), "echo '  vorn 1.4.4 (laptop)'\n");
    reply = app::about();
    EXPECT_EQ(reply.dump(), std::string("{\"version\":\"") + settings::version +
                                "\",\"cli\":\"vorn 1.4.4 (laptop)\"}");

    ScopedEnv no_home("HOME", nullptr);
    script(dir / "path/vorn", "echo 'vorn 1.0.0 (laptop)'\n");
    // PATH can shrink to this one folder because the script names /bin/sh in full and echo is
    // built into the shell.
    ScopedEnv path("PATH", core::utf8_from_path(dir / "path").c_str());
    EXPECT_EQ(app::about()["cli"], "vorn 1.0.0 (laptop)");
}

}  // namespace vorn::test
