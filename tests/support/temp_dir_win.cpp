/*
 * Implements the temporary folder, the scoped environment variable and the file helpers for
 * Windows. Environment names and values are held as UTF-8 and converted to wide text for the
 * system. Helpers that cannot read or write a file throw, so a test stops at the cause.
 */
#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "child_env.h"
#include "temp_dir.h"
#include "wide_text.h"

namespace vorn::test {

TempDir::TempDir() {
    std::random_device rd;
    // CreateDirectoryW fails when the name already exists, so success means the folder is new and
    // belongs to this object. Another random number is tried after a failure, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto name =
            L"vorn-test-" + std::to_wstring(rd()) + std::to_wstring(::GetCurrentProcessId());
        const auto candidate = std::filesystem::temp_directory_path() / name;
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files, which tests make, block removal until their attribute is cleared.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (auto old = core::env_value(name_)) {
        had_ = true;
        old_ = *old;
    }
    // A null value means the variable is to be absent for the scope; passing nullptr to
    // SetEnvironmentVariableW deletes it.
    if (value)
        core::set_env_value(name_, value);
    else
        ::SetEnvironmentVariableW(core::wide_from_utf8(name_).c_str(), nullptr);
}

ScopedEnv::~ScopedEnv() {
    // Without had_, a variable that was unset before would come back as an empty one.
    if (had_)
        core::set_env_value(name_, old_);
    else
        ::SetEnvironmentVariableW(core::wide_from_utf8(name_).c_str(), nullptr);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state too, so this check covers both the open
    // and the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_sparse(const std::filesystem::path& path, std::uintmax_t size) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    // resize_file needs an existing file, so an empty one is created above, and its block closes
    // the stream before the size changes.
    std::filesystem::resize_file(path, size);
}

namespace {
std::filesystem::path env_path(const char* name, const char* fallback) {
    auto v = core::env_value(name);
    const std::string text = v ? *v : fallback;
    // The char8_t string makes path decode the bytes as UTF-8; a plain char string would be read
    // in the native narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
}  // namespace

std::filesystem::path source_dir() {
    return env_path("VORN_SOURCE_DIR", VORN_TEST_SOURCE_DIR);
}
std::filesystem::path build_dir() {
    return env_path("VORN_BUILD_DIR", VORN_TEST_BUILD_DIR);
}
std::filesystem::path fixture(const std::string& name) {
    return source_dir() / "tests" / "fixtures" / name;
}

}  // namespace vorn::test
