/*
 * Lets tests redirect the current user's shell folders and compare registry or directory contents
 * as plain data. Building a TestProfile creates the directories first, then points the matching
 * Explorer values at them through ScopedRegValue objects, which hold the earlier contents and
 * write them back on destruction. reg_value is the shared raw read behind both that saving and the
 * typed readers. The two snapshot functions walk a tree into a map, so a test can take one before
 * and one after an operation and compare them.
 */
#include "test_profile.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace vorn::test {

namespace {

const wchar_t* const explorer_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// Calls RegGetValueW twice, first for the size and then for the data. RRF_NOEXPAND keeps
// references such as %USERPROFILE% as stored, so that restoring a value does not replace them with
// their expansion.
std::optional<std::pair<DWORD, std::vector<BYTE>>> reg_value(HKEY root, const std::wstring& key,
                                                             const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    const DWORD any = RRF_RT_ANY | RRF_NOEXPAND;
    if (::RegGetValueW(root, key.c_str(), name.c_str(), any, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (::RegGetValueW(root, key.c_str(), name.c_str(), any, &type, data.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The size from the first call may be larger than the data, so the vector is cut to the count
    // the second call reports.
    data.resize(size);
    return std::pair{type, data};
}

void snapshot_into(HKEY key, const std::wstring& path, RegSnapshot& out) {
    // The key gets an entry of its own, so a key without values or subkeys still shows up in the
    // snapshot.
    out[path] = {REG_NONE, {}};
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
        // The call overwrites this with the length found, so the full capacity must be set again
        // before every call.
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD data_size = 0;
        if (::RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, nullptr, &data_size) !=
            ERROR_SUCCESS)
            break;
        data.assign(data_size, 0);
        name_size = static_cast<DWORD>(name.size());
        ::RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        data.resize(data_size);
        // The colon marks a value: under path K, value V is stored as K\:V, while subkey V is
        // stored as K\V.
        out[path + L"\\:" + std::wstring(name.data(), name_size)] = {type, data};
    }
    for (DWORD i = 0;; ++i) {
        DWORD name_size = static_cast<DWORD>(name.size());
        if (::RegEnumKeyExW(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::wstring child(name.data(), name_size);
        HKEY sub = nullptr;
        if (::RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        snapshot_into(sub, path + L"\\" + child, out);
        ::RegCloseKey(sub);
    }
}

}  // namespace

ScopedRegValue::ScopedRegValue(HKEY root, std::wstring key, std::wstring name)
    : root_(root), key_(std::move(key)), name_(std::move(name)) {
    if (auto old = reg_value(root_, key_, name_)) {
        had_ = true;
        type_ = old->first;
        old_ = std::move(old->second);
    }
}

// Writes back the saved bytes under their saved type, or deletes the value if none was captured.
ScopedRegValue::~ScopedRegValue() {
    if (had_)
        ::RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), type_, old_.data(),
                          static_cast<DWORD>(old_.size()));
    else
        ::RegDeleteKeyValueW(root_, key_.c_str(), name_.c_str());
}

// The size is in bytes and includes the terminator: "ab" gives (2 + 1) * 2 = 6.
void ScopedRegValue::set_text(DWORD type, const std::wstring& text) {
    ::RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), type, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::optional<std::wstring> reg_text(HKEY root, const std::wstring& key, const std::wstring& name) {
    const auto value = reg_value(root, key, name);
    if (!value || (value->first != REG_SZ && value->first != REG_EXPAND_SZ)) return std::nullopt;
    // Stored text may or may not end in a terminator, so the length comes from the byte count and
    // trailing nulls are then dropped.
    std::wstring text(reinterpret_cast<const wchar_t*>(value->second.data()),
                      value->second.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::optional<DWORD> reg_dword(HKEY root, const std::wstring& key, const std::wstring& name) {
    const auto value = reg_value(root, key, name);
    if (!value || value->first != REG_DWORD || value->second.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD number = 0;
    std::memcpy(&number, value->second.data(), sizeof number);
    return number;
}

// A key that cannot be opened gives an empty map, whereas an existing empty key gives one entry.
RegSnapshot reg_snapshot(HKEY root, const std::wstring& key) {
    RegSnapshot out;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return out;
    snapshot_into(opened, key, out);
    ::RegCloseKey(opened);
    return out;
}

// Paths are kept relative to root, so trees under different roots can be compared. A missing root
// throws.
FileSnapshot file_snapshot(const std::filesystem::path& root) {
    FileSnapshot out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root);
        if (entry.is_directory()) {
            out[relative] = "/";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        // An empty file inserts nothing and sets failbit on bytes, but str() still returns an
        // empty string.
        bytes << in.rdbuf();
        out[relative] = bytes.str();
    }
    return out;
}

TestProfile::TestProfile() {
    // The shell's folders, and the programs folder that every per-user install shares: one
    // program's uninstaller leaves it to the others.
    std::filesystem::create_directories(local_app_data() / "Programs");
    std::filesystem::create_directories(start_menu_programs());
    // The shell reads the user's folders from "User Shell Folders" and keeps what it found in
    // "Shell Folders"; both point here, so the shell's own write of the second changes nothing.
    const std::pair<const wchar_t*, std::filesystem::path> folders[] = {
        {L"Local AppData", local_app_data()}, {L"Programs", start_menu_programs()}};
    for (const auto& [name, path] : folders) {
        for (const auto& [key, type] : {std::pair{L"User Shell Folders", REG_EXPAND_SZ},
                                        std::pair{L"Shell Folders", REG_SZ}}) {
            // The constructor saves the old value, so it must run before set_text. Holding
            // pointers lets the vector grow without running a destructor that writes to the
            // registry.
            folders_.push_back(std::make_unique<ScopedRegValue>(
                HKEY_CURRENT_USER, std::wstring(explorer_key) + key, name));
            folders_.back()->set_text(type, path.wstring());
        }
    }
}

}  // namespace vorn::test
