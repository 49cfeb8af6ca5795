#include "ssh_access.h"

#include <cerrno>
#include <vector>

#include "fs_util.h"
#include "path_text.h"
#include "text.h"

namespace vorn::core {
namespace {

fs::path key_folder(const fs::path& home) {
    return home / ".ssh";
}
fs::path config_file(const fs::path& home) {
    return key_folder(home) / "config";
}

// ~/.ssh holds private keys: a folder made here is the owner's alone.
Status ensure_key_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    VORN_TRY(create_dirs(dir.parent_path()));
    return create_owner_only_dir(dir);
}

// A line of the configuration: its text, and the line ending it came with.
struct ConfigLine {
    std::string_view text;
    std::string_view ending;  // "\n", "\r\n" or "" for a last line without one
};

// Lines split at line feeds; a carriage return right before a line feed is part of the
// ending. No entry for the empty text after a final line feed.
std::vector<ConfigLine> config_lines(std::string_view text) {
    std::vector<ConfigLine> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back({text.substr(start), {}});
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back({text.substr(start, end - start), text.substr(end, lf + 1 - end)});
        start = lf + 1;
    }
    return out;
}

// A kept line gets a plain line feed, except when its text itself ends in a carriage
// return: a line feed after that would turn the user's CR into the next read's line ending,
// and every rewrite would lose one more. Such a line keeps the ending it had.
void append_kept_line(std::string& out, const ConfigLine& line) {
    out.append(line.text);
    if (!line.text.empty() && line.text.back() == '\r')
        out.append(line.ending);
    else
        out += '\n';
}

bool is_marker(std::string_view line, std::string_view marker) {
    return trim(line) == marker;
}

}  // namespace

Result<std::string> ensure_ssh_key(HostSystem& host, const fs::path& home) {
    const fs::path dir = key_folder(home);
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        auto pub = read_file_if_exists(dir / (std::string(name) + ".pub"));
        if (!pub || !*pub || !is_valid_utf8(**pub)) continue;
        std::error_code ec;
        if (!fs::is_regular_file(dir / name, ec)) continue;
        return trim(**pub);
    }
    VORN_TRY(ensure_key_folder(dir));
    const fs::path key = dir / "id_ed25519";
    auto made = host.run_output(
        "ssh-keygen",
        {"-q", "-t", "ed25519", "-N", "", "-C", "vorn-laptop", "-f", utf8_from_path(key)},
        std::nullopt);
    if (!made) return made.error();
    if (!made->success)
        return CoreError::message("cannot make an SSH key: " + trim(made->stderr_text));
    auto pub = read_file(dir / "id_ed25519.pub");
    if (!pub) return pub.error();
    return trim(*pub);
}

std::string ssh_block(std::string_view address) {
    std::string block;
    block += ssh_block_start;
    block += "\nHost vorn\n    HostName ";
    block += address;
    block += "\n    User dev\n    ServerAliveInterval 30\n";
    // Every use of the alias (sync, sharing, Mutagen, terminals) gives up in seconds when
    // the server does not answer, instead of after the system's two-minute TCP time-out.
    block += "    ConnectTimeout 15\n";
    // Ends the Host section: the block sits at the top, and without this the user's own
    // top-level options below it would apply to `vorn` alone instead of to every host.
    block += "Match all\n";
    block += ssh_block_end;
    block += "\n";
    return block;
}

std::string remove_marked_block(std::string_view text) {
    const auto lines = config_lines(text);
    // A start marker opens a block only when an end marker follows it somewhere; a lone one
    // is dropped by itself, so the user's hosts after it survive.
    std::size_t last_end = 0;
    bool any_end = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_marker(lines[i].text, ssh_block_end)) {
            last_end = i;
            any_end = true;
        }
    }
    std::string out;
    bool in_block = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = lines[i].text;
        if (in_block) {
            if (is_marker(line, ssh_block_end)) in_block = false;
            continue;
        }
        if (is_marker(line, ssh_block_start)) {
            in_block = any_end && last_end > i;
            continue;
        }
        if (is_marker(line, ssh_block_end)) continue;
        append_kept_line(out, lines[i]);
    }
    const std::size_t first = out.find_first_not_of('\n');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// Only a missing configuration counts as empty: one that cannot be read is left alone and
// the step fails. The file is replaced atomically, keeping its mode (a new one is 0600),
// and a linked configuration is written at the link's target.
Status write_ssh_block(const fs::path& home, std::string_view address) {
    VORN_TRY(ensure_key_folder(key_folder(home)));
    const fs::path config = config_file(home);
    auto old = read_file_if_exists(config);
    if (!old) return old.error();
    const std::string rest = remove_marked_block(old->value_or(""));
    std::string text = ssh_block(address);
    // A rest of nothing but white space holds no setting worth an empty line below the block.
    if (!trim(rest).empty()) text += "\n" + rest;
    return atomic_replace(config, text, fs::perms(0600));
}

Status remove_ssh_block(const fs::path& home) {
    const fs::path config = config_file(home);
    auto old = read_file_if_exists(config);
    if (!old) return old.error();
    if (!*old) return {};
    return atomic_replace(config, remove_marked_block(**old), fs::perms(0600));
}

Result<bool> ssh_login_works(HostSystem& host, std::string_view address) {
    auto run =
        host.run_output("ssh",
                        {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                         "StrictHostKeyChecking=accept-new", "dev@" + std::string(address), "true"},
                        std::nullopt);
    if (!run) return run.error();
    return run->success;
}

Result<bool> check_ssh_login(HostSystem& host, Os os, const std::string& server,
                             const ServerFinder& find) {
    auto address = find(host, os, server);
    if (!address) return address.error();
    return ssh_login_works(host, *address);
}

}  // namespace vorn::core
