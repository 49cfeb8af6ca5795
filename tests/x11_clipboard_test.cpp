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

#include "folders.h"
#include "real_parts.h"
#include "share_send.h"
#include "standins.h"
#include "system_host.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Owns the clipboard for the test: xclip serves `file` as `type` until stopped.
class ClipboardOwner {
  public:
    ClipboardOwner(const fs::path& file, const std::string& type) {
        const std::string f = file.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // xclip -i forks into the background; -quiet keeps it in the foreground, ours to stop.
        const char* quiet[] = {"xclip",      "-quiet", "-selection", "clipboard", "-t",
                               type.c_str(), "-i",     f.c_str(),    nullptr};
        if (::posix_spawnp(&pid_, "xclip", &actions, nullptr, const_cast<char* const*>(quiet),
                           environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Wait until the selection answers.
        core::SystemHost host;
        for (int i = 0; i < 200; ++i) {
            auto r = host.run_output("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                                     std::nullopt);
            if (r && r->success && r->stdout_text.find(type) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ClipboardOwner() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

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
    EXPECT_EQ(r.clipboard_text(), sent_path);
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
