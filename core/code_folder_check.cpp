/*
 * Answers both questions about a code folder from command output and file sizes. check_code_folder
 * reads Mutagen's session listing line by line and passes each local endpoint through
 * is_absolute_path_text and then path_text_within, which compares the pieces that components
 * splits off. code_folder_size_note is independent of that and walks the folder on disk. A command
 * that fails or a directory that cannot be opened is passed over, not reported.
 */
#include "code_folder_check.h"

#include <array>
#include <vector>

#include "folders.h"
#include "path_text.h"
#include "share_sessions.h"
#include "text.h"

namespace vorn::core {
namespace {

bool is_own_session(std::string_view name) {
    return name == code_session || name == share_session || name == share_out_session ||
           name == old_shots_session;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Empty and "." pieces are dropped, so "//home/u/./Code" and "/home/u/Code/" both give "/",
// "home", "u", "Code". This is text work only: ".." stays an ordinary piece and links are not
// resolved.
std::vector<std::string> components(std::string_view path, Os os) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty() && current != ".") out.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        const bool sep = c == '/' || (os == Os::Windows && c == '\\');
        if (sep) {
            if (i == 0) out.push_back("/");  // the root itself is a component
            flush();
        } else {
            current += c;
        }
    }
    flush();
    // A drive letter matches in either case.
    if (os == Os::Windows && !out.empty() && out[0].size() == 2 && out[0][1] == ':' &&
        is_letter(out[0][0])) {
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' is 0x43 and becomes
        // 0x63, 'c'. The rest of the path keeps its case.
        out[0][0] = static_cast<char>(out[0][0] | 0x20);
    }
    return out;
}

}  // namespace

bool is_absolute_path_text(std::string_view path, Os os) {
    if (os != Os::Windows) return path.starts_with('/');
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    // The separator after the colon is required, because "C:x" is relative to the current folder
    // of drive C.
    if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && sep(path[2])) return true;
    // A UNC or device path (\\server\share, \\?\C:\...).
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

bool path_text_within(std::string_view inner, std::string_view outer, Os os) {
    const auto a = components(inner, os), b = components(outer, os);
    // A longer outer path cannot contain the inner one. The check also keeps a[i] in range below.
    if (a.size() < b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

std::optional<std::string> check_code_folder(HostSystem& host, const fs::path& code_dir) {
    // A successful lookup means the code session already exists, so this is no first sync and the
    // full listing is not read.
    if (auto own = host.run_output("mutagen", {"sync", "list", code_session}, std::nullopt);
        own && own->success) {
        return std::nullopt;
    }
    auto all = host.run_output("mutagen", {"sync", "list"}, std::nullopt);
    if (!all || !all->success) return std::nullopt;

    const std::string code = utf8_from_path(code_dir);
    // The session being read: separator lines end one, and Mutagen writes "Name: " only for
    // a named session, so a name never carries over to the session after it. An unnamed one
    // is known by its identifier.
    std::optional<std::string> name, identifier;
    for (std::string line : split(all->stdout_text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
            name.reset();
            identifier.reset();
            continue;
        }
        if (line.starts_with("Name: ")) {
            name = line.substr(6);
            continue;
        }
        if (line.starts_with("Identifier: ")) {
            identifier = line.substr(12);
            continue;
        }
        if (!line.starts_with("URL: ")) continue;
        if (name && is_own_session(*name)) continue;
        const std::string path = line.substr(5);
        // A remote endpoint such as "nas:/photos" is not an absolute path here, so it is never
        // compared with the local folder.
        if (!is_absolute_path_text(path, build_os())) continue;
        // Both directions count: a session on /home/u covers /home/u/Code, and one on
        // /home/u/Code/site lies within it.
        if (path_text_within(path, code, build_os()) || path_text_within(code, path, build_os())) {
            const auto& session = name ? name : identifier;
            if (!session) return std::nullopt;
            return code + " is already synced by another file sync session ('" + *session +
                   "'). Syncing it with your vorn server too would copy everything between both "
                   "machines.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> code_folder_size_note(const fs::path& code_dir) {
    std::vector<fs::path> stack = {code_dir};
    std::uint64_t total = 0;
    while (!stack.empty()) {
        const fs::path dir = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // A directory that cannot be opened adds nothing, so the total may come out low but the
        // walk goes on.
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            // symlink_status does not follow links, so a linked directory is never pushed and a
            // link cycle cannot trap the walk.
            const auto type = it->symlink_status(ec).type();
            if (ec) continue;
            if (type == fs::file_type::directory) {
                stack.push_back(it->path());
                continue;
            }
            std::uint64_t size = 0;
            if (type == fs::file_type::symlink) {
                // A link counts with its own size, never its target's.
                auto target = fs::read_symlink(it->path(), ec);
                if (ec) continue;
                size = target.native().size();
            } else {
                size = it->file_size(ec);
                if (ec) continue;
            }
            total += size;
            // Returning as soon as the limit is passed spares walking the rest of a large tree.
            if (total > code_folder_note_bytes) {
                return utf8_from_path(code_dir) +
                       " holds more than 5 GB; the first sync copies all of it to your server, "
                       "which takes a while.";
            }
        }
    }
    return std::nullopt;
}

}  // namespace vorn::core
