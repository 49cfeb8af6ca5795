#pragma once
// libarchive, loaded the first time an archive is read. The programs link none of it, so a
// run that reads no archive (a version line, most commands) maps neither it nor what it
// pulls in (libxml2, ICU, the compressors) and pays nothing for it at start.

#include <archive.h>
#include <archive_entry.h>

#include "result.h"

namespace vorn::core {

// The calls the Mutagen unpacker makes, typed from libarchive's own declarations.
struct ArchiveLibrary {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_filter_gzip) support_filter_gzip;
    decltype(&archive_read_support_format_tar) support_format_tar;
    decltype(&archive_read_open_memory) open_memory;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_error_string) error_string;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_hardlink) entry_hardlink;
};

// Loaded and looked up once per process; later calls give the same table or the same failure.
Result<const ArchiveLibrary*> archive_library();

}  // namespace vorn::core
