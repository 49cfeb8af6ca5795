#pragma once
// File helpers: whole-file reads that tell a missing file from other failures, atomic
// replacement, and files readable by their owner alone.

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

// The file's bytes; an empty optional when the file does not exist; an error otherwise.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& path);
Result<std::string> read_file(const fs::path& path);
// Plain whole-file write: create or truncate.
Status write_file(const fs::path& path, std::string_view bytes);

// Replaces `path` with `bytes` through a temporary file in the same folder, fsync and rename.
// An existing file keeps its mode; a new one gets `new_mode`. A symlink is written through,
// at its target, so the link stays.
Status atomic_replace(const fs::path& path, std::string_view bytes,
                      fs::perms new_mode = fs::perms(0600));
// As atomic_replace, but the result is always 0600, also over an older looser file.
Status write_owner_only(const fs::path& path, std::string_view bytes);

Status create_dirs(const fs::path& dir);
// Makes the folder (its parent must exist) readable, writable and searchable by its owner
// alone: mode 0700, or on Windows a protected list granting the current user only.
Status create_owner_only_dir(const fs::path& dir);
// True when `inner` lies inside `outer` (or is it), compared lexically after normalising.
bool path_within(const fs::path& inner, const fs::path& outer);
// Absolute and lexically normal: "." parts and a trailing separator dropped, no links resolved.
fs::path normal_absolute(const fs::path& p);

// Creates `path` as a new empty file, never following a link there. False when the name is
// taken (by anything, a dangling link included).
Result<bool> create_new_file(const fs::path& path);
// Copies `from` (links followed) into a new file `to` made as create_new_file does. False
// when `to` is taken; a copy that fails part-way leaves no partial file behind.
Result<bool> copy_to_new_file(const fs::path& from, const fs::path& to);
// Renames `from` to `to` unless `to` is taken; false then, and nothing moves.
Result<bool> rename_no_replace(const fs::path& from, const fs::path& to);

// Writes `bytes` to a new file in `dir` named "." + stem + temp_file_suffix(), with `mode`
// (no mode on Windows), flushed to disk and closed: its path. Nothing is left on failure.
Result<fs::path> write_temp_file(const fs::path& dir, const std::string& stem,
                                 std::string_view bytes, fs::perms mode);
// Creates `path` or empties it, writes `bytes` with `mode` (no mode on Windows) and flushes
// them to disk before closing; a link of that name is not followed on POSIX. On failure
// nothing is left at `path`.
Status write_synced_file(const fs::path& path, std::string_view bytes, fs::perms mode);
// Renames `temp` over `dest` in one step and makes the rename durable; on failure `temp` is
// deleted and `dest` stays as it was.
Status move_into_place(const fs::path& temp, const fs::path& dest);

// A name for a temporary file beside another: ".tmp-" and ten random letters and digits.
std::string temp_file_suffix();

}  // namespace vorn::core
