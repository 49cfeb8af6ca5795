#pragma once
// A temporary user profile for an installer under test: the shell's per-user folders (local
// application data and the Start menu's programs) point into a fresh folder for the test's
// time and back after, so the prefix that the other tests share keeps its own.

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vorn::test {

// One registry value, set for a scope and put back (or removed) after.
class ScopedRegValue {
  public:
    ScopedRegValue(HKEY root, std::wstring key, std::wstring name);
    ~ScopedRegValue();
    ScopedRegValue(const ScopedRegValue&) = delete;
    ScopedRegValue& operator=(const ScopedRegValue&) = delete;
    void set_text(DWORD type, const std::wstring& text);

  private:
    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    bool had_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> old_;
};

// A registry value's text (REG_SZ, REG_EXPAND_SZ, unexpanded) or DWORD, if it exists.
std::optional<std::wstring> reg_text(HKEY root, const std::wstring& key, const std::wstring& name);
std::optional<DWORD> reg_dword(HKEY root, const std::wstring& key, const std::wstring& name);

// Every key and value under `key`, as path -> type and bytes, keys with an empty value name.
using RegSnapshot = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;
RegSnapshot reg_snapshot(HKEY root, const std::wstring& key);

// Every folder and file under `root`, as relative path -> its bytes ("/" for a folder).
using FileSnapshot = std::map<std::filesystem::path, std::string>;
FileSnapshot file_snapshot(const std::filesystem::path& root);

class TestProfile {
  public:
    TestProfile();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path local_app_data() const { return root() / "Local"; }
    std::filesystem::path start_menu_programs() const { return root() / "Start Menu" / "Programs"; }

  private:
    TempDir dir_;
    std::vector<std::unique_ptr<ScopedRegValue>> folders_;
};

}  // namespace vorn::test
