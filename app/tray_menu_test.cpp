/*
 * Exercises the menu list, label changes, style file and icon picture without a real tray.
 * RecordingTray stands in for the shell's tray and keeps each label by item id, while items_of
 * pairs it with the ids that the real menu defines. The style tests read from a temporary folder
 * passed in directly, so HOME plays no part, and the icon test inspects the PNG header bytes.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <map>

#include "context.h"
#include "icons.h"
#include "path_text.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

// Records label changes; fails on the item named in `fail_on`.
class RecordingTray : public shell::Tray {
  public:
    std::map<std::string, std::string> labels;
    std::string fail_on;
    core::Status set_label(const std::string& id, const std::string& label) override {
        // The failing item is left out of the map, so a test can tell which labels were applied
        // before the error.
        if (id == fail_on) return core::CoreError::message("cannot set " + id);
        labels[id] = label;
        return {};
    }
    core::Status set_icon_png(std::span<const unsigned char>) override { return {}; }
    std::vector<std::string> item_ids() const override { return {}; }
};

app::TrayItems items_of(RecordingTray& tray) {
    // Only a pointer to the tray is kept, so the caller's tray must outlive the returned items.
    app::TrayItems items{&tray, {}};
    for (const auto& item : app::tray_menu_items()) {
        items.ids.push_back(item.id);
        // Seeding the English labels lets a test tell an untouched item from a changed one.
        tray.labels[item.id] = item.label;
    }
    return items;
}

}  // namespace

TEST(TrayMenu, FiveItemsInMenuOrder) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : app::tray_menu_items()) got.emplace_back(item.id, item.label);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"open", "Open vorn"},
        {"terminal", "Terminal on the server"},
        {"external", "Open in an external terminal"},
        {"shot", "Send clipboard to the server"},
        {"quit", "Quit"},
    };
    EXPECT_EQ(got, expected);
}

TEST(TrayLabels, PairsLabelsWithItemsInOrder) {
    RecordingTray tray;
    app::TrayItems items = items_of(tray);
    // Six labels for five items: the sixth has no partner and is dropped without an error.
    ASSERT_TRUE(app::set_tray_labels(items, {"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(
        tray.labels,
        (std::map<std::string, std::string>{
            {"open", "1"}, {"terminal", "2"}, {"external", "3"}, {"shot", "4"}, {"quit", "5"}}));

    RecordingTray tray2;
    app::TrayItems items2 = items_of(tray2);
    // Two labels for five items: the last three keep their English text.
    ASSERT_TRUE(app::set_tray_labels(items2, {"Öffnen", "Terminal"}));
    EXPECT_EQ(tray2.labels["open"], "Öffnen");
    EXPECT_EQ(tray2.labels["terminal"], "Terminal");
    EXPECT_EQ(tray2.labels["external"], "Open in an external terminal");
    EXPECT_EQ(tray2.labels["quit"], "Quit");
}

TEST(TrayLabels, TheFirstFailureEndsTheCommand) {
    RecordingTray tray;
    tray.fail_on = "external";
    app::TrayItems items = items_of(tray);
    auto status = app::set_tray_labels(items, {"a", "b", "c", "d", "e"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "cannot set external");
    EXPECT_EQ(tray.labels["terminal"], "b");  // items before it keep their new text
    // The item after the failing one is never reached, so it still has its seeded label.
    EXPECT_EQ(tray.labels["shot"], "Send clipboard to the server");
}

TEST(TrayIconStyle, ColouredUnlessTheFileSaysOtherwise) {
    struct Case {
        std::optional<std::string> file;
        bool colored;
    };
    // Surrounding white space is tolerated, but case and spelling are not. A missing file means
    // coloured, whereas an empty one means monochrome.
    const Case cases[] = {
        {std::nullopt, true}, {"color", true}, {"color\n", true}, {" color ", true},
        {"Color", false},     {"mono", false}, {"", false},       {"colour", false},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps an earlier case's file from being read by the one
        // without a file.
        TempDir dir;
        if (c.file) write_text(dir / "tray-icon", *c.file);
        EXPECT_EQ(app::tray_icon_colored_in(dir.path()), c.colored) << c.file.value_or("(none)");
    }
}

TEST(TrayIconImage, ColouredIsTheWindowIconAndMonoA44PixelRgbaPicture) {
    const std::vector<unsigned char> icon{1, 2, 3};
    EXPECT_EQ(app::tray_icon_image(icon, true), icon);
    EXPECT_TRUE(app::tray_icon_image({}, true).empty());  // no default icon: no image

    const std::vector<unsigned char> mono = app::tray_icon_image(icon, false);
    // A PNG signature takes 8 bytes and the IHDR chunk 25, so anything longer than 33 makes the
    // indexing below valid.
    ASSERT_GT(mono.size(), 33u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), mono.begin()));
    auto be32 = [&](std::size_t at) {
        // PNG stores its integers with the high byte first: 0, 0, 0, 44 reads as 44.
        return (mono[at] << 24) | (mono[at + 1] << 16) | (mono[at + 2] << 8) | mono[at + 3];
    };
    // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
    // hence offset 16.
    EXPECT_EQ(be32(16), 44);  // IHDR width
    EXPECT_EQ(be32(20), 44);  // height
    EXPECT_EQ(mono[24], 8);   // bit depth
    EXPECT_EQ(mono[25], 6);   // RGBA
}

}  // namespace vorn::test
