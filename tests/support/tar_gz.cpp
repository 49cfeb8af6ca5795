/*
 * Writes tar entries through libarchive's gzip filter into a string, and takes file checksums by
 * running the system's sha256sum. For each entry the header goes first, then the bytes if it is a
 * file with content; closing the archive completes the string.
 */
#include "tar_gz.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

#include "system_host.h"

namespace vorn::test {
namespace {

// Libarchive hands over each finished block here, with out being the string given at open.
// Returning the full size reports the block as wholly consumed.
la_ssize_t append(archive*, void* out, const void* data, std::size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.type) {
            case TarEntry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size is part of the header, so it has to be set before the header is
                // written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Type::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Type::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.target.c_str());
                break;
            case TarEntry::Type::Hardlink:
                // A hard link has no file type of its own: it is a regular entry with a link
                // target and no data.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.target.c_str());
                break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (e.type == TarEntry::Type::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes what is still buffered and the gzip trailer through append, so out is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string sha256sum(const std::filesystem::path& file) {
    core::SystemHost host;
    auto run = host.run_output("sha256sum", {file.string()}, std::nullopt);
    if (!run || !run->success) throw std::runtime_error("sha256sum failed");
    // The output begins with the digest, 32 bytes as 64 hex digits, followed by the file name,
    // which is cut off.
    return run->stdout_text.substr(0, 64);
}

}  // namespace vorn::test
