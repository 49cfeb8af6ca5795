/*
 * Puts files, or what the clipboard holds, into the local share folder, has mutagen carry them to
 * the server and offers their server paths on the clipboard. The clipboard route looks for a file
 * list first and tries an image only when no listed path exists here. Both routes end in
 * flush_share_and_copy_paths, which needs the files complete in the share folder before it runs.
 * The clipboard commands are built per platform as plain data, and run_clipboard runs them under
 * one time limit.
 */
#include "share_send.h"

#include <chrono>
#include <system_error>

#include "fs_util.h"
#include "path_text.h"
#include "share_sessions.h"
#include "share_settings.h"
#include "text.h"

namespace vorn::core {
namespace {

const char* const sharing_off = "file sharing is off; turn it on with vorn laptop share on";

// Answers -1 for anything but a hexadecimal digit, so callers must test the sign before they
// calculate with it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The copy's name, which also reaches the clipboard inside the server path: a control
// character there could end the line or drive a terminal the path is pasted into.
std::string file_name_of(const fs::path& path) {
    const std::string name = utf8_from_path(path.filename());
    // A path that ends in a separator has no last part, and the copy still needs a name.
    if (name.empty()) return "file";
    const std::string text = decode_utf8_lossy(name);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // next_code_point moves i past the character, so start to i spans all its bytes and a
        // multi-byte letter is copied whole. "a\nb.png" becomes "a_b.png".
        if (is_control_code_point(next_code_point(text, i)))
            out += '_';
        else
            out.append(text, start, i - start);
    }
    return out;
}

// Finds a free name in the share folder and makes the file there with `make`, which answers
// false when the name is taken: the plain name, then "{ms}-{name}", then "{ms}-{n}-{name}".
template <typename Make>
Result<std::string> place_new_file(const fs::path& share, const std::string& name, Make make) {
    // Read once, so that all candidates share the prefix. If a.png and 1700-a.png are taken at ms
    // 1700, n is 3 and the next try is 1700-2-a.png.
    const std::string ms = std::to_string(unix_millis());
    for (std::uint64_t n = 1;; ++n) {
        const std::string candidate = n == 1   ? name
                                      : n == 2 ? ms + "-" + name
                                               : ms + "-" + std::to_string(n - 1) + "-" + name;
        auto made = make(share / path_from_utf8(candidate));
        if (!made) return made.error();
        if (*made) return candidate;
    }
}

Status check_sendable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // A missing file may show in the type alone, with no error code set; the code is then supplied
    // so that the message still gives a reason.
    if (ec || st.type() == fs::file_type::not_found) {
        const auto code = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return CoreError::message("cannot read " + utf8_from_path(path) + ": " +
                                  core_error_text(CoreError::os(code)));
    }
    if (st.type() != fs::file_type::regular) {
        return CoreError::message(utf8_from_path(path) +
                                  " is a folder; send its files, or a zip of it");
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        return CoreError::message("cannot read " + utf8_from_path(path) + ": " +
                                  core_error_text(CoreError::os(ec)));
    }
    // A file of exactly the limit still passes.
    if (size > large_file_bytes) {
        return CoreError::message(utf8_from_path(path) +
                                  " is over 500 MB; move it another way (scp, rsync)");
    }
    return {};
}

}  // namespace

// Also serves as a mark: send_clipboard_to_share compares an error's text with this one to tell a
// timeout from other failures, so the run must be given this very constant.
const char* const clipboard_late_text = "the clipboard did not answer in 5 s";

Result<CommandOutput> run_clipboard(HostSystem& host, const ClipboardCommand& command,
                                    const std::optional<std::string>& input) {
    std::optional<std::string> bytes = input;
    // Only a command that asks for it gets UTF-16; the others receive the text's bytes unchanged.
    if (bytes && command.utf16_input) bytes = utf16le_with_bom(*bytes);
    return host.run_output_within(command.program, command.args, bytes, clipboard_limit,
                                  clipboard_late_text);
}

// The setting must come before the script, as it governs only what is printed afterwards. The
// $false leaves out the byte order mark, which would otherwise stick to the first path.
std::string powershell_printing_utf8(std::string_view script) {
    return "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; " +
           std::string(script);
}

std::uint64_t unix_millis() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The command prints one entry a line: file URIs on Linux, plain paths elsewhere.
// clipboard_uri_paths reads both forms. The Windows case leaves the switch for the return below
// it, so the function ends in a return whatever the value.
ClipboardCommand clipboard_file_list_command(Os os) {
    switch (os) {
        case Os::MacOs:
            return {"osascript",
                    {"-l", "JavaScript", "-e",
                     "ObjC.import('AppKit'); var u = "
                     "$.NSPasteboard.generalPasteboard.readObjectsForClassesOptions($([$.NSURL]), "
                     "$({NSPasteboardURLReadingFileURLsOnlyKey: true})); var o = []; if (u) { for "
                     "(var i = 0; i < u.count; i++) o.push(u.objectAtIndex(i).path.js); } "
                     "o.join('\\n')"}};
        case Os::Linux:
            // wl-paste serves Wayland; when it is absent or fails, xclip asks the X11 clipboard.
            return {"sh",
                    {"-c",
                     "wl-paste --no-newline --type text/uri-list 2>/dev/null || xclip -selection "
                     "clipboard -t text/uri-list -o 2>/dev/null"}};
        case Os::Windows:
            break;
    }
    return {"powershell",
            {"-NoProfile", "-NonInteractive", "-STA", "-Command",
             powershell_printing_utf8(
                 "Get-Clipboard -Format FileDropList | ForEach-Object { $_.FullName }")}};
}

// The path becomes part of a script's text, so each branch quotes it by the rules of its own
// language; an unquoted quote mark in a folder name would end the string early.
ClipboardCommand clipboard_image_command(Os os, const fs::path& target) {
    const std::string path = utf8_from_path(target);
    switch (os) {
        case Os::MacOs:
            return {"osascript",
                    {"-e",
                     "set f to open for access POSIX file \"" + escape_applescript(path) +
                         "\" with write permission",
                     "-e",
                     "write (the clipboard as \xC2\xAB"
                     "class PNGf\xC2\xBB) to f",
                     "-e", "close access f"}};
        case Os::Linux: {
            // The second redirection opens the file afresh, so nothing a failed wl-paste wrote
            // stays in front of xclip's output.
            const std::string q = quote_for_shell(path);
            return {
                "sh",
                {"-c", "wl-paste --no-newline --type image/png > " + q +
                           " 2>/dev/null || xclip -selection clipboard -t image/png -o > " + q}};
        }
        case Os::Windows:
            break;
    }
    return {"powershell",
            {"-NoProfile", "-NonInteractive", "-STA", "-Command",
             "Add-Type -AssemblyName System.Windows.Forms, System.Drawing; $i = "
             "[System.Windows.Forms.Clipboard]::GetImage(); if (-not $i) { exit 1 }; $i.Save(" +
                 quote_powershell(path) + ", [System.Drawing.Imaging.ImageFormat]::Png)"}};
}

ClipboardCommand clipboard_put_text_command(Os os) {
    switch (os) {
        case Os::MacOs:
            return {"pbcopy", {}};
        case Os::Linux:
            // xclip stays behind as the selection's owner; with its output on our pipes the
            // captured run would never end.
            return {
                "sh",
                {"-c", "wl-copy >/dev/null 2>&1 || xclip -selection clipboard >/dev/null 2>&1"}};
        case Os::Windows:
            break;
    }
    // The true has run_clipboard recode the text as UTF-16 with a byte order mark, so that letters
    // outside the console's code page survive.
    return {"clip", {}, true};
}

// The primary selection is the one a middle click pastes on Linux desktops; the other systems get
// none.
std::optional<ClipboardCommand> primary_put_text_command(Os os) {
    if (os != Os::Linux) return std::nullopt;
    return ClipboardCommand{
        "sh",
        {"-c", "wl-copy --primary >/dev/null 2>&1 || xclip -selection primary >/dev/null 2>&1"}};
}

std::optional<fs::path> file_uri_to_path(std::string_view line) {
    std::string bytes;
    if (line.starts_with("file://")) {
        const std::string_view rest = line.substr(7);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view path = rest.substr(slash);
        for (std::size_t i = 0; i < path.size(); ++i) {
            // An escape counts only with two hexadecimal digits after it; "100%" and "%zz" stay as
            // written, and the length test keeps both look-aheads inside the text.
            if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
                hex_value(path[i + 2]) >= 0) {
                bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
                i += 2;
            } else {
                bytes += path[i];
            }
        }
        // Decoded only after all escapes are joined, because one character may span several, as
        // %C3%A9 does.
        bytes = decode_utf8_lossy(bytes);
    } else if (line.find("://") != std::string_view::npos) {
        return std::nullopt;
    } else {
        bytes = std::string(line);
    }
    // A NUL would cut the path short at the system call and name another file.
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    return path_from_utf8(bytes);
}

std::vector<fs::path> clipboard_uri_paths(std::string_view text) {
    std::vector<fs::path> out;
    for (std::string line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        // In a text/uri-list a line that starts with '#' is a comment.
        if (line.empty() || line.front() == '#') continue;
        if (auto p = file_uri_to_path(line)) out.push_back(std::move(*p));
    }
    return out;
}

// Joined with '/' on every platform, since the paths are the server's and not this machine's.
std::vector<std::string> server_share_paths(const std::string& folder,
                                            const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names)
        out.push_back(std::string(server_share_root) + "/" + folder + "/" + n);
    return out;
}

Result<std::string> flush_share_and_copy_paths(HostSystem& host, const fs::path& home, Os os,
                                               const std::vector<std::string>& names) {
    // The flush comes before the paths are handed out, so that a path pasted at once finds its
    // file on the server.
    auto flush = host.run_output("mutagen", {"sync", "flush", share_session}, std::nullopt);
    if (!flush) return flush.error();
    if (!flush->success) {
        return CoreError::message("saved in " + utf8_from_path(share_dir(home)) +
                                  ", but it did not reach the server: " + trim(flush->stderr_text));
    }
    auto folder = shots_folder_name(host, home);
    if (!folder) return folder.error();
    std::string text;
    for (const auto& p : server_share_paths(*folder, names)) {
        if (!text.empty()) text += "\n";
        text += p;
    }
    // The outcome of this run is dropped: the files have arrived and the caller gets the same text
    // back, so a clipboard failure does not fail the send.
    const auto put = clipboard_put_text_command(os);
    (void)run_clipboard(host, put, text);
    return text;
}

Result<std::string> send_files_to_share(HostSystem& host, const fs::path& home, Os os,
                                        const std::vector<fs::path>& paths) {
    if (!sharing_enabled(home)) return CoreError::message(sharing_off);
    // Every path is checked before the first copy, so one folder or oversized file in the list
    // leaves the share folder untouched.
    for (const auto& p : paths) VORN_TRY(check_sendable(p));
    const fs::path share = share_dir(home);
    VORN_TRY(create_dirs(share));
    std::vector<std::string> names;
    for (const auto& p : paths) {
        auto name = place_new_file(share, file_name_of(p),
                                   [&](const fs::path& to) { return copy_to_new_file(p, to); });
        if (!name) return name.error();
        // The name actually taken is kept, which may carry a time prefix, because the server path
        // must match the copy and not the source.
        names.push_back(std::move(*name));
    }
    return flush_share_and_copy_paths(host, home, os, names);
}

Result<std::string> send_clipboard_to_share(HostSystem& host, const fs::path& home, Os os) {
    if (!sharing_enabled(home)) return CoreError::message(sharing_off);
    std::vector<fs::path> listed;
    const auto list = clipboard_file_list_command(os);
    if (auto run = run_clipboard(host, list, std::nullopt); run && run->success) {
        // Other failures fall through to the image attempt, as a clipboard without a file list may
        // simply make the command fail. A timeout ends here instead of waiting on the same
        // clipboard again.
        listed = clipboard_uri_paths(run->stdout_text);
    } else if (!run && run.error().text() == clipboard_late_text) {
        return run.error();
    }
    std::vector<fs::path> present;
    for (const auto& p : listed) {
        std::error_code ec;
        const auto type = fs::status(p, ec).type();
        // Folders count as present so that check_sendable can refuse them with its own message;
        // dropped here, they would lead to a misleading search for an image.
        if (!ec && (type == fs::file_type::regular || type == fs::file_type::directory)) {
            present.push_back(p);
        }
    }
    if (!present.empty()) return send_files_to_share(host, home, os, present);

    const fs::path share = share_dir(home);
    VORN_TRY(create_dirs(share));
    // The empty file reserves the name before the clipboard command writes into it, so each
    // failure below has to remove it again.
    auto name = place_new_file(share, "shot-" + std::to_string(unix_millis()) + ".png",
                               [](const fs::path& to) { return create_new_file(to); });
    if (!name) return name.error();
    const fs::path target = share / path_from_utf8(*name);
    const auto image = clipboard_image_command(os, target);
    auto run = run_clipboard(host, image, std::nullopt);
    if (!run) {
        std::error_code ignored;
        fs::remove(target, ignored);
        return run.error();
    }
    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    // Success alone proves little, since a command can end well and write nothing; only a file
    // with bytes in it is sent.
    if (run->success && !ec && size > 0) return flush_share_and_copy_paths(host, home, os, {*name});
    fs::remove(target, ec);
    return CoreError::message("the clipboard holds no image");
}

}  // namespace vorn::core
