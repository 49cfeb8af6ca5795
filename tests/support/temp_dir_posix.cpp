/*
 * Implements the temporary folder, the scoped environment variable and the file helpers with POSIX
 * calls. Destructors put back what the constructors changed. Fixture paths hang off the source
 * folder, which an environment variable can override at run time.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place and creates the folder in the same step, so it needs a
    // writable buffer and path_ is taken from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error codes keep the filesystem calls from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests make read-only folders on purpose; open them up so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The folder is opened up before increment tries to descend into it. Symlinks are left out
        // because permissions follows them and would change a target that may lie outside the
        // test's folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The walk yields only what lies inside path_, so the folder itself is handled here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) {
        // Tells a variable set to an empty string from one that was not set, which the destructor
        // has to remove.
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name_.c_str(), value, 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    // A bare file name has no parent to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

static std::filesystem::path env_dir(const char* name, const char* fallback) {
    const char* v = ::getenv(name);
    return v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::filesystem::path source_dir() {
    return env_dir("VORN_SOURCE_DIR", VORN_TEST_SOURCE_DIR);
}
std::filesystem::path build_dir() {
    return env_dir("VORN_BUILD_DIR", VORN_TEST_BUILD_DIR);
}
std::filesystem::path fixture(const std::string& name) {
    return source_dir() / "tests" / "fixtures" / name;
}

void write_sparse(const std::filesystem::path& path, std::uintmax_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const int rc = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    // Checked only after the close, so the descriptor is released on failure as well.
    if (rc != 0) throw std::runtime_error("cannot size " + path.string());
}

}  // namespace vorn::test
