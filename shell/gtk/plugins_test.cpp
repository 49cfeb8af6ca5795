// The plug-ins through the real shell: permission checks of "plugin:" calls, the URL opener
// with a stand-in browser, the folder dialog, and the single instance.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "typed.h"
#include "opener.h"

namespace vorn::test {
namespace {

using Json = nlohmann::json;
using PageJson = shell::Json;

// A failed assertion leaves only this helper, not the test that called it. Waiting for the load
// matters because the tests call vornShell in the page right afterwards.
void open_window(ShellRun& s, const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    o.page = "terminal.html";
    ASSERT_TRUE(s.app().create_window(o));
    ASSERT_TRUE(s.wait_loaded(label));
}

// Each row makes one call from one window and compares the whole answer. The app's own command
// echo works even in "other", where plug-in calls are refused, so the capabilities tested here
// bind the "plugin:" calls.
TEST(ShellPlugins, PluginCallsAreCheckedAgainstTheCapabilities) {
    ShellRun shell;
    shell::CommandTable own;
    // Gives the arguments back unchanged, so {n: 1} must come back as the ok value.
    own.add("echo", shell::RunOn::Sync,
            shell::none([](const shell::Call& c) -> core::Result<PageJson> { return c.args(); }));
    shell.app().set_commands(std::move(own));
    shell.run([](ShellRun& s) {
        for (const char* label : {"terminal-7", "terminal", "other"}) open_window(s, label);
        // The order of the rows matters: the first two successful listen calls are answered with 1
        // and 2, counted across windows. Another successful listen put before them would shift
        // both numbers. The rows also tell apart a command that is refused (set_title), one that
        // does not exist (title), and a permitted one with a missing argument (the last row).
        struct Case {
            const char* window;
            const char* call;
            Json answer;
        } cases[] = {
            {"main", "'plugin:event|listen', {event: 'x'}", {{"ok", 1}}},
            {"terminal-7", "'plugin:event|listen', {event: 'x'}", {{"ok", 2}}},
            {"terminal",
             "'plugin:event|listen', {event: 'x'}",
             {{"err", "plugin:event|listen not allowed on window \"terminal\""}}},
            {"other",
             "'plugin:event|listen', {event: 'x'}",
             {{"err", "plugin:event|listen not allowed on window \"other\""}}},
            {"other", "'echo', {n: 1}", {{"ok", {{"n", 1}}}}},
            {"terminal-7",
             "'plugin:dialog|open', {options: {directory: true}}",
             {{"err", "plugin:dialog|open not allowed on window \"terminal-7\""}}},
            {"main",
             "'plugin:updater|check', {}",
             {{"err", "plugin:updater|check not allowed on window \"main\""}}},
            {"terminal-7",
             "'plugin:updater|check', {}",
             {{"err", "plugin:updater|check not allowed on window \"terminal-7\""}}},
            {"main",
             "'plugin:window|set_title', {title: 'x'}",
             {{"err", "plugin:window|set_title not allowed on window \"main\""}}},
            {"main",
             "'plugin:window|title', {}",
             {{"err", "Command plugin:window|title not found"}}},
            {"main",
             "'plugin:opener|open_url', {url: 'http://vorn.example'}",
             {{"err", "opening http://vorn.example is not allowed on window \"main\""}}},
            {"main",
             "'plugin:opener|open_url', {url: 'https://github.com/settings/ssh/new'}",
             {{"err",
               "opening https://github.com/settings/ssh/new is not allowed on window \"main\""}}},
            {"terminal-7",
             "'plugin:opener|open_url', {url: 'mailto:a@b.example'}",
             {{"err", "opening mailto:a@b.example is not allowed on window \"terminal-7\""}}},
            {"main",
             "'plugin:event|listen', {}",
             {{"err",
               "invalid args `event` for command `plugin:event|listen`: missing field `event`"}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.window) + ": " + c.call);
            Json r = s.invoke(c.window, std::string("vornShell.invoke(") + c.call + ")");
            // Failed calls also carry a type, which the rows do not state. Erasing it does nothing
            // when it is absent.
            r.erase("type");
            EXPECT_EQ(r, c.answer);
        }
    });
}

// A stand-in browser: a desktop entry for https and http addresses that records its argument.
std::filesystem::path install_browser(const std::filesystem::path& home) {
    auto log = home / "opened.txt";
    auto script = home / "browser.sh";
    // Appends one line per launch, so several browser processes can share the log.
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    // The desktop entry runs the script directly, so it must be executable.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home / "data/applications");
    write_text(home / "data/applications/vorn-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    // Refers to the entry above by its file name; the two must be changed together.
    write_text(home / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vorn-test-browser.desktop\n"
               "x-scheme-handler/http=vorn-test-browser.desktop\n");
    // The file itself does not exist until the first launch writes to it.
    return log;
}

TEST(ShellPlugins, TheOpenerHandsWebAddressesToTheBrowserAndNothingElse) {
    ShellRun shell;
    // Installed before the shell runs, so that the first launch already finds it as the default
    // browser.
    auto log = install_browser(shell.home());
    shell.run([&](ShellRun& s) {
        EXPECT_EQ(
            s.invoke(
                "main",
                "vornShell.invoke('plugin:opener|open_url', {url: 'https://vorn.example/docs'})"),
            Json({{"ok", nullptr}}));
        auto opened = s.app().open_url("http://127.0.0.1:8080/a?b=c");
        EXPECT_TRUE(opened) << opened.error().text();
        // In turn: two other schemes, an address with no host, a host with a space, and a scheme
        // in capitals, which is refused although it names https.
        for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://",
                                "https://a b.example/", "HTTPS://vorn.example/"}) {
            auto refused = s.app().open_url(bad);
            ASSERT_FALSE(refused) << bad;
            EXPECT_EQ(refused.error().text(), std::string("not a web address: ") + bad);
        }
        // From a worker, the launch is carried out on the UI thread.
        core::Status from_worker = core::CoreError::message("not run");
        bool done = false;
        ASSERT_TRUE(s.app()
                        .run_async([&] {
                            // The status starts out as an error, so the check below passes only if
                            // this call ran and succeeded.
                            from_worker = s.app().open_url("https://vorn.example/worker");
                            done = true;
                        })
                        .ok());
        // The loop has to keep turning here: the worker's launch needs the UI thread, and a
        // blocking wait would hold up both.
        ASSERT_TRUE(s.wait_until([&] { return done; }));
        EXPECT_TRUE(from_worker);
        // Each launch is a browser process of its own, so they may log in any order.
        auto opened_urls = [&] {
            std::vector<std::string> lines;
            // Before the first browser has written, the missing log reads as no lines at all.
            std::istringstream in(std::filesystem::exists(log) ? read_text(log) : "");
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        // Kept in sorted order to match opened_urls: "http:" comes before "https:" because a colon
        // sorts before an s, and "docs" comes before "worker". A refused address that was opened
        // after all would add a line and break the equality.
        const std::vector<std::string> expected = {"http://127.0.0.1:8080/a?b=c",
                                                   "https://vorn.example/docs",
                                                   "https://vorn.example/worker"};
        EXPECT_TRUE(s.wait_until([&] { return opened_urls() == expected; }))
            << (std::filesystem::exists(log) ? read_text(log) : "nothing opened");
    });
}

// Finds the GTK dialog that the native chooser shows, or null if none is visible. Hidden dialogs
// are passed over, since a chooser can exist without being on screen. Only the list is freed, as
// the windows in it are not owned by the caller.
GtkWidget* folder_dialog() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

TEST(ShellPlugins, TheFolderDialogAnswersTheChosenFolderOrNull) {
    ShellRun shell;
    auto chosen = shell.home() / "projects";
    std::filesystem::create_directories(chosen);
    shell.run([&](ShellRun& s) {
        // The first round accepts the folder and the second cancels, so the second also shows that
        // a dialog can be opened again after an answer.
        for (bool accept : {true, false}) {
            // The promise is stored and the script returns 0 at once. Awaiting it here would block
            // the test, which itself has to answer the dialog.
            s.eval(
                "main",
                "window.picked = vornShell.invoke('plugin:dialog|open', {options: {directory: true,"
                " multiple: false, title: 'Choose your code folder'}}); return 0;");
            GtkWidget* dialog = nullptr;
            ASSERT_TRUE(s.wait_until([&] { return (dialog = folder_dialog()) != nullptr; }));
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose your code folder");
            if (accept) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str());
                // The chooser reads the folder in the background before it takes it.
                EXPECT_TRUE(s.wait_until([&] {
                    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                    bool there = name && chosen == name;
                    g_free(name);
                    return there;
                }));
                // The native chooser passes this response on to its own "response" signal, which
                // leads to on_folder_response.
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            } else {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            }
            // Waits for the promise stored above, which settles only once the dialog has been
            // answered.
            Json r = s.invoke("main", "window.picked");
            EXPECT_EQ(r, accept ? Json({{"ok", chosen.string()}}) : Json({{"ok", nullptr}}));
        }
        // Nobody answers a dialog here, so the error has to come without waiting for one.
        Json many = s.invoke(
            "main",
            "vornShell.invoke('plugin:dialog|open', {options: {directory: true, multiple: true}})");
        EXPECT_EQ(many["err"], "only the choice of one folder is supported");
    });
}

// Starts a helper process while the app runs and follows its arguments and working directory into
// the callback.
TEST(ShellPlugins, ASecondLaunchHandsItsArgumentsToTheRunningApp) {
    std::vector<std::string> seen_args;
    std::string seen_cwd;
    ShellRun shell;
    shell.app().on_second_instance(
        [&](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
            seen_args = args;
            seen_cwd = cwd;
            (void)app.focus_window("main");
        });
    shell.run([&](ShellRun& s) {
        // Hidden first, so that the visibility check at the end proves that the callback's
        // focus_window brought the window back.
        ASSERT_TRUE(s.app().hide_window("main"));
        auto helper = build_dir() / "shell/vorn_shell_second_launch";
        std::string cwd = s.home().string();
        // The program path is handed over as the first argument too, and "two words" must arrive
        // as one argument, not split at the space.
        gchar* argv[] = {const_cast<gchar*>(helper.c_str()), const_cast<gchar*>("--hidden"),
                         const_cast<gchar*>("two words"), nullptr};
        GPid pid = 0;
        GError* err = nullptr;
        // Without this flag GLib would reap the child itself, and waitpid below could not fetch
        // its exit status.
        ASSERT_TRUE(g_spawn_async(cwd.c_str(), argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, &err))
            << (err ? err->message : "");
        int status = -1;
        // Polled without blocking, so the running app can take the hand-over on its loop while the
        // helper is still alive.
        ASSERT_TRUE(s.wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // A wait of its own, because the helper's exit does not by itself show that the callback
        // has run.
        ASSERT_TRUE(s.wait_until([&] { return !seen_args.empty(); }));
        EXPECT_EQ(seen_args, (std::vector<std::string>{helper.string(), "--hidden", "two words"}));
        EXPECT_EQ(seen_cwd, cwd);
        EXPECT_TRUE(s.app().is_window_visible("main"));
    });
}

}  // namespace
}  // namespace vorn::test
