#pragma once
// Hands files, the clipboard's files or the clipboard's image to the server's agents: copies
// them into the share folder, pushes them at once and answers with their server paths (also
// put on the laptop's clipboard).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

Result<std::string> send_files_to_share(HostSystem& host, const fs::path& home, Os os,
                                        const std::vector<fs::path>& paths);
Result<std::string> send_clipboard_to_share(HostSystem& host, const fs::path& home, Os os);
Result<std::string> flush_share_and_copy_paths(HostSystem& host, const fs::path& home, Os os,
                                               const std::vector<std::string>& names);
std::vector<std::string> server_share_paths(const std::string& folder,
                                            const std::vector<std::string>& names);
// The local paths in what a file-list program printed (uri-list lines or plain paths).
std::vector<fs::path> clipboard_uri_paths(std::string_view text);
std::optional<fs::path> file_uri_to_path(std::string_view line);

// The clipboard programs of each platform, as program and arguments.
struct ClipboardCommand {
    std::string program;
    Args args;
    // Windows' clip reads its input in the console's 8-bit code page unless it begins with a
    // UTF-16 byte order mark, and a GUI program's children have no console to say UTF-8.
    bool utf16_input = false;
};
// A PowerShell script whose printed text reaches our pipe as UTF-8: by default PowerShell
// writes it in the console's 8-bit code page, which loses every letter outside it.
std::string powershell_printing_utf8(std::string_view script);
ClipboardCommand clipboard_file_list_command(Os os);
ClipboardCommand clipboard_image_command(Os os, const fs::path& target);
ClipboardCommand clipboard_put_text_command(Os os);
// The primary selection's writer, where the platform has one (X11, Wayland).
std::optional<ClipboardCommand> primary_put_text_command(Os os);

// A clipboard program waits on whichever program owns the clipboard, which may never answer:
// each run has this long, then fails with clipboard_late_text.
inline constexpr std::chrono::seconds clipboard_limit{5};
// "the clipboard did not answer in 5 s"
extern const char* const clipboard_late_text;
Result<CommandOutput> run_clipboard(HostSystem& host, const ClipboardCommand& command,
                                    const std::optional<std::string>& input);

// Milliseconds since 1970 UTC, 0 for a clock before it.
std::uint64_t unix_millis();

}  // namespace vorn::core
