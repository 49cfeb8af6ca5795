/*
 * Checks the preference files, registry commands and page commands against temporary folders and a
 * scripted command host. Since the platform is passed as an argument, the Linux, macOS and Windows
 * branches can all be exercised in one build. Linux entries are also read back through GLib, and
 * the macOS one through Python, so the tests prove what a reader sees and not only which bytes
 * were written. The page command tests redirect HOME and APPIMAGE instead, because those functions
 * look up their folders themselves.
 */
#include "desktop_prefs.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "close_to_tray.h"
#include "fake_host.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

// Spelled out again rather than shared, so an accidental change of the key in the code makes the
// Windows tests fail.
const std::string run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string refused =
    "the program's path holds a character a desktop entry cannot carry; move vorn to another "
    "folder";

// What a desktop reads back from an entry's Exec line: the key file unescapes once, then the
// Exec line is split into arguments the way GLib does for launching.
std::vector<std::string> exec_argv(const std::filesystem::path& entry) {
    // The key file is freed on both ways out. GLib fills the error only when a call fails, so each
    // failing branch frees it after recording the message, and the caller gets an empty list.
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::vector<std::string> argv;
    if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(file);
        return argv;
    }
    // This performs the first unescaping, turning two backslashes into one; g_shell_parse_argv
    // below removes the other along with the quotes.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    if (!exec) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    } else {
        gchar** parts = nullptr;
        if (g_shell_parse_argv(exec, nullptr, &parts, &error)) {
            // The list ends with a null pointer. The strings are copied before g_strfreev releases
            // them.
            for (gchar** p = parts; *p; ++p) argv.emplace_back(*p);
            g_strfreev(parts);
        } else {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return argv;
}

}  // namespace

TEST(CloseToTray, SetWritesOffAndOnDeletes) {
    TempDir dir;
    // None of these three folders exists yet, so switching off has to create the whole chain.
    const auto config = dir / "a/b/config";
    ASSERT_TRUE(app::set_close_to_tray(config, false));
    EXPECT_EQ(read_text(config / "close-to-tray"), "off");
    EXPECT_FALSE(app::close_to_tray_enabled(config));
    ASSERT_TRUE(app::set_close_to_tray(config, true));
    EXPECT_FALSE(std::filesystem::exists(config / "close-to-tray"));
    EXPECT_TRUE(app::close_to_tray_enabled(config));
    // Already on: nothing to delete, still a success.
    EXPECT_TRUE(app::set_close_to_tray(config, true));

    // The reader accepts a trailing newline after the word but is strict about case, so "Off"
    // leaves the preference on.
    write_text(config / "close-to-tray", "off\n");
    EXPECT_FALSE(app::close_to_tray_enabled(config));
    write_text(config / "close-to-tray", "Off");
    EXPECT_TRUE(app::close_to_tray_enabled(config));
}

// The configuration path is itself a file, so creating the folder fails and the setter must pass
// that on.
TEST(CloseToTray, AFolderInTheWayIsReported) {
    TempDir dir;
    write_text(dir / "config", "a file where the folder should be");
    EXPECT_FALSE(app::set_close_to_tray(dir / "config", false));
}

TEST(OpenAtLoginLinux, PathsSurviveTheDesktopsReaders) {
    // Covers a plain path, spaces, each of the three escaped characters, and UTF-8 bytes beside an
    // ampersand and an apostrophe, which need no escape inside double quotes.
    const char* paths[] = {
        "/opt/vorn/vorn.AppImage", "/home/u/My Apps/vorn app", "/home/u/a\"quote\"/vorn",
        "/home/u/$HOME/vorn",      "/home/u/`id`/vorn",        "/home/u/caf\xC3\xA9 & co's/vorn",
    };
    for (const char* path : paths) {
        // A fresh home for each path, so an entry left by the previous round cannot satisfy the
        // checks.
        TempDir home;
        FakeHost host;
        ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Linux, path, true)) << path;
        const auto entry =
            home / (std::string(".config/autostart/") + settings::app_id + ".desktop");
        EXPECT_TRUE(app::open_at_login_enabled(host, home.path(), core::Os::Linux));
        // Exactly two arguments must come back: the path unchanged, even with spaces, and the
        // option.
        EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{path, "--hidden"})) << path;
        // On Linux the switch is purely a file, so no command may be run.
        EXPECT_TRUE(host.calls().empty());
    }
}

// The expected text is a C++ literal, where four backslashes stand for two in the file. The dollar
// sign, the quote and the backquote each get that pair.
TEST(OpenAtLoginLinux, TheEntryTextAndItsEscapes) {
    TempDir home;
    FakeHost host;
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Linux, "/a$b/c\"d`e", true));
    EXPECT_EQ(
        read_text(home / (std::string(".config/autostart/") + settings::app_id + ".desktop")),
        "[Desktop Entry]\nType=Application\nName=vorn\nComment=The vorn laptop app: a tray "
        "app around vorn laptop connect, status and disconnect.\nExec=\"/a\\\\$b/c\\\\\"d\\\\`e\" "
        "--hidden\nX-GNOME-Autostart-enabled=true\n");
}

TEST(OpenAtLoginLinux, PathsNoEntryCanCarryAreRefused) {
    // One path for each kind of refusal: a percent sign, a backslash, and two control characters,
    // newline and tab.
    for (const char* path : {"/home/u/100%/vorn", "/home/u/back\\slash/vorn", "/home/u/new\nline",
                             "/home/u/tab\there"}) {
        TempDir home;
        FakeHost host;
        auto r = app::set_open_at_login(host, home.path(), core::Os::Linux, path, true);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().text(), refused);
        // Even the folder must be missing, which shows that the path is checked before anything is
        // created.
        EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart"));
    }
}

TEST(OpenAtLoginLinux, OffDeletesAndOffAgainSucceeds) {
    TempDir home;
    FakeHost host;
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Linux, "/opt/vorn", true));
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Linux, "/opt/vorn", false));
    EXPECT_FALSE(app::open_at_login_enabled(host, home.path(), core::Os::Linux));
    // The file is already gone here, and removing a missing file must still succeed.
    EXPECT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Linux, "/opt/vorn", false));
}

TEST(OpenAtLoginMacOs, LaunchAgentPlist) {
    TempDir home;
    FakeHost host;
    // The ampersand and angle brackets in the folder name force the XML escaping to show up in the
    // expected text.
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::MacOs,
                                       "/Applications/R&D <x>/vorn.app/Contents/MacOS/vorn", true));
    const auto plist = home / (std::string("Library/LaunchAgents/") + settings::app_id + ".plist");
    EXPECT_EQ(read_text(plist),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>") +
                  settings::app_id +
                  "</string>\n\t<key>ProgramArguments</key>\n\t<array>\n"
                  "\t\t<string>/Applications/R&amp;D &lt;x&gt;/vorn.app/Contents/MacOS/vorn"
                  "</string>\n\t\t<string>--hidden</string>\n\t</array>\n"
                  "\t<key>RunAtLoad</key>\n\t<true/>\n"
                  "\t<key>ProcessType</key>\n\t<string>Interactive</string>\n</dict>\n</plist>\n");
    // Python's property-list reader gives the path and the label back.
    core::SystemHost real;
    // This runs the real python3, so the test needs it installed; the fake host is used only for
    // the switch itself. The script joins the label, the arguments and the process type with bars,
    // giving one string to compare.
    auto read = real.run_output(
        "python3",
        {"-c",
         "import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
         "sys.stdout.write(d['Label']+'|'+'|'.join(d['ProgramArguments'])+'|'+d['ProcessType'])",
         plist.string()},
        std::nullopt);
    ASSERT_TRUE(read && read->success) << (read ? read->stderr_text : read.error().text());
    EXPECT_EQ(read->stdout_text, std::string(settings::app_id) +
                                     "|/Applications/R&D <x>/vorn.app/Contents/MacOS/vorn|--hidden|"
                                     "Interactive");
    EXPECT_TRUE(app::open_at_login_enabled(host, home.path(), core::Os::MacOs));
    // The program path plays no part in switching off, so a different one still removes the entry.
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), core::Os::MacOs, "/x", false));
    EXPECT_FALSE(std::filesystem::exists(plist));
    EXPECT_TRUE(app::set_open_at_login(host, home.path(), core::Os::MacOs, "/x", false));
    EXPECT_TRUE(host.calls().empty());
}

TEST(OpenAtLoginWindows, QueryAddAndDeleteTheRunValue) {
    // The argument lists are matched whole, so order and spelling count. The add list carries the
    // program path in its own quotes, with the option after them.
    const core::Args query = {"query", run_key, "/v", "vorn"};
    const core::Args add = {"add", run_key,  "/v", "vorn",
                            "/t",  "REG_SZ", "/d", "\"C:\\Program Files\\vorn\\vorn.exe\" --hidden",
                            "/f"};
    const core::Args del = {"delete", run_key, "/v", "vorn", "/f"};
    const std::filesystem::path exe = "C:\\Program Files\\vorn\\vorn.exe";
    TempDir home;
    {
        FakeHost host;
        host.on("reg", add, ok_output("The operation completed successfully.\r\n"));
        EXPECT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Windows, exe, true));
        // Switching on needs no query first: a single add call is expected.
        ASSERT_EQ(host.calls().size(), 1u);
        EXPECT_EQ(host.calls()[0].args, add);
    }
    {
        FakeHost host;
        host.on("reg", query, ok_output("HKEY_CURRENT_USER\\...\r\n    vorn    REG_SZ    ...\r\n"));
        host.on("reg", del, ok_output());
        EXPECT_TRUE(app::open_at_login_enabled(host, home.path(), core::Os::Windows));
        EXPECT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Windows, exe, false));
        // Three calls: the query from the direct check, the query that switching off makes for
        // itself, and then the delete at index 2.
        ASSERT_EQ(host.calls().size(), 3u);
        EXPECT_EQ(host.calls()[2].args, del);
    }
    {
        // Already off: the query fails and nothing is deleted.
        FakeHost host;
        host.on("reg", query,
                failed_output("ERROR: The system was unable to find the specified registry key "
                              "or value.\r\n"));
        EXPECT_FALSE(app::open_at_login_enabled(host, home.path(), core::Os::Windows));
        EXPECT_TRUE(app::set_open_at_login(host, home.path(), core::Os::Windows, exe, false));
        // Two calls, both queries: one from the direct check and one from switching off, which
        // stops there and succeeds.
        ASSERT_EQ(host.calls().size(), 2u);
        EXPECT_EQ(host.calls()[1].args, query);
    }
    {
        FakeHost host;
        // The leading spaces and the line ending are there to show that the message is trimmed
        // before it is joined to the prefix.
        host.on("reg", add, failed_output("  ERROR: Access is denied.\r\n"));
        auto r = app::set_open_at_login(host, home.path(), core::Os::Windows, exe, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "could not change the sign-in entry: ERROR: Access is denied.");
    }
    {
        // reg missing: not found is an unsuccessful run, so the query says off.
        FakeHost host;
        host.on_any("reg", failed_output("reg: not found", 127));
        EXPECT_FALSE(app::open_at_login_enabled(host, home.path(), core::Os::Windows));
    }
}

TEST(MenuEntry, WrittenOnceThenOnlyWhenTheAppImageMoves) {
    TempDir home;
    // Not a real image. The icon is copied and compared as bytes, so any contents will do.
    const unsigned char icon[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::string id = settings::app_id;
    auto first = app::write_menu_entry(home.path(), "/home/u/Apps/vorn $1.AppImage", icon);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(*first);
    const auto entry = home / (".local/share/applications/" + id + ".desktop");
    EXPECT_EQ(read_text(home / (".local/share/icons/hicolor/128x128/apps/" + id + ".png")),
              std::string(reinterpret_cast<const char*>(icon), sizeof icon));
    EXPECT_EQ(read_text(entry),
              "[Desktop Entry]\nType=Application\nName=vorn\nComment=Your vorn development "
              "server\nExec=\"/home/u/Apps/vorn \\\\$1.AppImage\"\nIcon=" +
                  id +
                  "\nTerminal=false\nCategories=Development;\nStartupWMClass=vorn-laptop-app\n");
    // A single argument, because the menu entry starts the program without --hidden.
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{"/home/u/Apps/vorn $1.AppImage"});

    // Same path and same icon, so both files already match and the result is false.
    auto second = app::write_menu_entry(home.path(), "/home/u/Apps/vorn $1.AppImage", icon);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    // Only the path has changed. The icon is skipped and the entry rewritten, and one written file
    // is enough for true.
    auto moved = app::write_menu_entry(home.path(), "/opt/vorn.AppImage", icon);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(*moved);
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{"/opt/vorn.AppImage"});
}

TEST(MenuEntry, TheFirstFailureStopsTheSecondFile) {
    TempDir home;
    // A plain file where the icon folders belong makes the first of the two writes fail. The
    // applications folder must then still be missing, since the entry comes second.
    write_text(home / ".local/share/icons", "not a folder");
    const unsigned char icon[] = {1};
    EXPECT_FALSE(app::write_menu_entry(home.path(), "/opt/vorn.AppImage", icon));
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/applications"));
}

TEST(DesktopPrefsCommands, EachSwitchLeavesTheOtherAlone) {
    TempDir home;
    // The commands find their folders through the environment, so HOME keeps them out of the real
    // account. APPIMAGE stands in for the test binary as the program to start.
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv a("APPIMAGE", "/opt/My Apps/vorn.AppImage");
    const auto autostart =
        home / (std::string(".config/autostart/") + settings::app_id + ".desktop");

    // Only the tray switch is given, so no sign-in entry may appear. Success is a JSON null, not
    // an object.
    auto r = app::desktop_prefs_set(std::nullopt, false);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(std::filesystem::exists(autostart));
    auto prefs = app::desktop_prefs();
    ASSERT_TRUE(prefs);
    EXPECT_EQ((*prefs)["open_at_login"], false);
    EXPECT_EQ((*prefs)["close_to_tray"], false);
    // Only the type is checked, because the value depends on the desktop the test runs on.
    EXPECT_TRUE((*prefs)["tray_visible"].is_boolean());

    ASSERT_TRUE(app::desktop_prefs_set(true, std::nullopt));
    EXPECT_EQ(exec_argv(autostart),
              (std::vector<std::string>{"/opt/My Apps/vorn.AppImage", "--hidden"}));
    // The tray preference must still be off from the first call, which shows that the second call
    // left its file alone.
    prefs = app::desktop_prefs();
    ASSERT_TRUE(prefs);
    EXPECT_EQ((*prefs)["open_at_login"], true);
    EXPECT_EQ((*prefs)["close_to_tray"], false);
}

// Both commands ask for the home folder before doing anything else here, so each fails with the
// same words.
TEST(DesktopPrefsCommands, NoHomeFolder) {
    ScopedEnv h("HOME", nullptr);
    auto r = app::desktop_prefs();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the home directory is not set");
    auto s = app::desktop_prefs_set(true, std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the home directory is not set");
}

}  // namespace vorn::test
