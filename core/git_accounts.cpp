/*
 * Builds command lines for the vorn program on the server and runs them through ssh. The account,
 * key, test, trust and status functions wrap caller values in quote_for_shell and hand one
 * finished string to git_over_ssh, which reduces the run to trimmed output or an error. The key
 * and status readers work further on that output, while the others return it as it is. No state is
 * kept between calls.
 */
#include "git_accounts.h"

#include "json_util.h"
#include "text.h"

namespace vorn::core {

Result<std::string> git_over_ssh(HostSystem& system, const std::string& command,
                                 const std::optional<std::string>& input) {
    // The command is a single argument after the host name, and the remote shell parses it as
    // text, so callers must quote their values first.
    auto run = system.run_output("ssh", {"vorn", command}, input);
    // An error here means the run gave no result; a remote command that failed arrives below with
    // success unset.
    if (!run) return run.error();
    if (run->success) return trim(run->stdout_text);
    std::string reason = trim(run->stderr_text);
    if (reason.starts_with("vorn: ")) reason.erase(0, 6);
    return CoreError::message(reason);
}

Result<std::string> add_git_account(HostSystem& system, const std::string& name,
                                    const std::string& git_host,
                                    const std::vector<std::string>& owners,
                                    const std::optional<TokenCredential>& credential) {
    std::string command =
        "vorn git account add " + quote_for_shell(name) + " --host " + quote_for_shell(git_host);
    for (const std::string& owner : owners) {
        const std::string trimmed = trim(owner);
        if (!trimmed.empty()) command += " --owner " + quote_for_shell(trimmed);
    }
    std::optional<std::string> input;
    if (credential) {
        // The flag carries no value: the token travels untrimmed as input, while the user name is
        // trimmed and left out when blank.
        command += " --token";
        const std::string user = trim(credential->user);
        if (!user.empty()) command += " --user " + quote_for_shell(user);
        input = credential->token;
    }
    return git_over_ssh(system, command, input);
}

Result<std::string> remove_git_account(HostSystem& system, const std::string& name) {
    return git_over_ssh(system, "vorn git account remove " + quote_for_shell(name));
}

Result<std::string> read_git_key(HostSystem& system) {
    auto out = git_over_ssh(system, "vorn git key");
    if (!out) return out;
    const std::size_t lf = out->find('\n');
    if (lf == std::string::npos) return out;
    std::string first = out->substr(0, lf);
    // Cutting at the line feed leaves the carriage return of a "\r\n" ending.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    return first;
}

Result<std::string> test_git_access(HostSystem& system, const std::string& url, bool write) {
    return git_over_ssh(system,
                        "vorn git test " + quote_for_shell(url) + (write ? " --write" : ""));
}

Result<std::string> trust_git_host(HostSystem& system, const std::string& git_host,
                                   const std::string& fingerprint) {
    return git_over_ssh(system, "vorn git trust " + quote_for_shell(git_host) + " --fingerprint " +
                                    quote_for_shell(fingerprint));
}

Result<nlohmann::ordered_json> read_git_status(HostSystem& system) {
    auto out = git_over_ssh(system, "vorn git status --json");
    if (!out) return out.error();
    auto parsed = parse_json_limited(*out);
    if (!parsed.ok)
        return CoreError::message(
            "the server sent an unreadable Git status; update vorn on the server");
    return std::move(parsed.value);
}

}  // namespace vorn::core
