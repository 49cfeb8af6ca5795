// The page commands through the real bridge: the app's own pages and configuration in the
// real web view, each command called from page script with the keys the pages send. HOME is
// a temporary folder and the programs the bodies start are stand-ins first on PATH.
#include "command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "capabilities.h"
#include "context.h"
#include "harness.h"
#include "settings.h"
#include "standins.h"
#include "temp_dir.h"
#include "tray_menu.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The stand-ins of these tests, in app/testdata.
fs::path testdata(const std::string& name) {
    return source_dir() / "app/testdata" / name;
}

class PageCommands : public ::testing::Test {
  protected:
    PageCommands() : standins_({"tailscale", "mutagen", "secret-tool", "sudo", "pkexec"}) {
        standins_.add_file("ssh", testdata("ssh_standin.py"));
        standins_.add_file("curl", testdata("curl_standin.py"));
        // macOS's preference and process tools, recorded.
        for (const char* tool : {"defaults", "killall"})
            standins_.add_file(tool, testdata("recorder.py"));
        // Elevated scripts are recorded, never run.
        standins_.set("pkexec-mode", "record");
        standins_.set("sudo-mode", "record");
    }

    // Runs `steps` in the app's main page once it has loaded, with the tray built so its
    // state is there for set_tray_labels.
    void in_app(const std::function<void()>& steps) {
        shell::CommandTable table;
        app::add_page_commands(table);
        run_.app().set_commands(std::move(table));
        run_.run([&](ShellRun&) {
            auto tray = app::build_tray(run_.app());
            ASSERT_TRUE(tray.ok()) << tray.error().text();
            steps();
        });
    }

    // The page's call: {"ok": value} or {"err": text, "type": "string"}.
    json call(const std::string& name, const json& args = json::object()) {
        return run_.invoke(
            "main", "window.vornShell.invoke(" + json(name).dump() + ", " + args.dump() + ")");
    }
    json ok(const json& value) { return json{{"ok", value}}; }
    json err(const std::string& text) { return json{{"err", text}, {"type", "string"}}; }

    // A window with the terminal page, as a terminal window is labelled; true once loaded.
    bool terminal_window(const std::string& label) {
        shell::WindowOptions window;
        window.label = label;
        window.page = "terminal.html";
        return run_.app().create_window(window).ok() && run_.wait_loaded(label);
    }

    std::vector<LoggedCall> ssh_calls() const { return standins_.calls_of("ssh"); }

    Standins standins_;
    ShellRun run_{app::app_context(app::app_assets())};
};

TEST_F(PageCommands, SetupStepsAnswerTheWizard) {
    in_app([&] {
        json tailnet = call("setup_tailnet");
        ASSERT_TRUE(tailnet.contains("ok")) << tailnet.dump();
        EXPECT_EQ(tailnet["ok"]["state"], "running");
        EXPECT_EQ(tailnet["ok"]["peers"],
                  json::parse(R"([["ana-desktop",false],["bob-nas",true],["vorn",true]])"));

        EXPECT_EQ(call("setup_ssh_ready", {{"server", "vorn"}}), ok(true));
        EXPECT_EQ(call("setup_ssh", {{"id", 7}, {"server", "vorn"}}), ok("ready"));
        const auto logins = ssh_calls();
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[1].args.back(), "true");
        EXPECT_EQ(logins[1].args[logins[1].args.size() - 2], "dev@100.88.14.9");

        standins_.set("ssh-login", "255");
        EXPECT_EQ(call("setup_ssh_ready", {{"server", "vorn"}}), ok(false));
        // Not let in and not signed in: the key is made, the upload is refused at home.
        json sent = call("setup_ssh", {{"id", 7}, {"server", "vorn"}});
        EXPECT_EQ(sent, err("not signed in")) << sent.dump();
        EXPECT_TRUE(fs::exists(run_.home() / ".ssh/id_ed25519.pub"));

        json unknown = call("setup_ssh_ready", {{"server", "nope"}});
        ASSERT_TRUE(unknown.contains("err")) << unknown.dump();

        // No other session covers the folder.
        EXPECT_EQ(call("setup_folder_check", {{"codeDir", "~/Code"}}), ok(nullptr));
    });
}

TEST_F(PageCommands, ShareSettingsAndSending) {
    in_app([&] {
        EXPECT_EQ(call("shots_enabled"), ok(true));
        EXPECT_EQ(call("shots_keep_days"), ok(7));
        EXPECT_EQ(call("shots_set", {{"on", false}}), ok("File sharing is off."));
        EXPECT_EQ(call("shots_enabled"), ok(false));
        EXPECT_TRUE(fs::exists(run_.home() / ".config/vorn/shots-off"));

        json keep = call("shots_set_keep", {{"days", 3}});
        ASSERT_TRUE(keep.contains("ok")) << keep.dump();
        EXPECT_TRUE(keep["ok"].is_string());
        EXPECT_EQ(call("shots_keep_days"), ok(3));
        EXPECT_EQ(read_text(run_.home() / ".config/vorn/share-keep-days"), "3");

        const std::string off = "file sharing is off; turn it on with vorn laptop share on";
        EXPECT_EQ(call("shots_send"), err(off));
        write_text(run_.home() / "a.txt", "a");
        EXPECT_EQ(call("shots_send_files", {{"paths", {(run_.home() / "a.txt").string()}}}),
                  err(off));

        EXPECT_EQ(call("shots_use_for_mac"), ok("macOS now saves screenshots into ~/vorn-share."));
        const auto defaults = standins_.calls_of("defaults");
        ASSERT_EQ(defaults.size(), 1u);
        EXPECT_EQ(defaults[0].args,
                  (std::vector<std::string>{"write", "com.apple.screencapture", "location",
                                            (run_.home() / "vorn-share").string()}));
        EXPECT_TRUE(fs::is_directory(run_.home() / "vorn-share"));
    });
}

TEST_F(PageCommands, ServerVariablesAndGitAccounts) {
    in_app([&] {
        EXPECT_EQ(call("env_projects"), ok(json::array({"web", "api"})));
        EXPECT_EQ(call("env_read", {{"project", "web"}}),
                  ok(json::parse(R"([{"key":"A","value":"1"},{"key":"B","value":"two"}])")));
        // A Var comes as an object or as a pair.
        EXPECT_EQ(call("env_save", {{"project", "web"},
                                    {"set", json::parse(R"([{"key":"C","value":"3"},["D","4"]])")},
                                    {"unset", {"A"}}}),
                  ok(nullptr));
        auto calls = ssh_calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2].args.back(), "vorn project env set web --stdin");
        EXPECT_EQ(calls[calls.size() - 2].input, "C=3\nD=4\n");
        EXPECT_EQ(calls.back().args.back(), "vorn project env unset web A");

        EXPECT_EQ(call("git_status"),
                  ok(json::parse(R"({"accounts":[],"public_key":"ssh-ed25519 K"})")));
        EXPECT_EQ(call("git_default_key"), ok("ssh-ed25519 DEFAULT vorn"));
        EXPECT_EQ(call("git_test", {{"url", "git@host:o/r.git"}, {"write", true}}),
                  ok("did: vorn git test 'git@host:o/r.git' --write"));
        EXPECT_EQ(call("git_trust", {{"host", "host"}, {"fingerprint", "SHA256:x"}}),
                  ok("did: vorn git trust 'host' --fingerprint 'SHA256:x'"));
        EXPECT_EQ(call("git_remove_account", {{"name", "work"}}),
                  ok("did: vorn git account remove 'work'"));

        // The optional token and user: absent, null and given.
        EXPECT_EQ(call("git_add_account", {{"name", "w"}, {"host", "h"}, {"owners", {"o"}}}),
                  ok("did: vorn git account add 'w' --host 'h' --owner 'o'"));
        EXPECT_EQ(call("git_add_account", {{"name", "w"},
                                           {"host", "h"},
                                           {"owners", json::array()},
                                           {"token", nullptr},
                                           {"user", nullptr}}),
                  ok("did: vorn git account add 'w' --host 'h'"));
        EXPECT_EQ(call("git_add_account", {{"name", "w"},
                                           {"host", "h"},
                                           {"owners", json::array()},
                                           {"token", "secret"},
                                           {"user", "me"}}),
                  ok("did: vorn git account add 'w' --host 'h' --token --user 'me'"));
        EXPECT_EQ(ssh_calls().back().input, "secret");
        for (const LoggedCall& c : ssh_calls())
            for (const std::string& a : c.args) EXPECT_EQ(a.find("secret"), std::string::npos);

        // They only talk to the server, so they work without a home folder.
        for (const char* home : {static_cast<const char*>(nullptr), ""}) {
            ScopedEnv no_home("HOME", home);
            EXPECT_EQ(call("env_projects"), ok(json::array({"web", "api"})));
            EXPECT_EQ(call("git_default_key"), ok("ssh-ed25519 DEFAULT vorn"));
        }
    });
}

TEST_F(PageCommands, AppAccountAndPreferences) {
    in_app([&] {
        EXPECT_EQ(call("about"), ok(json::parse(R"({"version":"1.4.4","cli":null})")));
        EXPECT_EQ(call("update_check"), ok(nullptr));
        // Nothing is newer: that comes first, whatever kind of copy this is.
        EXPECT_EQ(call("update_install"), err("vorn is up to date"));
        // The test program has no command beside it to install.
        EXPECT_EQ(call("update_cli_in_terminal"),
                  err("this copy of vorn does not carry the vorn command"));

        EXPECT_EQ(call("account"), ok(json::parse(R"({"signed_in":false})")));
        EXPECT_EQ(call("sign_out"), ok(nullptr));
        json start = call("sign_in");
        ASSERT_TRUE(start.contains("err")) << start.dump();
        EXPECT_NE(start["err"].get<std::string>().find("cannot reach"), std::string::npos);
        json poll = call("sign_in_poll", {{"deviceCode", "dev-code"}});
        ASSERT_TRUE(poll.contains("err")) << poll.dump();
        bool code_sent = false;
        for (const LoggedCall& c : standins_.calls_of("curl"))
            if (c.input && c.input->find("dev-code") != std::string::npos) code_sent = true;
        EXPECT_TRUE(code_sent);
        EXPECT_EQ(call("open_link", {{"url", "file:///etc/passwd"}}),
                  err("not a web address: file:///etc/passwd"));
        EXPECT_EQ(call("save_sync", {{"server", 7}, {"form", {{"enabled", true}}}}),
                  err("not signed in"));

        json prefs = call("desktop_prefs");
        ASSERT_TRUE(prefs.contains("ok")) << prefs.dump();
        EXPECT_EQ(prefs["ok"]["open_at_login"], false);
        EXPECT_EQ(prefs["ok"]["close_to_tray"], true);
        // Nothing given changes nothing.
        EXPECT_EQ(call("desktop_prefs_set", json::object()), ok(nullptr));
        EXPECT_FALSE(fs::exists(run_.home() / ".config/vorn/close-to-tray"));
        EXPECT_EQ(call("desktop_prefs_set", {{"openAtLogin", nullptr}, {"closeToTray", false}}),
                  ok(nullptr));
        EXPECT_EQ(read_text(run_.home() / ".config/vorn/close-to-tray"), "off");
        EXPECT_EQ(call("desktop_prefs")["ok"]["close_to_tray"], false);
    });
}

TEST_F(PageCommands, ConnectionCommands) {
    in_app([&] {
        json status = call("status");
        ASSERT_TRUE(status.contains("ok")) << status.dump();
        EXPECT_EQ(status["ok"]["connected"], false);
        EXPECT_EQ(status["ok"]["server"], nullptr);

        // No force key and a null force both mean off; a server the tailnet lacks fails.
        for (const json& args :
             {json{{"server", "nope"}, {"codeDir", "~/Code"}},
              json{{"server", "nope"}, {"codeDir", "~/Code"}, {"force", nullptr}}}) {
            json connected = call("connect", args);
            ASSERT_TRUE(connected.contains("err")) << connected.dump();
            EXPECT_NE(connected["err"].get<std::string>().find("nope"), std::string::npos)
                << connected.dump();
        }
        EXPECT_FALSE(fs::exists(run_.home() / ".config/vorn/laptop.json"));

        EXPECT_EQ(call("disconnect"), ok("Disconnected. Your files stay on both sides; the "
                                         "certificate stays trusted.\n"));
    });
}

TEST_F(PageCommands, TrayCommands) {
    in_app([&] {
        EXPECT_EQ(call("tray_icon"), ok(true));
        EXPECT_EQ(call("tray_icon_choose", {{"colored", false}}), ok(nullptr));
        EXPECT_EQ(call("tray_icon"), ok(false));
        EXPECT_EQ(call("set_tray_labels", {{"labels", {"Öffnen", "Terminal"}}}), ok(nullptr));
    });
}

// One mistyped or missing argument of each type, with the reader's words; nothing runs.
TEST_F(PageCommands, BadArgumentsAreRefusedBeforeTheBody) {
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    const Case cases[] = {
        {"env_read", json::object(),
         "invalid args `project` for command `env_read`: missing field `project`"},
        {"env_read",
         {{"project", 5}},
         "invalid args `project` for command `env_read`: invalid type: integer `5`, expected a "
         "string"},
        {"git_test",
         {{"url", "u"}, {"write", "yes"}},
         "invalid args `write` for command `git_test`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"setup_ssh",
         {{"id", "7"}, {"server", "vorn"}},
         "invalid args `id` for command `setup_ssh`: invalid type: string \"7\", expected u64"},
        {"shots_set_keep",
         {{"days", -1}},
         "invalid args `days` for command `shots_set_keep`: invalid value: integer `-1`, expected "
         "u32"},
        {"shots_set_keep",
         {{"days", 4294967296}},
         "invalid args `days` for command `shots_set_keep`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"shots_set_keep",
         {{"days", 1.5}},
         "invalid args `days` for command `shots_set_keep`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"git_add_account",
         {{"name", "w"}, {"host", "h"}, {"owners", json::array()}, {"token", 5}},
         "invalid args `token` for command `git_add_account`: invalid type: integer `5`, expected "
         "a string"},
        {"git_add_account",
         {{"name", "w"}, {"host", "h"}, {"owners", {1}}},
         "invalid args `owners` for command `git_add_account`: invalid type: integer `1`, "
         "expected a string"},
        {"shots_send_files",
         {{"paths", "a"}},
         "invalid args `paths` for command `shots_send_files`: invalid type: string \"a\", "
         "expected a sequence"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([{"key":1}])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid type: integer `1`, expected a "
         "string"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([{"key":"A"}])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: missing field `value`"},
        {"env_save",
         {{"project", "web"}, {"set", "A=1"}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid type: string \"A=1\", expected a "
         "sequence"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"(["A"])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid type: string \"A\", expected struct "
         "Var"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([["A"]])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid length 1, expected struct Var with 2 "
         "elements"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([["A","1",3]])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid length 3, expected struct Var with 2 "
         "elements"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([[1]])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid type: integer `1`, expected a "
         "string"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([{"value":1}])")}, {"unset", json::array()}},
         "invalid args `set` for command `env_save`: invalid type: integer `1`, expected a "
         "string"},
        {"env_save",
         {{"project", "web"}, {"set", json::parse(R"([{"value":"1","x":[]}])")},
          {"unset", json::array()}},
         "invalid args `set` for command `env_save`: missing field `key`"},
        {"env_save",
         {{"project", "web"}, {"set", json::array()}},
         "invalid args `unset` for command `env_save`: missing field `unset`"},
        {"desktop_prefs_set",
         {{"closeToTray", "off"}},
         "invalid args `closeToTray` for command `desktop_prefs_set`: invalid type: string "
         "\"off\", expected a boolean"},
        {"save_sync",
         {{"server", 7}},
         "invalid args `form` for command `save_sync`: missing field `form`"},
        {"connect",
         {{"server", "vorn"}, {"codeDir", "~/Code"}, {"force", 1}},
         "invalid args `force` for command `connect`: invalid type: integer `1`, expected a "
         "boolean"},
        {"Env_read", {{"project", "web"}}, "Command Env_read not found"},
    };
    in_app([&] {
        for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), err(c.text)) << c.command;
        EXPECT_TRUE(ssh_calls().empty());
        EXPECT_TRUE(standins_.calls_of("tailscale").empty());
        // The page itself asks the update server at start-up; no refused call may have
        // reached the cloud service, whose requests take their configuration from stdin.
        for (const LoggedCall& c : standins_.calls_of("curl"))
            EXPECT_EQ(std::ranges::count(c.args, "--config"), 0) << c.input.value_or("");
        EXPECT_FALSE(fs::exists(run_.home() / ".config/vorn/close-to-tray"));
    });
}

// An asynchronous command blocked on the server leaves the UI thread free, and two calls of
// one command run side by side, each answering its own page call.
TEST_F(PageCommands, AsynchronousCommandsRunOffTheUiThread) {
    const fs::path gate = run_.home() / "gate";
    standins_.set("ssh-gate", gate.string());
    in_app([&] {
        run_.eval(
            "main",
            "window.results = [];"
            "for (const p of ['web', 'web']) window.vornShell.invoke('env_read', {project: p})"
            ".then(v => window.results.push(v), e => window.results.push(e)); return null;");
        auto waiting = [&] {
            int n = 0;
            for (const auto& e : fs::directory_iterator(run_.home()))
                if (e.path().filename().string().starts_with("gate.waiting-")) ++n;
            return n;
        };
        ASSERT_TRUE(run_.wait_until([&] { return waiting() == 2; }, std::chrono::seconds(15)));
        // Both workers wait on the server; a UI-thread command still answers at once.
        EXPECT_EQ(call("tray_icon"), ok(true));
        EXPECT_EQ(run_.eval("main", "return window.results.length;"), 0);
        write_text(gate, "");
        ASSERT_TRUE(run_.wait_until(
            [&] { return run_.eval("main", "return window.results.length;") == 2; }));
        json vars = json::parse(R"([{"key":"A","value":"1"},{"key":"B","value":"two"}])");
        EXPECT_EQ(run_.eval("main", "return window.results;"), json::array({vars, vars}));
    });
}

// A terminal window shows whatever the server prints, so its page reaches only the calls it
// makes itself: every other command and plug-in call answers as unknown there, and its body
// never runs, while the main window still reaches it.
TEST_F(PageCommands, TerminalWindowsReachOnlyTheCallsOfTheTerminalPage) {
    const std::vector<std::string> terminal_calls = {"term_open",   "term_write",
                                                     "term_resize", "term_close",
                                                     "term_ack",    "term_copy",
                                                     "term_paste",  "open_external_terminal",
                                                     "open_link",   "plugin:notification|notify"};
    in_app([&] {
        ASSERT_TRUE(terminal_window("terminal-1"));

        json refused = json::array();
        shell::CommandTable table;
        app::add_page_commands(table);
        for (const auto& [name, command] : table.all())
            if (std::ranges::count(terminal_calls, name) == 0) refused.push_back(name);
        for (const auto& [key, entries] : app::app_context(app::app_assets()).permissions.entries)
            if (std::ranges::count(terminal_calls, key) == 0) refused.push_back(key);
        ASSERT_GT(refused.size(), 100u);
        const json answers = run_.eval(
            "terminal-1", "const names = " + refused.dump() +
                              ";\n"
                              "const answers = await Promise.allSettled(names.map((n) => "
                              "window.vornShell.invoke(n, {})));\n"
                              "return answers.map((a) => a.status === 'rejected' ? a.reason : "
                              "{ok: a.value});");
        ASSERT_EQ(answers.size(), refused.size()) << answers.dump();
        for (std::size_t i = 0; i < refused.size(); ++i)
            EXPECT_EQ(answers[i], "Command " + refused[i].get<std::string>() + " not found");

        // What the terminal page calls is there, with its own answers.
        EXPECT_EQ(run_.invoke("terminal-1",
                              "window.vornShell.invoke('open_link', {url: 'mailto:a@b.example'})"),
                  err("not a web address: mailto:a@b.example"));
        // The same commands from the main window.
        EXPECT_TRUE(call("gotify_get").contains("ok"));
        EXPECT_EQ(call("tray_icon"), ok(true));
    });
    // No refused body ran: nothing reached the server or the web.
    EXPECT_TRUE(ssh_calls().empty());
}

// The other side of the allow-list: what the terminal page calls (read from its own script)
// is exactly what the list lets through, and each such call reaches its command from a
// terminal window. A name left off the list would break the page's button or key that
// makes it.
TEST_F(PageCommands, EveryCallOfTheTerminalPageReachesItsCommandFromATerminalWindow) {
    std::set<std::string> page_calls;
    const std::string script = read_text(source_dir() / "ui/terminal.js");
    const std::regex call(R"re(invoke\("([^"]+)")re");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), call);
         it != std::sregex_iterator(); ++it)
        page_calls.insert((*it)[1].str());
    const auto scopes = app::app_call_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    const std::set<std::string> listed(scopes[0].calls.begin(), scopes[0].calls.end());
    EXPECT_EQ(page_calls, listed);
    ASSERT_GE(page_calls.size(), 10u);

    // The external terminal found on PATH is a stand-in that starts nothing.
    standins_.add_script("xterm", "#!/bin/sh\nexit 0\n");
    in_app([&] {
        ASSERT_TRUE(terminal_window("terminal-1"));
        for (const std::string& name : page_calls) {
            SCOPED_TRACE(name);
            const json answer =
                run_.invoke("terminal-1", "window.vornShell.invoke(" + json(name).dump() + ", {})");
            EXPECT_NE(answer, err("Command " + name + " not found")) << answer.dump();
        }
    });
}

// Script in a terminal page (a server's output can drive it) asks for 50 browser launches in
// one window and 50 external terminals in another: each window starts one a second at most,
// the others are refused with the decided text.
TEST_F(PageCommands, ATerminalPageStartsAtMostOneProgramASecond) {
    standins_.add_file("xterm", testdata("xterm_recorder.py"));
    in_app([&] {
        for (const char* label : {"terminal-1", "terminal-2"}) ASSERT_TRUE(terminal_window(label));
        const auto loop = [](const std::string& command, const json& args) {
            return "const started = Date.now(); const answers = [];\n"
                   "for (let i = 0; i < 50; ++i) answers.push(await window.vornShell.invoke(" +
                   json(command).dump() + ", " + args.dump() +
                   ").then(() => 'ok', (e) => String(e)));\n"
                   "return {answers, seconds: (Date.now() - started) / 1000};";
        };
        const std::string refusal = "wait a moment before opening another";
        std::size_t admitted = 0;
        for (const auto& [label, command, args] :
             {std::tuple{"terminal-1", "open_link", json{{"url", "https://vorn.example/a"}}},
              std::tuple{"terminal-2", "open_external_terminal", json::object()}}) {
            SCOPED_TRACE(command);
            const json got = run_.eval(label, loop(command, args));
            ASSERT_EQ(got["answers"].size(), 50u) << got.dump();
            const double seconds = got["seconds"].get<double>();
            admitted = 0;
            for (const json& a : got["answers"])
                if (a != refusal) ++admitted;
            EXPECT_GE(admitted, 1u);
            EXPECT_LE(admitted, 1 + static_cast<std::size_t>(seconds)) << got.dump();
        }
        // The terminals started are the external-terminal calls let through, the last loop's.
        ASSERT_TRUE(run_.wait_until([&] { return !standins_.calls_of("xterm").empty(); }));
        EXPECT_LE(standins_.calls_of("xterm").size(), admitted);
    });
}

}  // namespace

}  // namespace vorn::test
