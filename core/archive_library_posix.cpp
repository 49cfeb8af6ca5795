/*
 * Opens libarchive at run time and fills a table of function pointers from it. The library names
 * are tried in order, then each symbol is looked up by name. The first thing to go wrong leaves
 * its text in the result, which every later request turns into the same error.
 */
#include <dlfcn.h>

#include <string>

#include "archive_library.h"

namespace vorn::core {
namespace {

// libarchive 3 has kept this soname since 3.0; the unversioned name is the development link.
constexpr const char* library_names[] = {"libarchive.so.13", "libarchive.13.dylib", "libarchive.so",
                                         "libarchive.dylib"};

// The table may be used only while `failure` is empty; otherwise it can be partly filled, with
// null pointers.
struct Loaded {
    ArchiveLibrary table{};
    std::string failure;
};

// The cast is unchecked: `name` must be the function that the type of `out` was taken from.
template <typename Fn>
bool look_up(void* handle, const char* name, Fn& out, std::string& failure) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        failure = std::string("libarchive has no ") + name;
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    void* handle = nullptr;
    std::string errors;
    for (const char* name : library_names) {
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of an unpack.
        handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        // Only the first reason is kept, so a broken libarchive.so.13 is not hidden by "not found"
        // for the later names.
        if (const char* e = ::dlerror(); e && errors.empty()) errors = e;
    }
    if (!handle) {
        loaded.failure = "cannot load libarchive to unpack the Mutagen download (" + errors + ")";
        return loaded;
    }
    // Never closed: the table stays valid for the rest of the process.
    ArchiveLibrary& t = loaded.table;
    // The chain stops at the first missing symbol, which `failure` then names. A new table field
    // needs its own line here, or it stays null.
    std::string& f = loaded.failure;
    (void)(look_up(handle, "archive_read_new", t.read_new, f) &&
           look_up(handle, "archive_read_free", t.read_free, f) &&
           look_up(handle, "archive_read_support_filter_gzip", t.support_filter_gzip, f) &&
           look_up(handle, "archive_read_support_format_tar", t.support_format_tar, f) &&
           look_up(handle, "archive_read_open_memory", t.open_memory, f) &&
           look_up(handle, "archive_read_next_header", t.next_header, f) &&
           look_up(handle, "archive_read_data", t.read_data, f) &&
           look_up(handle, "archive_error_string", t.error_string, f) &&
           look_up(handle, "archive_entry_pathname", t.entry_pathname, f) &&
           look_up(handle, "archive_entry_filetype", t.entry_filetype, f) &&
           look_up(handle, "archive_entry_hardlink", t.entry_hardlink, f));
    return loaded;
}

}  // namespace

Result<const ArchiveLibrary*> archive_library() {
    static const Loaded loaded = load();
    if (!loaded.failure.empty()) return CoreError::message(loaded.failure);
    return &loaded.table;
}

}  // namespace vorn::core
