/*
 * Walks a tar.gz in memory through the libarchive table, offering each member to `want` and
 * passing the accepted ones to `take`. The reader is a stream, so a member's content must be read
 * before the next header is requested. Each return frees the reader through its deleter.
 */
#include <cerrno>
#include <memory>

#include "archive_library.h"
#include "archive_reader.h"

namespace vorn::core {
namespace {

std::string reader_error(const ArchiveLibrary& lib, archive* reader) {
    const char* text = lib.error_string(reader);
    return text ? text : kArchiveUnreadable;
}

struct ReaderDeleter {
    const ArchiveLibrary* lib;
    void operator()(archive* a) const { lib->read_free(a); }
};

}  // namespace

Status read_tar_gz(std::string_view bytes, const std::function<bool(const ArchiveMember&)>& want,
                   const std::function<Status(const ArchiveMember&, std::string)>& take) {
    auto loaded = archive_library();
    if (!loaded) return loaded.error();
    const ArchiveLibrary& lib = **loaded;
    std::unique_ptr<archive, ReaderDeleter> reader(lib.read_new(), ReaderDeleter{&lib});
    if (!reader) return CoreError::os(ENOMEM);
    lib.support_filter_gzip(reader.get());
    lib.support_format_tar(reader.get());
    // libarchive reads from the caller's buffer, so `bytes` must stay alive until the walk ends.
    if (lib.open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return CoreError::message(reader_error(lib, reader.get()));
    while (true) {
        archive_entry* entry = nullptr;
        const int r = lib.next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        // A mere warning still yields a usable entry; only codes below ARCHIVE_WARN end the walk.
        if (r < ARCHIVE_WARN) return CoreError::message(reader_error(lib, reader.get()));
        const char* raw = lib.entry_pathname(entry);
        if (!raw) return CoreError::message(reader_error(lib, reader.get()));
        // A hard link can carry the regular file type, so the link target is checked as well.
        const ArchiveMember member{
            raw, lib.entry_filetype(entry) == AE_IFREG && !lib.entry_hardlink(entry)};
        // The next header call skips content left unread.
        if (!want(member)) continue;
        std::string content;
        char buf[65536];
        while (true) {
            const la_ssize_t n = lib.read_data(reader.get(), buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) return CoreError::message(reader_error(lib, reader.get()));
            content.append(buf, static_cast<std::size_t>(n));
        }
        // Members already taken are not undone if a later one fails.
        VORN_TRY(take(member, std::move(content)));
    }
}

}  // namespace vorn::core
