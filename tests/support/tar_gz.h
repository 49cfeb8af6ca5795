#pragma once
// Builds gzip-compressed tar archives in memory, with entries of any name and type, so tests
// can hand the unpacker exactly the archive that shows a fault.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

struct TarEntry {
    enum class Type { File, Folder, Symlink, Hardlink };
    std::string path;     // stored as given: "../x" and "/abs" included
    std::string content;  // a file's bytes
    Type type = Type::File;
    std::string target;  // a link's target
    int mode = 0644;

    static TarEntry file(std::string path, std::string content) {
        return {std::move(path), std::move(content), Type::File, "", 0644};
    }
    static TarEntry folder(std::string path) {
        return {std::move(path), "", Type::Folder, "", 0755};
    }
    static TarEntry symlink(std::string path, std::string target) {
        return {std::move(path), "", Type::Symlink, std::move(target), 0777};
    }
    static TarEntry hardlink(std::string path, std::string target) {
        return {std::move(path), "", Type::Hardlink, std::move(target), 0644};
    }
};

std::string make_tar_gz(const std::vector<TarEntry>& entries);
// The file's SHA-256 as the system's sha256sum reports it.
std::string sha256sum(const std::filesystem::path& file);

}  // namespace vorn::test
