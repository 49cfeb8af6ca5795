// The Gotify tab's commands through the real bridge, called from the app's main page with
// the keys the page sends; HOME is the harness's temporary folder.
#include "gotify_commands.h"

#include <gtest/gtest.h>

#include "context.h"
#include "harness.h"
#include "http_stub.h"
#include "status.h"

namespace vorn::test {
namespace {

using nlohmann::json;

// The two shapes in which the tests expect a call's outcome: a value under "ok", or a text under
// "err" with its type.
json ok(const json& value) {
    return json{{"ok", value}};
}
json err(const std::string& text) {
    return json{{"err", text}, {"type", "string"}};
}

TEST(GotifyCommands, GetSaveTestAndStatusFromThePage) {
    HttpStub stub;
    ShellRun run(app::app_context(app::app_assets()));
    shell::CommandTable table;
    app::add_gotify_commands(table);
    run.app().set_commands(std::move(table));
    // The test keeps its own pointer to the status handed to the app, so a later change to it is
    // visible to the command.
    auto status = std::make_shared<app::GotifyStatus>();
    run.app().manage(status);
    run.run([&](ShellRun& s) {
        const auto call = [&](const std::string& name, const json& args = json::object()) {
            // Dumping the name as JSON quotes and escapes it, and the dumped arguments are valid
            // JavaScript as they stand.
            return s.invoke(
                "main", "window.vornShell.invoke(" + json(name).dump() + ", " + args.dump() + ")");
        };
        const json defaults = {{"enabled", false}, {"server", ""},  {"client_token", ""},
                               {"app_token", ""},  {"sound", true}, {"min_priority", 0}};
        EXPECT_EQ(call("gotify_get"), ok(defaults));
        EXPECT_EQ(call("gotify_status"), ok(""));

        // The server address has spaces around it and a slash at the end; the stored copy below
        // must have lost both.
        const json form = {{"enabled", true},     {"server", " https://g.example/ "},
                           {"client_token", "C"}, {"app_token", "A"},
                           {"sound", false},      {"min_priority", 8}};
        EXPECT_EQ(call("gotify_save", {{"settings", form}}), ok(nullptr));
        json stored = form;
        stored["server"] = "https://g.example";
        EXPECT_EQ(call("gotify_get"), ok(stored));
        // An array fills the fields in order: listening on, a server, and an empty client token,
        // which is refused. The next read shows that a refused save changes nothing.
        EXPECT_EQ(call("gotify_save", {{"settings", {true, "https://g.example", ""}}}),
                  err("Listening needs the server address and a client token"));
        EXPECT_EQ(call("gotify_get"), ok(stored));
        // Seven values for a record of six fields, so reading the argument fails before the
        // command's own code runs.
        EXPECT_EQ(call("gotify_save", {{"settings", json::array({false, "", "", "", true, 0, 1})}}),
                  err("invalid args `settings` for command `gotify_save`: invalid length 7, "
                      "expected struct Settings with 6 elements"));
        EXPECT_EQ(
            call("gotify_save"),
            err("invalid args `settings` for command `gotify_save`: missing field `settings`"));

        // The form's values, never saved, and away from the UI thread.
        EXPECT_EQ(
            call("gotify_test", {{"settings", {{"server", stub.base()}, {"app_token", "A2"}}}}),
            ok(nullptr));
        ASSERT_EQ(stub.requests().size(), 1u);
        // The saved token is "A", so "A2" in the header proves that the form's value was sent.
        EXPECT_EQ(stub.requests()[0].header("X-Gotify-Key"), std::vector<std::string>{"A2"});

        app::set_gotify_status(*status, "Connected to https://g.example");
        EXPECT_EQ(call("gotify_status"), ok("Connected to https://g.example"));
    });
    // The file is read after the run to confirm that the save reached the disk under the temporary
    // home.
    EXPECT_TRUE(
        read_text(run.home() / ".config/vorn/gotify.json").starts_with("{\n  \"enabled\": true"));
}

}  // namespace
}  // namespace vorn::test
