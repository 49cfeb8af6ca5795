#pragma once
// The X clipboard held by a test: xclip serves a file as one type until the owner is dropped.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vorn::test {

class ClipboardOwner {
  public:
    // Waits until the clipboard offers `type`.
    ClipboardOwner(const std::filesystem::path& file, const std::string& type);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace vorn::test
