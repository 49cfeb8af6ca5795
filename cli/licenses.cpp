#include "licenses.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <span>

namespace vorn::cli {

extern const std::span<const unsigned char> license_texts_gz;

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

core::CoreError read_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return core::CoreError::message(std::string("the license texts cannot be read: ") +
                                    (text ? text : "damaged"));
}

}  // namespace

core::Result<std::string> license_texts() {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader) return core::CoreError::os(ENOMEM);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_raw(reader.get());
    if (archive_read_open_memory(reader.get(), license_texts_gz.data(), license_texts_gz.size()) !=
        ARCHIVE_OK)
        return read_error(reader.get());
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
        return read_error(reader.get());
    std::string text;
    char buf[64 * 1024];
    while (true) {
        const la_ssize_t n = archive_read_data(reader.get(), buf, sizeof buf);
        if (n < 0) return read_error(reader.get());
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace vorn::cli
