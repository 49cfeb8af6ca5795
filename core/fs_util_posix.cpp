/*
 * Implements the file helpers with POSIX calls. A replacement is written to a fresh temporary file
 * beside its destination by write_temp_file and finish_file, then renamed over the old file by
 * move_into_place. atomic_replace and write_owner_only share this path and differ in how
 * replace_with_mode picks the mode, while the plain helpers write, copy or create at the final
 * name directly. Errors are captured before a clean-up close or unlink can change errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fs_util.h"

namespace vorn::core {
namespace {

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// if 60 of 100 go out, 40 remain. A signal that interrupts the call only repeats it, and a zero
// count is an error because the loop could otherwise spin forever.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CoreError::from_errno();
        if (n == 0) return CoreError::io("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Follows a chain of links to the file a write should land in.
Result<fs::path> write_target(const fs::path& path) {
    // Links are followed by hand because rename would replace the link itself. The limit of 40
    // ends a circle of links with ELOOP.
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const auto st = fs::symlink_status(p, ec);
        // A missing file ends the chain too, so a dangling link yields the name it points at and
        // the new file is made there.
        if (ec || st.type() != fs::file_type::symlink) return p;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return CoreError::os(ec.value());
        // A relative link counts from the folder that holds it: /a/link pointing to ../b/f becomes
        // /a/../b/f.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return CoreError::os(ELOOP);
}

// A forced mode wins over everything. Without one an existing file passes its mode on, and
// new_mode serves only when there is no file yet.
Status replace_with_mode(const fs::path& path, std::string_view bytes, std::optional<mode_t> forced,
                         mode_t new_mode) {
    auto target = write_target(path);
    if (!target) return target.error();
    const fs::path& dest = *target;
    mode_t mode = new_mode;
    struct stat st;
    if (forced) {
        mode = *forced;
    } else if (::stat(dest.c_str(), &st) == 0) {
        // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return CoreError::from_errno();
    }
    fs::path dir = dest.parent_path();
    // A bare name such as "config" has no parent part. The temporary file must share the
    // destination's folder, since rename cannot cross file systems.
    if (dir.empty()) dir = ".";
    auto temp = write_temp_file(dir, dest.filename().string(), bytes, static_cast<fs::perms>(mode));
    if (!temp) return temp.error();
    return move_into_place(*temp, dest);
}

// Writes the file just opened as `fd`, with its mode, flushes it to disk and closes it; on
// failure nothing is left at `path`.
Status finish_file(int fd, const fs::path& path, std::string_view bytes, fs::perms mode) {
    // Nothing is deleted when the open failed: the name may belong to a file this call did not
    // make.
    if (fd < 0) return CoreError::from_errno();
    auto fail = [&](CoreError e) -> Status {
        ::close(fd);
        ::unlink(path.c_str());
        return e;
    };
    if (auto w = write_all(fd, bytes); !w) return fail(w.error());
    // The umask trims the mode given to open but not the one given to fchmod, so the file ends
    // with exactly the mode asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(CoreError::from_errno());
    // The bytes must reach the disk before a caller renames the file, or a crash could leave the
    // final name with incomplete contents.
    if (::fsync(fd) != 0) return fail(CoreError::from_errno());
    // close can report a late write error. The descriptor must not be closed again afterwards, so
    // this branch does not use fail.
    if (::close(fd) != 0) {
        const auto e = CoreError::from_errno();
        ::unlink(path.c_str());
        return e;
    }
    return {};
}

}  // namespace

Result<fs::path> write_temp_file(const fs::path& dir, const std::string& stem,
                                 std::string_view bytes, fs::perms mode) {
    const fs::path temp = dir / ("." + stem + temp_file_suffix());
    // O_EXCL refuses a name already in use, and 0600 keeps the bytes private until finish_file
    // sets the final mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    VORN_TRY(finish_file(fd, temp, bytes, mode));
    return temp;
}

Status write_synced_file(const fs::path& path, std::string_view bytes, fs::perms mode) {
    // The 0600 applies only to a file created here; an existing one is emptied and keeps its mode
    // until finish_file changes it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    return finish_file(fd, path, bytes, mode);
}

Status move_into_place(const fs::path& temp, const fs::path& dest) {
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const auto e = CoreError::from_errno();
        ::unlink(temp.c_str());
        return e;
    }
    // The rename is durable only once the folder itself is flushed.
    fs::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing. Other failures, such as a denied permission, stay errors
        // so that callers do not mistake them for an absent file.
        if (errno == ENOENT) return std::optional<std::string>{};
        return CoreError::from_errno();
    }
    std::string data;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const auto e = CoreError::from_errno();
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(data)};
}

Status write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return CoreError::from_errno();
    auto w = write_all(fd, bytes);
    // A close error is reported only when the writing succeeded, so the first failure is the one
    // returned.
    if (::close(fd) != 0 && w) return CoreError::from_errno();
    return w;
}

Status atomic_replace(const fs::path& path, std::string_view bytes, fs::perms new_mode) {
    return replace_with_mode(path, bytes, std::nullopt, static_cast<mode_t>(new_mode));
}

Status write_owner_only(const fs::path& path, std::string_view bytes) {
    return replace_with_mode(path, bytes, mode_t{0600}, 0600);
}

Status create_owner_only_dir(const fs::path& dir) {
    // mkdir fails on an existing name, so the mode of a folder that was already there is never
    // touched.
    if (::mkdir(dir.c_str(), 0700) != 0) return CoreError::from_errno();
    // The mask may have taken bits away, never added any; this makes the mode exact.
    if (::chmod(dir.c_str(), 0700) != 0) return CoreError::from_errno();
    return {};
}

Result<bool> create_new_file(const fs::path& path) {
    // O_CREAT with O_EXCL tests and creates in one step, so of two callers racing for a name only
    // one gets true.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return CoreError::from_errno();
    }
    if (::close(fd) != 0) return CoreError::from_errno();
    return true;
}

Result<bool> copy_to_new_file(const fs::path& from, const fs::path& to) {
    // The source is opened first, so a missing source leaves no empty target behind.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return CoreError::from_errno();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        if (err == EEXIST) return false;
        return CoreError::os(err);
    }
    // Removing the target is right from here on, because the exclusive open proved that this call
    // created it.
    auto fail = [&](CoreError e) -> Result<bool> {
        ::close(in);
        ::close(out);
        ::unlink(to.c_str());
        return e;
    };
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CoreError::from_errno());
        if (n == 0) break;
        if (auto w = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); !w) {
            return fail(w.error());
        }
    }
    ::close(in);
    if (::close(out) != 0) {
        const auto e = CoreError::from_errno();
        ::unlink(to.c_str());
        return e;
    }
    return true;
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks the name and moves the file in one step; a separate existence test would
    // leave a gap in which another process could take the name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    return CoreError::from_errno();
}

}  // namespace vorn::core
