/*
 * Reads and changes a project's .env variables on the server, running each command there through
 * ssh. Reading fetches the whole file and parses it here, while saving leaves the editing of the
 * file to the server's own `vorn project env` command. Project and variable names go unquoted into
 * remote command lines, so both are checked before a command is built; values travel on standard
 * input instead.
 */
#include "project_env.h"

#include "remote_shell.h"
#include "text.h"

namespace vorn::core {

namespace {

// Compares plain ranges rather than calling isalpha, so the locale has no say and bytes above 127
// are refused.
bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A value between double quotes: \n is a line feed, a backslash before anything else gives
// that character, and a backslash right before the closing quote stays.
std::string unescape_double_quoted(std::string_view inner) {
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out += inner[i];
            continue;
        }
        ++i;
        out += inner[i] == 'n' ? '\n' : inner[i];
    }
    return out;
}

// The size check keeps a lone quote from counting as both the opening and the closing one. Without
// quotes, a comment needs a space before its #: `a#b # note` gives `a#b`.
std::string decode_value(const std::string& raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        return unescape_double_quoted(std::string_view(raw).substr(1, raw.size() - 2));
    }
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    const std::size_t comment = raw.find(" #");
    return trim_end(comment == std::string::npos ? std::string_view(raw)
                                                 : std::string_view(raw).substr(0, comment));
}

Result<CommandOutput> run_on_server(HostSystem& system, const std::string& command,
                                    const std::optional<std::string>& input = std::nullopt) {
    return system.run_output("ssh", {"vorn", command}, input);
}

}  // namespace

void read_into(JsonReader& r, Var& out) {
    r.read_record("struct Var",
                  {required_field("key", out.key), required_field("value", out.value)}, true);
}

// The same rule as the remote project shell's: one name, safe unquoted in a remote command.
bool is_project_folder_name(std::string_view text) {
    return is_project_name(text);
}

// A digit or a dot may not come first: `a.b1` passes, `1a` and `.a` do not. No character that
// passes has a meaning to a shell.
bool is_env_var_name(std::string_view text) {
    if (text.empty() || !(ascii_letter(text[0]) || text[0] == '_')) return false;
    for (char c : text) {
        if (!(ascii_letter(c) || ascii_digit(c) || c == '_' || c == '.')) return false;
    }
    return true;
}

std::vector<Var> parse_env_file(std::string_view text) {
    std::vector<Var> vars;
    for (const std::string& raw_line : lines(text)) {
        std::string line = trim_start(raw_line);
        if (line.starts_with("export ")) line.erase(0, 7);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim_end(std::string_view(line).substr(0, eq));
        // This also drops commented-out lines: `# A=1` has an equals sign, but its key would be `#
        // A`.
        if (!is_env_var_name(key)) continue;
        std::string value = decode_value(trim(std::string_view(line).substr(eq + 1)));
        bool replaced = false;
        // A repeated key keeps its first place and takes its last value: A=1, B=2, A=3 gives A=3,
        // B=2.
        for (Var& v : vars) {
            if (v.key == key) {
                v.value = std::move(value);
                replaced = true;
                break;
            }
        }
        if (!replaced) vars.push_back({key, std::move(value)});
    }
    return vars;
}

Result<std::vector<Var>> read_project_env(HostSystem& system, const std::string& project) {
    if (!is_project_folder_name(project))
        return CoreError::message(project + " is not a project folder");
    // `|| true` makes a project without a .env file read as an empty list, so a failed run points
    // to the connection or the remote shell, not to an absent file.
    auto run = run_on_server(system, "cat Code/" + project + "/.env 2>/dev/null || true");
    if (!run) return run.error();
    if (!run->success)
        return CoreError::message("cannot read " + project + "/.env: " + trim(run->stderr_text));
    return parse_env_file(run->stdout_text);
}

// All names and values are checked before the first command, so a bad entry changes nothing on the
// server. The two commands are separate, though: if unsetting fails, the values already set stay
// set.
Status save_project_env(HostSystem& system, const std::string& project, const std::vector<Var>& set,
                        const std::vector<std::string>& unset) {
    if (!is_project_folder_name(project))
        return CoreError::message(project + " is not a project folder");
    for (const Var& v : set) {
        if (!is_env_var_name(v.key))
            return CoreError::message(v.key + " is not a valid variable name");
    }
    for (const std::string& name : unset) {
        if (!is_env_var_name(name))
            return CoreError::message(name + " is not a valid variable name");
    }
    // Values travel as KEY=VALUE lines, so a line feed would start another variable.
    for (const Var& v : set) {
        if (v.value.find('\n') != std::string::npos) {
            return CoreError::message(v.key + " has a line break; put it on one line");
        }
    }
    // An empty list sends no command, so with both lists empty the server is not contacted and the
    // save succeeds.
    if (!set.empty()) {
        std::string input;
        for (const Var& v : set) input += v.key + "=" + v.value + "\n";
        auto run = run_on_server(system, "vorn project env set " + project + " --stdin", input);
        if (!run) return run.error();
        if (!run->success) return CoreError::message(trim(run->stderr_text));
    }
    if (!unset.empty()) {
        std::string names;
        for (const std::string& name : unset) names += (names.empty() ? "" : " ") + name;
        auto run = run_on_server(system, "vorn project env unset " + project + " " + names);
        if (!run) return run.error();
        if (!run->success) return CoreError::message(trim(run->stderr_text));
    }
    return {};
}

}  // namespace vorn::core
