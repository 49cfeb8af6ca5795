// The resources of the built vorn-laptop-app.exe as Windows reads them: the icon group that
// Explorer and the windows take, the version block of its details and the manifest.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vorn::test {
namespace {

class ProgramResourcesWin : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = (build_dir() / "app" / "vorn-laptop-app.exe").wstring();
        module_ = ::LoadLibraryExW(program_.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(module_) << ::GetLastError();
    }
    void TearDown() override {
        if (module_) ::FreeLibrary(module_);
    }
    std::string resource(LPCWSTR type, WORD id) {
        HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(module_, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        return bytes ? std::string(bytes, ::SizeofResource(module_, found)) : std::string();
    }
    std::wstring version_text(const std::vector<char>& block, const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
            return {};
        return std::wstring(static_cast<const wchar_t*>(value), length - 1);
    }

    std::wstring program_;
    HMODULE module_ = nullptr;
};

TEST_F(ProgramResourcesWin, IconGroupHasEverySizeIn32BitColour) {
    const std::string group = resource(RT_GROUP_ICON, 32512);
    ASSERT_GE(group.size(), 6u);
    std::uint16_t count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (std::uint16_t i = 0; i < count; ++i) {
        const char* entry = group.data() + 6 + 14 * i;
        const int width = static_cast<unsigned char>(entry[0]);
        std::uint16_t bits = 0;
        std::memcpy(&bits, entry + 6, 2);
        sizes.push_back(width == 0 ? 256 : width);
        EXPECT_EQ(bits, 32) << "the " << sizes.back() << " px image";
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    // What the shell gives its windows: the group at the window icon's size.
    HICON icon = static_cast<HICON>(
        ::LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    EXPECT_TRUE(icon);
    if (icon) ::DestroyIcon(icon);
}

TEST_F(ProgramResourcesWin, VersionBlockNamesVornAtTheProjectsVersion) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program_.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 4u);
    EXPECT_EQ(fixed->dwFileVersionLS, 4u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 4u);
    EXPECT_EQ(fixed->dwProductVersionLS, 4u << 16);
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"CompanyName"})
        EXPECT_EQ(version_text(block, name), L"vorn") << name;
    EXPECT_EQ(version_text(block, L"FileVersion"), L"1.4.4");
    EXPECT_EQ(version_text(block, L"ProductVersion"), L"1.4.4");
}

TEST_F(ProgramResourcesWin, ManifestAsksForCommonControls6AndPerMonitorV2) {
    const std::string manifest = resource(RT_MANIFEST, 1);
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos) << manifest;
}

// As the system's activation context reads the manifest: paths past MAX_PATH (where the
// system allows them), and the Windows versions the app is made for, so that Windows 10 and 11
// give it their own behaviour rather than an older one's.
TEST_F(ProgramResourcesWin, ManifestTakesLongPathsAndNamesWindows10) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program_.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = ::CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << ::GetLastError();

    wchar_t value[64] = {};
    SIZE_T written = 0;
    EXPECT_TRUE(::QueryActCtxSettingsW(0, context,
                                       L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                       L"longPathAware", value, std::size(value), &written))
        << ::GetLastError();
    EXPECT_STREQ(value, L"true");

    std::vector<char> info(4096);
    ASSERT_TRUE(::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                               info.data(), info.size(), &written))
        << ::GetLastError();
    ::ReleaseActCtx(context);
    // Two layouts: newer systems (and wine) add a 64-bit MaxVersionTested to each element,
    // which also moves the first one to an 8-byte boundary; mingw's header has the older.
    DWORD count = 0;
    std::memcpy(&count, info.data(), sizeof count);
    ASSERT_GT(count, 0u);
    const bool newer = written == 8 + 32 * count;
    ASSERT_TRUE(newer || written == 4 + 20 * count) << written << " bytes for " << count;
    std::vector<std::wstring> ids;
    for (DWORD i = 0; i < count; ++i) {
        const char* element = info.data() + (newer ? 8 + 32 * i : 4 + 20 * i);
        GUID id{};
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE type{};
        std::memcpy(&id, element, sizeof id);
        std::memcpy(&type, element + sizeof id, sizeof type);
        if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
        wchar_t text[64] = {};
        ::StringFromGUID2(id, text, std::size(text));
        ids.push_back(text);
    }
    // Windows 10 and 11 share theirs; the app needs Windows 10 (its pseudo console, its web
    // view runtime), so no older one is named.
    EXPECT_EQ(ids, std::vector<std::wstring>{L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"});
}

// The subsystem field of a program's PE header.
WORD subsystem_of(const std::filesystem::path& program) {
    const std::string bytes = read_text(program);
    IMAGE_DOS_HEADER dos{};
    if (bytes.size() < sizeof dos) return 0;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        bytes.size() < static_cast<std::size_t>(dos.e_lfanew) + sizeof nt)
        return 0;
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return 0;
    return nt.OptionalHeader.Subsystem;
}

// Started from Explorer, the app opens no console window; the command runs in the console it
// was started from, which waits for it.
TEST(ProgramKinds, TheAppIsAWindowedProgramAndTheCommandAConsoleOne) {
    EXPECT_EQ(subsystem_of(build_dir() / "app" / "vorn-laptop-app.exe"),
              IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(subsystem_of(build_dir() / "app" / "vorn-cli.exe"), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

}  // namespace
}  // namespace vorn::test
