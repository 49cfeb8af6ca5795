// Files dropped on a page: the page's drop message brings the runtime's file objects, whose
// full paths reach that window's page as the drop event.

#include <gtest/gtest.h>

#include "standin_run.h"

namespace vorn::test {
namespace {

using WinShellDragDrop = StandInTest;

using Json = nlohmann::json;

TEST_F(WinShellDragDrop, TheDroppedFilesFullPathsReachThatWindowsPage) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        const std::vector<std::string> files = {"C:\\Users\\Public\\my notes.txt",
                                                "D:\\Fotos\\Grüße 日本.png"};
        s.post(0, R"({"doc":"drop-doc","drop":true})", app_page, files);
        auto dropped = s.wait_element(0, [](const Element& e) { return e.value[0] == "e"; });
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->tag, "drop-doc");
        EXPECT_EQ(dropped->value, (Json{"e", "vorn://drag-drop", {{"paths", files}}}));

        // A drop of nothing still ends the drag on the page.
        s.post(0, R"({"doc":"drop-doc","drop":true})");
        auto events = [&] {
            std::size_t n = 0;
            for (const Element& e : s.elements(0)) n += e.value[0] == "e";
            return n;
        };
        ASSERT_TRUE(s.wait_until([&] { return events() == 2; }));
        EXPECT_EQ(s.elements(0).back().value,
                  (Json{"e", "vorn://drag-drop", {{"paths", Json::array()}}}));
        // Another document's drop, once this one has spoken, goes nowhere.
        s.post(0, R"({"doc":"other-doc","drop":true})", app_page, files);
        s.post(0, call_text("drop-doc", 1, "plugin:event|listen", {{"event", "x"}}));
        ASSERT_TRUE(s.reply(0, 1).contains("ok"));
        EXPECT_EQ(events(), 2u);
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
