#pragma once
// A fresh folder per test, removed with everything in it when the test ends.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorn::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope and restores the old value after.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

std::string read_text(const std::filesystem::path& path);
// Creates the missing parent folders first.
void write_text(const std::filesystem::path& path, const std::string& text);
// A file of `size` bytes that takes no disk space (a hole), for size limits.
void write_sparse(const std::filesystem::path& path, std::uintmax_t size);
// The repository's root and build folder, as CTest passes them.
std::filesystem::path source_dir();
std::filesystem::path build_dir();
std::filesystem::path fixture(const std::string& name);

}  // namespace vorn::test
