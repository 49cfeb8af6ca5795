#pragma once
// The files of an update download, each system's own way.

#include <filesystem>

#include "result.h"

namespace vorn::app {

namespace fs = std::filesystem;

// A file that is deleted when it goes out of scope unless its path was cleared.
struct TempFile {
    fs::path path;
    ~TempFile() {
        if (path.empty()) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// A new empty file in the folder of `target`, so that the final rename stays on one volume.
core::Result<TempFile> make_temp_beside(const fs::path& target);

// Makes the downloaded program runnable and its bytes durable before it is renamed into place.
core::Status make_executable_and_sync(const fs::path& path);

}  // namespace vorn::app
