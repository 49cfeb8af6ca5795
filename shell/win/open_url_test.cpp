// Opening web addresses: the prefix's registered browser (a logging stand-in, never the
// host's) receives exactly the address; anything else starts nothing.
#include "open_url.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "testdata/message_pump.h"

namespace vorn::shell::win {
namespace {

namespace fs = std::filesystem;

std::string log_text(const fs::path& log) {
    std::error_code ec;
    return fs::exists(log, ec) ? test::read_text(log) : std::string();
}

TEST(OpenUrl, RefusedAddressesStartNothing) {
    test::TempDir t;
    const fs::path log = t / "browser.log";
    test::ScopedEnv logged("VORN_STANDIN_LOG", log.string().c_str());
    for (const std::string url :
         {"", "ftp://example.com/", "file:///C:/Windows/System32/calc.exe", "mailto:a@example.com",
          "javascript:alert(1)", "HTTPS://example.com/", "https://", "https://exa mple.com/",
          "https://example.com/a b", "https://example.com\\evil", "https://example.com/\ttab",
          "https://user@example.com/", "C:\\Windows\\notepad.exe", "calc", "--help"}) {
        const auto r = open_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().text(), "not a web address: " + url);
    }
    // Nothing was started that could have written late: the good address below is the first.
    ASSERT_TRUE(open_url("https://example.com/after"));
    ASSERT_TRUE(test::pump_until([&] { return !log_text(log).empty(); }));
    EXPECT_EQ(log_text(log), "browser\thttps://example.com/after\n");
}

TEST(OpenUrl, TheRegisteredBrowserGetsTheAddressByteForByte) {
    test::TempDir t;
    const fs::path log = t / "browser.log";
    test::ScopedEnv logged("VORN_STANDIN_LOG", log.string().c_str());
    const struct {
        std::string url;
        std::string arrives;
    } cases[] = {
        {"https://vorn.example/device?code=AB-12&x=%20y#top",
         "https://vorn.example/device?code=AB-12&x=%20y#top"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"https://github.com/settings/ssh/new", "https://github.com/settings/ssh/new"},
        {"https://example.com/caf\xC3\xA9/\xE2\x9C\x93?q=%25PATH%25^&|<>",
         "https://example.com/caf\xC3\xA9/\xE2\x9C\x93?q=%25PATH%25^&|<>"},
        // A quote would end the quoted argument of the browser's command early.
        {"https://example.com/a\"b\"", "https://example.com/a%22b%22"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = open_url(c.url);
        ASSERT_TRUE(r) << r.error().text();
        expected += "browser\t" + c.arrives + "\n";
        // One at a time, so the lines come in order.
        EXPECT_TRUE(test::pump_until([&] { return log_text(log).size() >= expected.size(); }));
        EXPECT_EQ(log_text(log), expected);
    }
}

}  // namespace
}  // namespace vorn::shell::win
