#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include "archive_reader.h"

namespace vorn::core {
namespace {

std::string reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : kArchiveUnreadable;
}

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Status read_tar_gz(std::string_view bytes, const std::function<bool(const ArchiveMember&)>& want,
                   const std::function<Status(const ArchiveMember&, std::string)>& take) {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader) return CoreError::os(ENOMEM);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return CoreError::message(reader_error(reader.get()));
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return CoreError::message(reader_error(reader.get()));
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return CoreError::message(reader_error(reader.get()));
        const ArchiveMember member{
            raw, archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry)};
        if (!want(member)) continue;
        std::string content;
        char buf[65536];
        while (true) {
            const la_ssize_t n = archive_read_data(reader.get(), buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) return CoreError::message(reader_error(reader.get()));
            content.append(buf, static_cast<std::size_t>(n));
        }
        VORN_TRY(take(member, std::move(content)));
    }
}

}  // namespace vorn::core
