/*
 * Unpacks the archive compiled into the program and joins its regular files into one string, in
 * the order the reader delivers them.
 */
#include "licenses.h"

#include <span>

#include "archive_reader.h"

namespace vorn::cli {

extern const std::span<const unsigned char> license_texts_gz;

core::Result<std::string> license_texts() {
    std::string text;
    const std::string_view packed(reinterpret_cast<const char*>(license_texts_gz.data()),
                                  license_texts_gz.size());
    core::Status read = core::read_tar_gz(
        packed, [](const core::ArchiveMember& member) { return member.regular; },
        [&text](const core::ArchiveMember&, std::string content) -> core::Status {
            text += content;
            return {};
        });
    // A failed read drops whatever was gathered, so callers never get part of the text.
    if (!read)
        return core::CoreError::message("the license texts cannot be read: " + read.error().text());
    return text;
}

}  // namespace vorn::cli
