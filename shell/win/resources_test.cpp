// The pages as the stand-in runtime requests them: every request under the app's origin is
// answered from the asset table with its headers, and nothing else is served.

#include <gtest/gtest.h>

#include <map>

#include "assets.h"
#include "standin_run.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

using WinShellAssets = StandInTest;

// Turns the header list into a map so that checks can look values up by name. A repeated name
// fails the test without stopping it, and the later value then stands.
std::map<std::string, std::string> header_map(const webview2::Response& response) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : response.headers) {
        EXPECT_FALSE(out.count(name)) << name << " given twice";
        out[name] = value;
    }
    return out;
}

TEST_F(WinShellAssets, EachRequestIsAnsweredFromTheTableOrRefused) {
    // The rows cover the forms a path may take: a trailing slash is dropped, %2F is decoded, a
    // missing extension finds the .html page, and a query or fragment is ignored. An unknown path
    // gets index.html with status 200, while another host or port gets 404.
    struct Case {
        const char* uri;
        const char* key;  // nullptr: 404
    } cases[] = {
        {"http://vorn.localhost/", "/index.html"},
        {"http://vorn.localhost/index.html", "/index.html"},
        {"http://vorn.localhost/page.js/", "/page.js"},
        {"http://vorn.localhost/locales%2Fde.js", "/locales/de.js"},
        {"http://vorn.localhost/other", "/other.html"},
        {"http://vorn.localhost/terminal.html?project=x", "/terminal.html"},
        {"http://vorn.localhost/terminal.html#bottom", "/terminal.html"},
        {"http://vorn.localhost/no/such/file.js", "/index.html"},
        {"http://vorn.localhost.evil/", nullptr},
        {"http://vorn.localhost:8080/", nullptr},
        {"https://evil.example/page.js", nullptr},
        {"http://localhost/index.html", nullptr},
    };
    StandInRun shell;
    const shell::AppConfig& config = shell.app().config();
    auto code = shell.run([&](StandInRun& s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.uri);
            // Pages are asked for in the script context too, so the answer must depend on the
            // address alone.
            auto response = s.control().request(0, c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
            // Never left to the network: *.localhost is this machine.
            ASSERT_TRUE(response.has_value());
            auto headers = header_map(*response);
            if (!c.key) {
                EXPECT_EQ(response->status, 404);
                EXPECT_EQ(response->body, "");
                continue;
            }
            const std::string key = c.key;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->reason, "OK");
            // The key loses its leading slash, "/page.js" becoming "page.js", because joining a
            // rooted path would discard the folder on the left.
            EXPECT_EQ(response->body,
                      read_text(source_dir() / "shell/testdata/assets" / key.substr(1)));
            EXPECT_EQ(headers["Content-Type"], shell::content_type_for(key));
            EXPECT_EQ(headers["Access-Control-Allow-Origin"], "http://vorn.localhost");
            if (key.ends_with(".html")) {
                EXPECT_EQ(headers["Content-Security-Policy"],
                          shell::page_policy(config.csp, *config.assets, key));
                // The comparison above would also pass if both policies lacked a script hash, so
                // one is demanded separately.
                EXPECT_NE(headers["Content-Security-Policy"].find("'sha256-"), std::string::npos);
                // Looking up a missing header adds it to the map, so this count only rules out
                // extra headers; the value checks above catch missing ones.
                EXPECT_EQ(headers.size(), 3u);
            } else {
                // A script carries no page policy, which the count alone shows: a lookup here
                // would insert the name.
                EXPECT_EQ(headers.size(), 2u);
            }
        }
        // The document of a load goes the same way.
        std::optional<webview2::Response> document;
        ASSERT_TRUE(s.control().load(0, app_page, &document));
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->status, 200);
        EXPECT_EQ(document->body, read_text(source_dir() / "shell/testdata/assets/index.html"));
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
