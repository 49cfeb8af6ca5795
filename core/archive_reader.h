#pragma once
// Reading a gzip-compressed tar archive held in memory, member by member.

#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace vorn::core {

inline constexpr const char* kArchiveUnreadable = "the Mutagen download cannot be read";

struct ArchiveMember {
    std::string path;      // the member's path as stored, raw bytes
    bool regular = false;  // a plain file: not a folder, link or hard link
};

// `want` sees every member in order and says whether its content is needed; `take` then gets
// that content whole. A damaged archive ends the read with the reader's error text (or
// kArchiveUnreadable); an error of `take` ends it with that error.
Status read_tar_gz(std::string_view bytes, const std::function<bool(const ArchiveMember&)>& want,
                   const std::function<Status(const ArchiveMember&, std::string)>& take);

}  // namespace vorn::core
