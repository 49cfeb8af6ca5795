/*
 * Exercises the send path end to end with real temporary folders and a scripted host that stands
 * in for every external program. A source file is copied into the share folder, mutagen flushes
 * the session, and the resulting server path is returned and handed to a clipboard program. The
 * checks therefore look at three places: the returned text, the files in the share folder and the
 * calls the host recorded. The first tests cover the pure text helpers alone; later ones build a
 * Rig, add replies for the case at hand and then send.
 */
#include "share_send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_host.h"
#include "folders.h"
#include "share_sessions.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

// Percent escapes decode in either hex case, so %2F and %2f both give a slash, while malformed
// ones such as %zz or a cut-off %4 stay as written. A byte that is not UTF-8 becomes U+FFFD, and
// an encoded NUL drops the whole line because a path would end there. The scheme is matched in
// lower case, and lines that are already plain paths pass through unchanged.
TEST(ShareSend, UriLines) {
    const struct {
        const char* line;
        const char* path;  // nullptr: dropped
    } cases[] = {
        {"file:///home/me/My%20File.png", "/home/me/My File.png"},
        {"file://localhost/x/y", "/x/y"},
        {"file://host", nullptr},
        {"http://example.com/a", nullptr},
        {"smb://server/share", nullptr},
        {"file:///a%2Fb%2fc", "/a/b/c"},
        {"file:///a%zz%4", "/a%zz%4"},
        {"file:///caf%C3%A9", "/caf\xC3\xA9"},
        {"file:///bad%FF", "/bad\xEF\xBF\xBD"},
        {"file:///etc/passwd%00.png", nullptr},
        {"FILE:///x", nullptr},
        {"/Users/me/plain path.txt", "/Users/me/plain path.txt"},
        {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\a.txt"},
    };
    for (const auto& c : cases) {
        const auto p = file_uri_to_path(c.line);
        if (c.path) {
            ASSERT_TRUE(p) << c.line;
            EXPECT_EQ(p->string(), c.path) << c.line;
        } else {
            EXPECT_FALSE(p) << c.line;
        }
    }
    // Both CRLF and LF end a line; the # comment, the empty line, the line of spaces and the http
    // address yield no entry, leaving two paths in their original order.
    EXPECT_EQ(clipboard_uri_paths(
                  "# copied\r\n\r\nfile:///home/me/My%20File.png\r\n  \nhttp://x/y\nfile:///b"),
              (std::vector<fs::path>{"/home/me/My File.png", "/b"}));
    EXPECT_TRUE(clipboard_uri_paths("").empty());
}

// Each platform embeds the target path in a script with its own quoting rules, so one path holding
// a single quote, double quotes, a space and a backslash is checked against the exact text
// expected from each.
TEST(ShareSend, ClipboardProgramsKeepAwkwardPathsIntact) {
    const fs::path p = "/home/o'b \"q\" \\x/vorn-share/shot-1.png";
    const auto mac = clipboard_image_command(Os::MacOs, p);
    EXPECT_EQ(mac.program, "osascript");
    // Inside an AppleScript string a double quote and a backslash each take a backslash, while the
    // single quote stays bare. The bytes C2 AB and C2 BB are the guillemets around the class name;
    // the literal is split after AB because the c of "class" would otherwise be read as another
    // hex digit.
    EXPECT_EQ(mac.args,
              (Args{"-e",
                    "set f to open for access POSIX file \"/home/o'b \\\"q\\\" \\\\x/vorn-share/"
                    "shot-1.png\" with write permission",
                    "-e",
                    "write (the clipboard as \xC2\xAB"
                    "class PNGf\xC2\xBB) to f",
                    "-e", "close access f"}));
    const auto linux_ = clipboard_image_command(Os::Linux, p);
    // A single-quoted shell string cannot contain a single quote, so it is closed, an escaped
    // quote is added and it is opened again: o'b becomes o'\''b. Everything else, the backslash
    // included, is literal.
    const std::string q = "'/home/o'\\''b \"q\" \\x/vorn-share/shot-1.png'";
    EXPECT_EQ(linux_.program, "sh");
    // The redirection is repeated because a failed wl-paste has already created the target empty;
    // xclip then truncates and writes the same file.
    EXPECT_EQ(
        linux_.args,
        (Args{"-c", "wl-paste --no-newline --type image/png > " + q +
                        " 2>/dev/null || xclip -selection clipboard -t image/png -o > " + q}));
    // PowerShell accepts the curly quote U+2019 as a string delimiter too, so it must be doubled
    // just like the plain one. The literal is split before B, which is a hex digit.
    const auto win = clipboard_image_command(Os::Windows,
                                             "C:\\Users\\O\xE2\x80\x99"
                                             "B\\it's.png");
    EXPECT_EQ(win.program, "powershell");
    // Without an image the script exits with 1 before Save, so the caller sees a failed run and no
    // file is written.
    EXPECT_EQ(win.args.back(),
              "Add-Type -AssemblyName System.Windows.Forms, System.Drawing; $i = "
              "[System.Windows.Forms.Clipboard]::GetImage(); if (-not $i) { exit 1 }; "
              "$i.Save('C:\\Users\\O\xE2\x80\x99\xE2\x80\x99"
              "B\\it''s.png', "
              "[System.Drawing.Imaging.ImageFormat]::Png)");
    // The Windows Forms clipboard works only from a single-threaded apartment, hence -STA. The
    // script has to be the last argument, since -Command takes whatever follows it.
    EXPECT_EQ(Args(win.args.begin(), win.args.end() - 1),
              (Args{"-NoProfile", "-NonInteractive", "-STA", "-Command"}));

    // Pins just the length of the fourth argument, so an edit that changes the size of that script
    // must change this number too.
    EXPECT_EQ(clipboard_file_list_command(Os::MacOs).args[3].size(), 263u);
    EXPECT_EQ(clipboard_file_list_command(Os::Linux).args,
              (Args{"-c",
                    "wl-paste --no-newline --type text/uri-list 2>/dev/null || xclip -selection "
                    "clipboard -t text/uri-list -o 2>/dev/null"}));
    // The output encoding has to be set before the list is printed, and $false leaves out the byte
    // order mark, which would otherwise stick to the first path.
    EXPECT_EQ(clipboard_file_list_command(Os::Windows).args.back(),
              "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
              "Get-Clipboard -Format FileDropList | ForEach-Object { $_.FullName }");
    EXPECT_EQ(clipboard_put_text_command(Os::MacOs).program, "pbcopy");
    EXPECT_EQ(clipboard_put_text_command(Os::Windows).program, "clip");
    EXPECT_TRUE(clipboard_put_text_command(Os::Windows).utf16_input);
    EXPECT_FALSE(clipboard_put_text_command(Os::Linux).utf16_input);
    // wl-copy and xclip stay in the background to serve the selection. With their output sent to
    // /dev/null they do not hold the caller's pipes open after the shell has ended.
    EXPECT_EQ(
        clipboard_put_text_command(Os::Linux).args,
        (Args{"-c", "wl-copy >/dev/null 2>&1 || xclip -selection clipboard >/dev/null 2>&1"}));
}

// One laptop for one test: a home with no share folder yet, a separate folder for source files,
// and a host on which each step succeeds. The host name dev-box becomes the folder in the expected
// server paths. Passing false makes the flush fail while the other replies stay the same.
struct Rig {
    test::TempDir home;
    test::TempDir outside;
    FakeHost host;
    // Initialised from home, so it must be declared after it. The folder itself is not created
    // here, which lets tests check that a refused send never made it.
    fs::path share = home / "vorn-share";
    explicit Rig(bool flush_ok = true) {
        host.on("hostname", {}, ok_output("dev-box\n"));
        host.on(
            "mutagen", {"sync", "flush", "vorn-share"},
            flush_ok ? ok_output() : failed_output("Error: unable to locate requested sessions\n"));
        // Answers sh whatever its arguments. Tests that script one particular sh command rely on
        // that exact reply being chosen ahead of this one.
        host.on_any("sh", ok_output());
        host.on_any("pbcopy", ok_output());
    }
    // Creates parent folders first, so a name may contain a subfolder, as in src/a.txt.
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = outside / name;
        fs::create_directories(p.parent_path());
        test::write_text(p, content);
        return p;
    }
    // Directory order is unspecified, so the names are sorted before comparison. With the error
    // code a missing share folder gives an empty list instead of an exception.
    std::vector<std::string> share_names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(share, ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(ShareSend, SendsAFileAndPutsThePathOnTheClipboard) {
    Rig r;
    const auto a = r.file("a.txt", "hello");
    auto sent = send_files_to_share(r.host, r.home.path(), Os::MacOs, {a});
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, "/home/dev/Share/dev-box/a.txt");
    EXPECT_EQ(test::read_text(r.share / "a.txt"), "hello");
    const auto copied = r.host.calls_of("pbcopy");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].input, "/home/dev/Share/dev-box/a.txt");
}

// Covers the ASCII controls, DEL and the two-byte C1 controls: C2 9B and C2 85 each become one
// underscore, not two. C2 A0, the no-break space just past that range, and é must survive. The
// content is copied unchanged, and the clipboard gets the cleaned name.
TEST(ShareSend, AControlCharacterInANameBecomesAnUnderscoreInTheCopyAndOnTheClipboard) {
    const struct {
        const char* name;
        const char* copy;
    } cases[] = {
        {"x\ry.txt", "x_y.txt"},
        {"x\ny.txt", "x_y.txt"},
        {"x\ty.txt", "x_y.txt"},
        {"\x1B[31mred\x1B[0m", "_[31mred_[0m"},
        {"x\x7F\x01y", "x__y"},
        {"x\xC2\x9B"
         "31m\xC2\x85y",
         "x_31m_y"},
        {"caf\xC3\xA9 \xC2\xA0.txt", "caf\xC3\xA9 \xC2\xA0.txt"},
    };
    for (const auto& c : cases) {
        // The first three cases all end up as x_y.txt, so each case needs an empty share folder to
        // keep its plain name.
        Rig r;
        auto sent = send_files_to_share(r.host, r.home.path(), Os::MacOs, {r.file(c.name, "x")});
        ASSERT_TRUE(sent) << c.name << ": " << sent.error().text();
        EXPECT_EQ(r.share_names(), std::vector<std::string>{c.copy}) << c.name;
        EXPECT_EQ(test::read_text(r.share / c.copy), "x") << c.name;
        const std::string path = "/home/dev/Share/dev-box/" + std::string(c.copy);
        EXPECT_EQ(*sent, path);
        const auto copied = r.host.calls_of("pbcopy");
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_EQ(copied[0].input, path);
    }
}

// The plain name goes to the first copy; later ones get a prefix and still end in -a.txt. Passing
// the same file twice in a single call must also produce two copies, which makes four in all: one
// first, one second and two thirds.
TEST(ShareSend, SendingTwiceKeepsEveryCopy) {
    Rig r;
    const auto a = r.file("a.txt", "first");
    ASSERT_TRUE(send_files_to_share(r.host, r.home.path(), Os::Linux, {a}));
    test::write_text(a, "second");
    auto second = send_files_to_share(r.host, r.home.path(), Os::Linux, {a});
    ASSERT_TRUE(second);
    test::write_text(a, "third");
    // Sent again within one millisecond or not: the third copy must not replace the second.
    auto third = send_files_to_share(r.host, r.home.path(), Os::Linux, {a, a});
    ASSERT_TRUE(third);
    const auto names = r.share_names();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(test::read_text(r.share / "a.txt"), "first");
    int seconds = 0, thirds = 0;
    for (const auto& n : names) {
        const auto text = test::read_text(r.share / n);
        seconds += text == "second";
        thirds += text == "third";
        if (n != "a.txt") {
            EXPECT_TRUE(n.ends_with("-a.txt")) << n;
        }
    }
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(thirds, 2);
    EXPECT_TRUE(second->starts_with("/home/dev/Share/dev-box/"));
    // Two paths are joined by one newline with none at the end, so the count is 1.
    EXPECT_EQ(std::count(third->begin(), third->end(), '\n'), 1);
}

// A check that follows links would report the dangling a.txt as a free name, and the copy would
// then create the victim file outside the share. The link's name must count as taken, so the copy
// gets a prefixed name.
TEST(ShareSend, NeverWritesThroughALinkInTheShareFolder) {
    Rig r;
    fs::create_directories(r.share);
    const fs::path target = r.outside / "victim";
    fs::create_symlink(target, r.share / "a.txt");  // dangling: its status cannot be read
    const auto a = r.file("src/a.txt", "data");
    auto sent = send_files_to_share(r.host, r.home.path(), Os::Linux, {a});
    ASSERT_TRUE(sent);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(sent->ends_with("-a.txt"));
}

// The good file comes first in each call, so an empty result shows that all paths are checked
// before the first copy is made.
TEST(ShareSend, RefusedPathsCopyNothing) {
    Rig r;
    const auto ok = r.file("ok.txt", "x");
    fs::create_directories(r.outside / "folder");
    // A sparse file has the size without using the disk space. One byte over the limit is refused,
    // while a file of exactly large_file_bytes is accepted below.
    test::write_sparse(r.outside / "big.iso", large_file_bytes + 1);
    const struct {
        fs::path bad;
        std::string error;
    } cases[] = {
        {r.outside / "folder",
         (r.outside / "folder").string() + " is a folder; send its files, or a zip of it"},
        {r.outside / "big.iso",
         (r.outside / "big.iso").string() + " is over 500 MB; move it another way (scp, rsync)"},
        {r.outside / "gone.txt", "cannot read " + (r.outside / "gone.txt").string() +
                                     ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto sent = send_files_to_share(r.host, r.home.path(), Os::Linux, {ok, c.bad});
        ASSERT_FALSE(sent) << c.bad;
        EXPECT_EQ(sent.error().text(), c.error);
        EXPECT_FALSE(fs::exists(r.share)) << c.bad;
    }
    // The checks run before any program does, so even the host name has not been asked for.
    EXPECT_TRUE(r.host.calls().empty());

    test::write_sparse(r.outside / "exact.iso", large_file_bytes);
    EXPECT_TRUE(send_files_to_share(r.host, r.home.path(), Os::Linux, {r.outside / "exact.iso"}));
}

// The shots-off file in the config folder switches sharing off. Both entry points must stop there,
// before reading the clipboard or creating the share folder.
TEST(ShareSend, SharingOffTouchesNothing) {
    Rig r;
    fs::create_directories(config_dir(r.home.path()));
    test::write_text(config_dir(r.home.path()) / "shots-off", "");
    const std::string off = "file sharing is off; turn it on with vorn laptop share on";
    EXPECT_EQ(
        send_files_to_share(r.host, r.home.path(), Os::Linux, {r.file("a", "x")}).error().text(),
        off);
    EXPECT_EQ(send_clipboard_to_share(r.host, r.home.path(), Os::Linux).error().text(), off);
    EXPECT_TRUE(r.host.calls().empty());
    EXPECT_FALSE(fs::exists(r.share));
}

// The copy stays in the share folder although the flush failed, and the error says where it is.
// The clipboard keeps its old content, because the server path would name a file that has not
// arrived.
TEST(ShareSend, FailedFlushKeepsTheFileAndTheClipboard) {
    Rig r(false);
    auto sent = send_files_to_share(r.host, r.home.path(), Os::MacOs, {r.file("a.txt", "x")});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "saved in " + r.share.string() +
                  ", but it did not reach the server: Error: unable to locate requested sessions");
    EXPECT_TRUE(fs::exists(r.share / "a.txt"));
    EXPECT_TRUE(r.host.calls_of("pbcopy").empty());
}

// A listed file that no longer exists is skipped here, whereas the same path given directly to
// send_files_to_share is an error.
TEST(ShareSend, ClipboardFilesAreSentWhenTheyExist) {
    Rig r;
    const auto shot = r.file("My File.png", "png");
    r.host.on("sh", clipboard_file_list_command(Os::Linux).args,
              ok_output("# comment\r\n\r\nfile://" + (r.outside / "My%20File.png").string() +
                        "\r\nfile://" + (r.outside / "deleted.png").string() + "\n"));
    auto sent = send_clipboard_to_share(r.host, r.home.path(), Os::Linux);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, "/home/dev/Share/dev-box/My File.png");
    EXPECT_EQ(test::read_text(r.share / "My File.png"), "png");
    // On Linux both reading the list and storing the text run through sh, so the last recorded
    // call is the one that stores the path.
    const auto put = r.host.calls_of("sh").back();
    EXPECT_EQ(put.args, clipboard_put_text_command(Os::Linux).args);
    EXPECT_EQ(put.input, "/home/dev/Share/dev-box/My File.png");
}

// The folder exists, so it is not skipped like a deleted file: it reaches the same refusal as a
// folder passed directly, and no image is tried.
TEST(ShareSend, ClipboardFolderIsRefused) {
    Rig r;
    fs::create_directories(r.outside / "dir");
    r.host.on("osascript", clipboard_file_list_command(Os::MacOs).args,
              ok_output((r.outside / "dir").string()));
    auto sent = send_clipboard_to_share(r.host, r.home.path(), Os::MacOs);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              (r.outside / "dir").string() + " is a folder; send its files, or a zip of it");
}

// An empty file list makes the send fall back to the clipboard's image, saved under a generated
// shot- name. That name varies from run to run, so only its start and end are checked.
TEST(ShareSend, ClipboardImage) {
    Rig r;
    r.host.on("powershell", clipboard_file_list_command(Os::Windows).args, ok_output(""));
    // Plays the image script: it cuts the target path out of the command and writes a few bytes
    // there, as the real script would.
    r.host.on_any("powershell", [](const test::Call& c) -> Result<CommandOutput> {
        // The image script names its target in the Save call.
        const std::string& s = c.args.back();
        // The 9 is the length of the searched text, so start lands on the first character of the
        // path.
        const auto start = s.find("$i.Save('") + 9;
        test::write_text(s.substr(start, s.find("', [System") - start), "\x89PNG");
        return ok_output();
    });
    r.host.on_any("clip", ok_output());
    auto sent = send_clipboard_to_share(r.host, r.home.path(), Os::Windows);
    ASSERT_TRUE(sent) << sent.error().text();
    const auto names = r.share_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("shot-") && names[0].ends_with(".png"));
    EXPECT_EQ(*sent, "/home/dev/Share/dev-box/" + names[0]);
    EXPECT_EQ(r.host.calls_of("clip").at(0).input, utf16le_with_bom(*sent));
}

// Both a failing image program and one that succeeds without writing anything mean there is no
// image. Neither may leave a file behind or start a flush.
TEST(ShareSend, NoImageLeavesNoFile) {
    const struct {
        const char* what;
        CommandOutput reply;
    } cases[] = {
        {"tool failed", failed_output("Error: target image/png not available\n")},
        {"nothing written", ok_output()},
    };
    for (const auto& c : cases) {
        Rig r;
        // Drops the Rig's replies, leaving sh as the one program with a scripted answer.
        r.host = FakeHost();
        // A file-list command that fails is not reported; the send goes on to try the image.
        r.host.on("sh", clipboard_file_list_command(Os::Linux).args, failed_output("", 1));
        r.host.on_any("sh", c.reply);
        auto sent = send_clipboard_to_share(r.host, r.home.path(), Os::Linux);
        ASSERT_FALSE(sent) << c.what;
        EXPECT_EQ(sent.error().text(), "the clipboard holds no image") << c.what;
        EXPECT_TRUE(r.share_names().empty()) << c.what;
        EXPECT_TRUE(r.host.calls_of("mutagen").empty());
    }
}

// The result is a plain path, not shell text, so spaces in the folder and in the names stay
// unquoted.
TEST(ShareSend, ServerPaths) {
    EXPECT_EQ(server_share_paths("My Folder", {"a b.txt", "c"}),
              (std::vector<std::string>{"/home/dev/Share/My Folder/a b.txt",
                                        "/home/dev/Share/My Folder/c"}));
}

}  // namespace
}  // namespace vorn::core
