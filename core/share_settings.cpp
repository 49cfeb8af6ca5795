/*
 * Keeps the share settings as small files in the configuration folder and turns their raw bytes
 * into usable values. Both setters write first and call setup_sharing last, since that call gets
 * no setting as an argument and must find the new one on disk; a failed write returns before it.
 * The folder name comes from its file or from `hostname`. It ends up in a shell line on the
 * server, so it is checked when read and quoted when used.
 */
#include "share_settings.h"

#include <cerrno>
#include <limits>

#include "folders.h"
#include "fs_util.h"
#include "share_sessions.h"
#include "text.h"

namespace vorn::core {
namespace {

fs::path marker_path(const fs::path& home) {
    return config_dir(home) / "shots-off";
}
fs::path keep_days_path(const fs::path& home) {
    return config_dir(home) / "share-keep-days";
}
fs::path folder_name_path(const fs::path& home) {
    return config_dir(home) / "shots-folder";
}

// The Unicode lower-case mapping as far as it can produce ASCII: only the Kelvin sign and
// the dotted capital I lower-case to ASCII letters; every other non-ASCII character stays
// non-ASCII and so turns into a dash below either way.
std::u32string lower_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return std::u32string(1, c + 32);
    if (c == 0x212A) return U"k";
    // Two code points, hence the string return type: the i is kept and the combining dot becomes a
    // dash.
    if (c == 0x0130) return U"i\u0307";
    return std::u32string(1, c);
}

}  // namespace

bool sharing_enabled(const fs::path& home) {
    std::error_code ec;
    (void)fs::status(marker_path(home), ec);
    // Any error counts as no marker, so a missing configuration folder also reads as on.
    return static_cast<bool>(ec);
}

Status set_sharing(HostSystem& host, const fs::path& home, bool on, TextSink& out) {
    if (on) {
        // A marker that cannot be deleted leaves sharing off; setup_sharing then says so.
        std::error_code ignored;
        fs::remove(marker_path(home), ignored);
    } else {
        VORN_TRY(create_dirs(config_dir(home)));
        VORN_TRY(write_file(marker_path(home), ""));
    }
    return setup_sharing(host, home, out);
}

std::uint32_t parse_keep_days(std::string_view text) {
    std::string t = trim(text);
    std::string_view digits = t;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return default_share_keep_days;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return default_share_keep_days;
        // The limit is checked after each digit, so value is at most 4294967295 before this step
        // and the 64-bit product cannot overflow. 4294967296 gets through as 429496729 and fails
        // on its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return default_share_keep_days;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t share_keep_days(const fs::path& home) {
    auto bytes = read_file(keep_days_path(home));
    if (!bytes || !is_valid_utf8(*bytes)) return default_share_keep_days;
    return parse_keep_days(*bytes);
}

Status set_share_keep_days(HostSystem& host, const fs::path& home, std::uint32_t days,
                           TextSink& out) {
    VORN_TRY(create_dirs(config_dir(home)));
    VORN_TRY(write_file(keep_days_path(home), std::to_string(days)));
    return setup_sharing(host, home, out);
}

std::string derive_folder_name(std::string_view hostname_output) {
    std::string text = trim(hostname_output);
    if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
    std::string name;
    // next_code_point moves i forward, so the loop has no step of its own.
    for (std::size_t i = 0; i < text.size();) {
        for (char32_t c : lower_case(next_code_point(text, i))) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (keep) {
                name += static_cast<char>(c);
            } else if (!name.empty() && name.back() != '-') {
                // A dash is added only after a kept character, so leading ones vanish and runs
                // shrink to one: --Dev__Box-- is dev-box- after the loop and loses its last dash
                // below.
                name += '-';
            }
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name.empty() ? "laptop" : name;
}

bool is_usable_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = next_code_point(name, i);
        if (is_control_code_point(c)) return false;
        if (c == '/' || c == '\\' || c == '*' || c == '?' || c == '[') return false;
    }
    return true;
}

std::string folder_name_for_shell(std::string_view name) {
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return quote_for_shell(name);
    }
    return std::string(name);
}

Result<std::string> shots_folder_name(HostSystem& host, const fs::path& home) {
    const fs::path file = folder_name_path(home);
    // An unreadable, non-UTF-8 or blank file falls through to the host name and is overwritten.
    // Valid text that fails the check is an error instead, and the file is left as it is.
    if (auto bytes = read_file(file); bytes && is_valid_utf8(*bytes)) {
        std::string stored = trim(*bytes);
        if (!stored.empty()) {
            if (!is_usable_folder_name(stored)) {
                return CoreError::message(
                    "~/.config/vorn/shots-folder holds an unusable folder name; delete the file "
                    "to use this laptop's name");
            }
            return stored;
        }
    }
    std::string output;
    // A failed run leaves output empty, which derives to laptop. That name is stored too, so it
    // stays even once hostname works.
    if (auto run = host.run_output("hostname", {}, std::nullopt); run && run->success) {
        output = run->stdout_text;
    }
    std::string name = derive_folder_name(output);
    VORN_TRY(create_dirs(config_dir(home)));
    VORN_TRY(write_file(file, name));
    return name;
}

}  // namespace vorn::core
