/*
 * Keeps the app's sign-in token in the system's keychain through its command-line tool, on macOS
 * and Linux, and in an owner-only file when that fails or the system is another. Lookup asks in
 * the same order, and clearing empties both places. The tools' calls share one service and account
 * name, so an item that was stored can be found and removed again.
 */
#include "app_token.h"

#include <cerrno>
#include <system_error>

#include "fs_util.h"
#include "settings.h"
#include "text.h"

namespace vorn::core {
namespace {

constexpr const char* account = "app-token";

fs::path token_file(const fs::path& config_dir) {
    return config_dir / "app-token";
}

// The attributes must be the same for store, lookup and clear, as secret-tool finds an item by
// them.
Args secret_tool_args(const char* verb) {
    return {verb, "service", settings::service_host, "account", account};
}

// What comes back from a keychain or file may be damaged or foreign, so it counts as a token only
// with the right prefix and characters.
bool usable(std::string_view candidate) {
    const std::string_view prefix = settings::app_token_prefix;
    return candidate.size() >= prefix.size() && candidate.starts_with(prefix) &&
           token_charset_ok(candidate);
}

Status store_in_file(const fs::path& config_dir, std::string_view token) {
    // The folder may not exist yet at the first sign-in.
    VORN_TRY(create_dirs(config_dir));
    return write_owner_only(token_file(config_dir), token);
}

}  // namespace

// Lets through printable ASCII without space, quotes and backslash, so a token can stand unquoted
// in a command line. A line break, 0x0A, is refused as well, since it would end the command early.
bool token_charset_ok(std::string_view token) {
    for (const char ch : token) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

Status store_app_token(HostSystem& host, Os os, const fs::path& config_dir,
                       std::string_view token) {
    if (!token_charset_ok(token)) return CoreError::message("the service sent an unusable token");
    if (os == Os::MacOs) {
        // The command goes in as input, which keeps the token out of the process list. -U updates
        // an item that already exists instead of failing on it, and the line end completes the
        // command.
        const std::string command = std::string("add-generic-password -U -s ") +
                                    settings::service_host + " -a " + account + " -w " +
                                    std::string(token) + "\n";
        auto run = host.run_output("security", {"-i"}, command);
        // A keychain tool that is there but cannot be started is a real fault; a missing
        // or failing one leaves the file to hold the token. One that started and closed its
        // input before reading the command has failed, not failed to start.
        if (!run && run.error().code() != EPIPE) return run.error();
        if (run && run->success) return {};
    } else if (os == Os::Linux) {
        Args args = secret_tool_args("store");
        // The label goes right behind the verb: store --label=vorn service and so on.
        args.insert(args.begin() + 1, "--label=vorn");
        // secret-tool reads the secret itself from its input.
        auto run = host.run_output("secret-tool", args, std::string(token));
        if (run && run->success) return {};
    }
    return store_in_file(config_dir, token);
}

std::optional<std::string> lookup_app_token(HostSystem& host, Os os, const fs::path& config_dir) {
    std::optional<std::string> candidate;
    if (os == Os::MacOs) {
        auto run = host.run_output(
            "security",
            {"find-generic-password", "-s", settings::service_host, "-a", account, "-w"},
            std::nullopt);
        if (run && run->success) candidate = trim(run->stdout_text);
    } else if (os == Os::Linux) {
        auto run = host.run_output("secret-tool", secret_tool_args("lookup"), std::nullopt);
        if (run && run->success) candidate = trim(run->stdout_text);
    }
    // The file is read only when the tool gave nothing. An answer that proves unusable ends in no
    // token, without a look at the file.
    if (!candidate) {
        auto content = read_file_if_exists(token_file(config_dir));
        // A file that cannot be read and one that does not exist both count as signed out.
        if (!content || !*content) return std::nullopt;
        candidate = trim(**content);
    }
    if (!usable(*candidate)) return std::nullopt;
    return candidate;
}

// The token may be in either place, so both are cleared. The tool's result is ignored, as there
// may be no item to delete.
void clear_app_token(HostSystem& host, Os os, const fs::path& config_dir) {
    if (os == Os::MacOs) {
        (void)host.run_output(
            "security", {"delete-generic-password", "-s", settings::service_host, "-a", account},
            std::nullopt);
    } else if (os == Os::Linux) {
        (void)host.run_output("secret-tool", secret_tool_args("clear"), std::nullopt);
    }
    std::error_code ec;
    // With the error code this does not throw, and a missing file is no error.
    fs::remove(token_file(config_dir), ec);
}

}  // namespace vorn::core
