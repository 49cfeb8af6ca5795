#pragma once
// The files of an update download, each system's own way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::app {

namespace fs = std::filesystem;

// A new file of our own: removed when it goes, unless released. One owner at a time, so it
// moves and never copies (a copy's end would remove the file under the other).
class TempFile {
  public:
    static constexpr std::intptr_t none = -1;

    TempFile() = default;
    TempFile(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
        other.path_.clear();
        other.handle_ = none;
    }
    TempFile& operator=(TempFile&& other) noexcept {
        if (this != &other) {
            reset();
            path_ = std::move(other.path_);
            handle_ = other.handle_;
            other.path_.clear();
            other.handle_ = none;
        }
        return *this;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { reset(); }

    const fs::path& path() const { return path_; }
    // On POSIX the file open for reading and writing, the one every byte goes through, until
    // it is held; on Windows none (curl writes the file by its name).
    std::intptr_t handle() const { return handle_; }
    void close_handle();
    // The file has moved to a name that is not ours to remove.
    void release() { path_.clear(); }

  private:
    void reset();
    fs::path path_;
    std::intptr_t handle_ = none;
};

// A new empty file in `folder`, a folder of the app's own: readable and writable by its owner
// alone, never made through a link.
core::Result<TempFile> make_download_file(const fs::path& folder);

// What a curl run into a download file did.
struct CurlRun {
    int exit_code = -1;
    std::string stderr_text;  // curl's own report, trimmed
    std::string http_code;    // %{http_code}
    bool over_limit = false;  // more than the limit reached the file
};

// Runs curl with `args` (the address last), its body into `file`; no more than `limit` bytes
// are ever kept: curl is stopped once more arrive. On POSIX the bytes pass through the file's
// open handle, never its name.
core::Result<CurlRun> run_curl_into(core::HostSystem& host, core::Args args, const TempFile& file,
                                    std::uint64_t limit);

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

// Holds the download for reading, and lets go of every handle of ours that could write it. On
// POSIX its name must still lead to the file the bytes went into.
core::Result<HeldFile> hold_file(TempFile& file);
// The held file's bytes in order, a piece at a time, read through the held handle.
core::Status read_held_pieces(const HeldFile& file,
                              const std::function<void(std::string_view)>& piece);
// Every byte of the held file at once.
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

// Removes `folder` with what it holds when it is a real folder of the user's own, following no
// link at its place or inside it. True when nothing is left at its place that was ours.
bool remove_own_folder(const fs::path& folder);

}  // namespace vorn::app
