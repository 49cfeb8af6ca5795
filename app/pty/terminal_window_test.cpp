// Where terminal windows open, from the saved file, and what a close saves.
#include "terminal_window.h"

#include <gtest/gtest.h>

#include "assets.h"
#include "context.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

// Each row calls terminal_window_options directly, so the window number is given by the row and
// neither the process-wide counter nor a saved file plays a part. The cascade moves a place by (n
// - 1) % 8 steps of 24: window 2 opens at 100 + 24 = 124 and 50 + 24 = 74, window 8 at 100 + 168 =
// 268, and window 9 is back at 100, 50.
TEST(TerminalWindows, LabelPageSizeAndCascade) {
    const pty::Geometry saved{800, 500, 100, 50};
    const struct {
        std::uint32_t n;
        std::optional<pty::Geometry> saved;
        std::optional<std::string> project;
        std::string label, page;
        int width, height;
        // Empty means the options carry no place. The last row has y but no x and expects both
        // empty, while its saved size still holds.
        std::optional<int> x, y;
    } cases[] = {
        {1, std::nullopt, std::nullopt, "terminal-1", "terminal.html", 1000, 640, {}, {}},
        {1, saved, std::nullopt, "terminal-1", "terminal.html", 800, 500, 100, 50},
        {2, saved, "my.app", "terminal-2", "terminal.html?project=my.app", 800, 500, 124, 74},
        {8, saved, std::nullopt, "terminal-8", "terminal.html", 800, 500, 268, 218},
        {9, saved, std::nullopt, "terminal-9", "terminal.html", 800, 500, 100, 50},
        {3,
         pty::Geometry{700, 400, std::nullopt, 5},
         std::nullopt,
         "terminal-3",
         "terminal.html",
         700,
         400,
         {},
         {}},
    };
    for (const auto& c : cases) {
        const shell::WindowOptions o = pty::terminal_window_options(c.n, c.saved, c.project);
        EXPECT_EQ(o.label, c.label);
        EXPECT_EQ(o.page, c.page);
        EXPECT_EQ(o.title, "vorn");
        EXPECT_EQ(o.width, c.width) << c.n;
        EXPECT_EQ(o.height, c.height) << c.n;
        EXPECT_EQ(o.min_width, 420);
        EXPECT_EQ(o.min_height, 240);
        EXPECT_EQ(o.x, c.x) << c.n;
        EXPECT_EQ(o.y, c.y) << c.n;
        // Its widget draws with WebGL.
        EXPECT_TRUE(o.gpu_compositing) << c.n;
    }
}

// Bad text must come back as none, not as an exception. Key order and unknown keys don't matter,
// but a width given as a string counts as missing.
TEST(TerminalWindows, SavedFileReading) {
    const struct {
        const char* text;
        bool read;
        bool place;
    } cases[] = {
        {R"({"width":800,"height":500,"x":100,"y":50})", true, true},
        {R"({"y":2,"x":1.5,"height":500,"width":800,"other":true})", true, true},
        {R"({"width":800,"height":500})", true, false},
        {R"({"width":800,"height":500,"x":null,"y":null})", true, false},
        {R"({"width":800})", false, false},
        {R"({"width":"800","height":500})", false, false},
        {"", false, false},
        {"[800,500]", false, false},
        {"{\"width\":800,", false, false},
        {"\xff\xfe", false, false},
    };
    for (const auto& c : cases) {
        auto g = pty::parse_geometry(c.text);
        EXPECT_EQ(g.has_value(), c.read) << c.text;
        if (g) {
            // Parsing keeps x and y independently of each other; it is terminal_window_options
            // that uses them only as a pair.
            EXPECT_EQ(g->x.has_value() && g->y.has_value(), c.place) << c.text;
        }
    }
    // A directory without the geometry file reads as no saved geometry.
    TempDir dir;
    EXPECT_FALSE(pty::read_saved_geometry(dir.path()).has_value());
}

// A hand-edited file's numbers that no window can take are ignored as missing ones are: a bad
// size gives the default window, a bad place the shell's placement.
TEST(TerminalWindows, NumbersNoWindowCanTakeAreIgnored) {
    // The sign is checked before the cast, so a width of -0.5 is refused though it would truncate
    // to 0. Accepted numbers lose their fraction toward zero: 800.9 gives 800 and -0.5 as x gives
    // 0. With n = 2 the move is 24, so y = 2147483623 lands exactly on int's maximum and is kept,
    // while 2147483647 would pass it and drops x as well.
    const struct {
        const char* text;
        std::uint32_t n;
        int width, height;
        std::optional<int> x, y;
    } cases[] = {
        {R"({"width":1e300,"height":500,"x":100,"y":50})", 1, 1000, 640, {}, {}},
        {R"({"width":800,"height":-1e300,"x":100,"y":50})", 1, 1000, 640, {}, {}},
        {R"({"width":2147483648,"height":500,"x":100,"y":50})", 1, 1000, 640, {}, {}},
        {R"({"width":800,"height":-2147483649,"x":100,"y":50})", 1, 1000, 640, {}, {}},
        {R"({"width":800,"height":-1100})", 1, 1000, 640, {}, {}},
        {R"({"width":-0.5,"height":500,"x":100,"y":50})", 1, 1000, 640, {}, {}},
        {R"({"width":1e400,"height":500})", 1, 1000, 640, {}, {}},
        {R"({"width":NaN,"height":500})", 1, 1000, 640, {}, {}},
        {R"({"width":Infinity,"height":500})", 1, 1000, 640, {}, {}},
        {R"({"width":800,"height":500,"x":1e300,"y":50})", 1, 800, 500, {}, {}},
        {R"({"width":800,"height":500,"x":100,"y":-1e300})", 1, 800, 500, {}, {}},
        {R"({"width":800,"height":500,"x":2147483648,"y":50})", 1, 800, 500, {}, {}},
        // past double's range the JSON reader refuses the whole file
        {R"({"width":800,"height":500,"x":-1e400,"y":50})", 1, 1000, 640, {}, {}},
        // The edges of the range still hold; a cascade past them drops the place.
        {R"({"width":2147483647,"height":500,"x":-2147483648,"y":2147483647})", 1, 2147483647, 500,
         -2147483648, 2147483647},
        {R"({"width":800,"height":500,"x":100,"y":2147483647})", 2, 800, 500, {}, {}},
        {R"({"width":800,"height":500,"x":100,"y":2147483623})", 2, 800, 500, 124, 2147483647},
        {R"({"width":800.9,"height":500.2,"x":-0.5,"y":99.99})", 1, 800, 500, 0, 99},
    };
    for (const auto& c : cases) {
        // Going through both steps lets a row fail in either one: the parser refuses NaN, the int
        // conversion refuses 1e300, and both end in the default size without a place.
        const shell::WindowOptions o =
            pty::terminal_window_options(c.n, pty::parse_geometry(c.text), std::nullopt);
        EXPECT_EQ(o.width, c.width) << c.text;
        EXPECT_EQ(o.height, c.height) << c.text;
        EXPECT_EQ(o.x, c.x) << c.text;
        EXPECT_EQ(o.y, c.y) << c.text;
    }
}

// At scale 1.5, 1500 x 960 becomes 1000 x 640 and 300, 150 becomes 200, 100. The exact string also
// pins the key order: width before height is not alphabetical, so a JSON type that sorts its keys
// would fail here.
TEST(TerminalWindows, SavingDividesByTheScaleInKeyOrder) {
    const pty::Geometry g = pty::geometry_from_physical({1500, 960}, {300, 150}, 1.5);
    EXPECT_EQ(pty::geometry_json(g), R"({"width":1000.0,"height":640.0,"x":200.0,"y":100.0})");
    auto back = pty::parse_geometry(pty::geometry_json(g));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1000);
    EXPECT_EQ(*back->y, 100);
}

// The widget comes from its npm packages at build time: every file the page names is there.
TEST(TerminalWindows, ThePageAndEveryFileItLoadsAreServed) {
    const shell::AssetTable& assets = app::app_assets();
    const auto* page_entry = shell::find_asset(assets, "/terminal.html");
    ASSERT_NE(page_entry, nullptr);
    auto page = shell::decompress_asset(*page_entry);
    ASSERT_TRUE(page);
    std::vector<std::string> named;
    for (const char* attr : {"src=\"", "href=\""}) {
        // Takes the text up to the closing quote and puts a slash in front, so src="a.js" is
        // looked up as /a.js. The page's paths must therefore be double-quoted and have no leading
        // slash.
        for (auto at = page->find(attr); at != std::string::npos; at = page->find(attr, at + 1)) {
            const auto start = at + std::string(attr).size();
            named.push_back("/" + page->substr(start, page->find('"', start) - start));
        }
    }
    // Guards the scan itself: if it matched nothing, the loop below would pass without checking
    // the page's files. Adding or removing a src or href in the page means changing this number.
    EXPECT_EQ(named.size(), 10u);
    // Added after the count, so these two are checked whether or not the page names them.
    named.push_back("/terminal.js");
    named.push_back("/vendor/xterm/LICENSE");
    for (const std::string& key : named) {
        const auto* entry = shell::find_asset(assets, key);
        ASSERT_NE(entry, nullptr) << key;
        auto text = shell::decompress_asset(*entry);
        ASSERT_TRUE(text) << key;
        // Measured after decompression, so an empty or stub file fails even though its entry
        // exists.
        EXPECT_GT(text->size(), 100u) << key;
    }
}

}  // namespace

}  // namespace vorn::test
