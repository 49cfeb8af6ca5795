// Names outside ASCII, as UTF-8 text, become the same path as libstdc++'s own UTF-8 path does,
// and come back as the text they were: on Windows no code page stands in between.
#include "path_text.h"

#include <gtest/gtest.h>

#include "fs_util.h"

namespace vorn::core {
namespace {

namespace fs = std::filesystem;

std::string text_of(std::u8string_view u8) {
    return std::string(u8.begin(), u8.end());
}

const std::u8string_view names_outside_ascii[] = {
    u8"Jos\u00e9 M\u00fcller \u5f20\u4f1f",  // Latin-1, and CJK that no Western code page has
    u8"\u0417\u0430\u043c\u0435\u0442\u043a\u0438",
    u8"caf\u00e9 \u2014 \u20ac",
    u8"\U0001F600 \U00020BB7",  // outside the BMP: surrogate pairs on Windows
    u8"plain ascii",
};

#ifdef _WIN32
const std::u8string_view home_folder = u8"C:\\Users\\Jos\u00e9 M\u00fcller \u5f20\u4f1f";
#else
const std::u8string_view home_folder = u8"/home/Jos\u00e9 M\u00fcller \u5f20\u4f1f";
#endif

TEST(PathText, NamesOutsideAsciiMakeTheirOwnPathAndComeBackUnchanged) {
    for (const auto name : names_outside_ascii) {
        const std::string text = text_of(name);
        SCOPED_TRACE(text);
        const fs::path expected{std::u8string(name)};
        EXPECT_EQ(path_from_utf8(text).native(), expected.native());
        EXPECT_EQ(utf8_from_path(expected), text);
        EXPECT_EQ(utf8_from_path(path_from_utf8(text)), text);
        // A name joined under a folder is one component of the path, found again as such.
        const fs::path inside = path_from_utf8(text_of(home_folder)) / path_from_utf8(text);
        EXPECT_EQ(utf8_from_path(inside.filename()), text);
        EXPECT_EQ(utf8_from_path(inside.parent_path()), text_of(home_folder));
    }
}

TEST(PathText, NormalAbsoluteKeepsNamesOutsideAscii) {
    const fs::path home{std::u8string(home_folder)};
    for (const auto name : names_outside_ascii) {
        const fs::path folder = home / fs::path(std::u8string(name));
        SCOPED_TRACE(utf8_from_path(folder));
        EXPECT_EQ(normal_absolute(folder).native(), folder.native());
        EXPECT_EQ(normal_absolute(folder / "." / "Code" / "..").native(), folder.native());
        EXPECT_EQ(normal_absolute(folder / "").native(), folder.native());  // trailing separator
        EXPECT_TRUE(path_within(folder / "Code", home));
    }
    EXPECT_EQ(normal_absolute(home.root_path()).native(), home.root_path().native());
}

#ifdef _WIN32
// Windows names are UTF-16 that need not be valid: such a name still has a text to show.
TEST(PathText, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
    const struct {
        std::wstring native;
        std::string text;
    } cases[] = {
        {std::wstring(L"a") + wchar_t(0xD800) + L"b",
         "a\xEF\xBF\xBD"
         "b"},
        {std::wstring(L"x") + wchar_t(0xDC00), "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_from_path(fs::path(c.native)), c.text);
}
#endif

}  // namespace
}  // namespace vorn::core
