// The Linux clipboard for real: xclip on an X server (the CTest entry runs this binary under
// xvfb-run). Without a display it skips, or fails where VORN_REQUIRE_REAL_PARTS is set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "clipboard_owner.h"
#include "folders.h"
#include "real_parts.h"
#include "share_send.h"
#include "standins.h"
#include "system_host.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

struct Rig {
    TempDir home, outside;
    Standins standins{{"mutagen"}};
    ScopedEnv home_env{"HOME", home.path().c_str()};
    core::SystemHost host;
    Rig() {
        fs::create_directories(core::config_dir(home.path()));
        write_text(core::config_dir(home.path()) / "shots-folder", "xbox");
        // The share session exists, so the flush succeeds.
        EXPECT_TRUE(host.run_output("mutagen",
                                    {"sync", "create", "--name", "vorn-share",
                                     (home / "vorn-share").string(), "vorn:Share/xbox"},
                                    std::nullopt)
                        ->success);
    }
    std::string clipboard_text() {
        auto r = host.run_output("xclip", {"-selection", "clipboard", "-o"}, std::nullopt);
        return r && r->success ? r->stdout_text : "";
    }
    // The clipboard's text once it is `expected`, or what it holds when ten seconds have
    // passed: a writer left in the background takes the selection in its own time.
    std::string clipboard_text_when(const std::string& expected) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text = clipboard_text();
        while (text != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = clipboard_text();
        }
        return text;
    }
};

#define REQUIRE_DISPLAY() \
    VORN_REQUIRE_PART(std::getenv("DISPLAY") ? "" : "no X display (runs under xvfb-run)")

TEST(X11Clipboard, ImageIsSentAndThePathTakesItsPlace) {
    REQUIRE_DISPLAY();
    Rig r;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
    write_text(r.outside / "shot.png", png);
    std::string sent_path;
    {
        ClipboardOwner owner(r.outside / "shot.png", "image/png");
        auto sent = core::send_clipboard_to_share(r.host, r.home.path(), core::Os::Linux);
        ASSERT_TRUE(sent) << sent.error().text();
        sent_path = *sent;
    }
    ASSERT_TRUE(sent_path.starts_with("/home/dev/Share/xbox/shot-")) << sent_path;
    const auto name = sent_path.substr(std::string("/home/dev/Share/xbox/").size());
    EXPECT_EQ(read_text(r.home / "vorn-share" / name), png);
    // The putting xclip stays behind as the owner; the call did not wait for it.
    EXPECT_EQ(r.clipboard_text_when(sent_path), sent_path);
}

TEST(X11Clipboard, FileListWithAnAwkwardName) {
    REQUIRE_DISPLAY();
    Rig r;
    fs::create_directories(r.outside / "it's \"here\"");
    const auto file = r.outside / "it's \"here\"" / "My File.txt";
    write_text(file, "content");
    write_text(r.outside / "list", "# from a file manager\r\nfile://" +
                                       (r.outside / "it's%20%22here%22").string() +
                                       "/My%20File.txt\r\n");
    ClipboardOwner owner(r.outside / "list", "text/uri-list");
    auto sent = core::send_clipboard_to_share(r.host, r.home.path(), core::Os::Linux);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, "/home/dev/Share/xbox/My File.txt");
    EXPECT_EQ(read_text(r.home / "vorn-share" / "My File.txt"), "content");
}

TEST(X11Clipboard, NoImageLeavesNoShot) {
    REQUIRE_DISPLAY();
    Rig r;
    // An xclip owner serves its bytes for any target, so the clipboard is left with no owner:
    // ours takes the selection over from any earlier one, then goes.
    write_text(r.outside / "words", "just text");
    { ClipboardOwner passing(r.outside / "words", "UTF8_STRING"); }
    auto sent = core::send_clipboard_to_share(r.host, r.home.path(), core::Os::Linux);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "the clipboard holds no image");
    for (const auto& e : fs::directory_iterator(r.home / "vorn-share")) ADD_FAILURE() << e.path();
}

}  // namespace
}  // namespace vorn::test
