// The resources of the built vorn-laptop-app.exe as Windows reads them: the icon group that
// Explorer and the windows take, the version block of its details and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace vorn::test
