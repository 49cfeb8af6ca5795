#pragma once
// The files of an update download, each system's own way.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A download kept open from before its check until after its use, so that what is checked is
// what runs. On Windows nobody else may write, rename or delete the file while it is held;
// elsewhere the folder it lies in is the user's own.
class HeldFile {
  public:
    HeldFile() = default;
    explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
    HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) { other.handle_ = none; }
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
    std::intptr_t handle() const { return handle_; }

  private:
    static constexpr std::intptr_t none = -1;
    std::intptr_t handle_ = none;
};

core::Result<HeldFile> hold_file(const fs::path& path);
// Every byte of the held file, read through the held handle.
core::Result<std::string> read_held(const HeldFile& file);
// Moves the verified download `from` (held as `file`) over `target`, where it stays held; on
// Linux it is made runnable and its bytes reach the disk first.
core::Status apply_verified_download(const HeldFile& file, const fs::path& from,
                                     const fs::path& target);
// Starts `program`, held as `file`, as start_replacement does. On Windows the new process
// holds it too, for its whole life: nobody may write, rename or delete it, while reading
// stays open to it (an installer reads itself as it runs) and to others.
core::Status start_held_replacement(HeldFile file, const fs::path& program,
                                    const std::vector<std::string>& args);

}  // namespace vorn::app
