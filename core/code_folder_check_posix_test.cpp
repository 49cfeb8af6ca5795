/*
 * Exercises the path rules, the overlap check and the size note. The overlap tests build a Mutagen
 * listing with session, feed it through check, which sets up a FakeHost with the two list
 * commands, and compare the answer with the full text from concern. The size tests use real
 * temporary folders with sparse files instead, so more than 5 GiB can be counted without filling
 * the disk.
 */
#include "code_folder_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

// The rules take the platform as an argument, so the Windows rows run on a POSIX machine too. The
// rows cover equal folders, a sibling that shares only leading letters, letter case, and the drive
// letter as the one place where case is ignored.
TEST(CodeFolderCheck, PathContainment) {
    const struct {
        const char* inner;
        const char* outer;
        Os os;
        bool within;
    } cases[] = {
        {"/home/u/Code/site", "/home/u/Code", Os::Linux, true},
        {"/home/u/Code", "/home/u/Code", Os::Linux, true},
        {"/home/u/Code/", "//home/u/./Code", Os::Linux, true},
        {"/home/u/Code2", "/home/u/Code", Os::Linux, false},
        {"/home/u", "/home/u/Code", Os::Linux, false},
        {"/home/u/code", "/home/u/Code", Os::Linux, false},
        {"/anything", "/", Os::Linux, true},
        {"C:/Users/me/Code/x", "c:\\Users\\me\\Code", Os::Windows, true},
        {"C:\\Users\\Me\\Code", "C:\\Users\\me\\Code", Os::Windows, false},
        {"D:\\Code", "C:\\Code", Os::Windows, false},
        {"a\\b", "a", Os::Linux, false},  // a backslash separates only on Windows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text_within(c.inner, c.outer, c.os), c.within)
            << c.inner << " in " << c.outer;
    }
    EXPECT_TRUE(is_absolute_path_text("/x", Os::Linux));
    // A remote endpoint has its host name first, so neither platform's rule takes it for a local
    // path.
    EXPECT_FALSE(is_absolute_path_text("vorn:Code", Os::Linux));
    EXPECT_FALSE(is_absolute_path_text("vorn:~/Code", Os::Windows));
    EXPECT_TRUE(is_absolute_path_text("C:\\x", Os::Windows));
    EXPECT_FALSE(is_absolute_path_text("C:x", Os::Windows));
    EXPECT_FALSE(is_absolute_path_text("C:\\x", Os::Linux));
}

// A line made only of dashes is what check_code_folder takes as the end of a session.
const std::string delim(80, '-');

// The text opens with a separator but does not close with one, so joined sessions are parted by
// the opening line of the next. An empty name leaves out the whole "Name: " line.
std::string session(const std::string& name, const std::string& alpha, const std::string& beta,
                    const std::string& id = "sync_abc") {
    return delim + "\n" + (name.empty() ? "" : "Name: " + name + "\n") + "Identifier: " + id +
           "\nAlpha:\n\tURL: " + alpha + "\n\tConnected: Yes\nBeta:\n\tURL: " + beta +
           "\n\tConnected: Yes\nStatus: Watching for changes\n";
}

// The lookup of vorn-code fails by default, as it does before the first sync, so the full listing
// gets read. With own_session it succeeds and the listing must not matter.
std::optional<std::string> check(const std::string& listing, const fs::path& code = "/home/u/Code",
                                 bool own_session = false) {
    FakeHost host;
    host.on(
        "mutagen", {"sync", "list", "vorn-code"},
        own_session ? ok_output("x") : failed_output("Error: unable to locate requested sessions"));
    host.on("mutagen", {"sync", "list"}, ok_output(listing));
    return check_code_folder(host, code);
}

// Spells out the whole message, so a change of wording in check_code_folder has to be made here as
// well.
std::string concern(const std::string& name) {
    return "/home/u/Code is already synced by another file sync session ('" + name +
           "'). Syncing it with your vorn server too would copy everything between both machines.";
}

TEST(CodeFolderCheck, OverlapInEitherDirection) {
    // Here the session's folder lies inside the code folder, and its remote endpoint plays no
    // part.
    EXPECT_EQ(check(session("photos", "/home/u/Code/site", "nas:/photos") + delim + "\n"),
              concern("photos"));
    // The first endpoint does not overlap, so the match has to come from the second, /home/u,
    // which contains the code folder.
    EXPECT_EQ(check(session("backup", "/mnt/disk", "/home/u") + delim + "\n"), concern("backup"));
    // The trailing slash yields no extra component, so both paths name the same folder.
    EXPECT_EQ(check(session("same", "/home/u/Code/", "x:y") + delim + "\r\n"), concern("same"));
}

// Mutagen leaves out the "Name: " line of an unnamed session: it is found by its identifier,
// and the named session listed before it is not blamed.
TEST(CodeFolderCheck, UnnamedSessionIsASessionOfItsOwn) {
    // The identifier differs from the default "sync_abc" of the named sessions, so a message that
    // blames the wrong session shows up.
    const std::string unnamed = session("", "/home/u/Code", "x:y", "sync_unnamed");
    const struct {
        const char* what;
        std::string listing;
    } cases[] = {
        {"alone", unnamed + delim + "\n"},
        {"after another session", session("photos", "/srv/photos", "nas:/p") + unnamed + delim},
        {"after an own session", session("vorn-share", "/home/u/vorn-share", "vorn:S") + unnamed},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.listing), concern("sync_unnamed")) << c.what;
    // A named session after an unnamed one still gets its own name.
    EXPECT_EQ(check(session("", "/srv/x", "x:y") + session("late", "/home/u/Code", "x:y")),
              concern("late"));
}

// Each row comes close to an overlap but must give no message, for example /home/u/Code2, which
// shares only the first letters of its last component.
TEST(CodeFolderCheck, NoConcern) {
    const struct {
        const char* what;
        std::string listing;
    } cases[] = {
        {"sibling with a longer name", session("other", "/home/u/Code2", "vorn:x")},
        {"own share session inside", session("vorn-share", "/home/u/Code/share", "vorn:Share/x")},
        {"only remote endpoints overlap", session("remote", "vorn:Code", "nas:/home/u/Code")},
        {"URL before any session", "\tURL: /home/u/Code\n" + session("other", "/srv", "x:y")},
        {"empty list", delim + "\nNo synchronization sessions found\n" + delim + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.listing), std::nullopt) << c.what;
    // With the system's own code session in place, nothing else counts.
    EXPECT_EQ(check(session("photos", "/home/u/Code/site", "x:y"), "/home/u/Code", true),
              std::nullopt);
    // A Mutagen that fails to list is no concern either.
    FakeHost broken;
    // No reply is registered on this host, so neither list command has a listing to offer.
    EXPECT_EQ(check_code_folder(broken, "/home/u/Code"), std::nullopt);
}

// The same listing is asked about two folders: one that my-site covers, and one for which no
// message may come out.
TEST(CodeFolderCheck, RealListingFixture) {
    // The fixture holds my-site, vorn-code and vorn-share; vorn-code is looked up first.
    FakeHost host;
    host.on("mutagen", {"sync", "list", "vorn-code"}, failed_output(""));
    host.on("mutagen", {"sync", "list"},
            ok_output(test::read_text(test::fixture("mutagen-sync-list.txt"))));
    EXPECT_EQ(
        check_code_folder(host, "/home/ana/Sites"),
        "/home/ana/Sites is already synced by another file sync session ('my-site'). Syncing it "
        "with your vorn server too would copy everything between both machines.");
    EXPECT_EQ(check_code_folder(host, "/home/ana/Code"), std::nullopt);
}

TEST(CodeFolderCheck, SizeNoteAboveFiveGiB) {
    test::TempDir dir;
    const auto code = dir / "Code";
    fs::create_directories(code / "a" / "b");
    // The nested file is 10 bytes short of the limit and the small one fills it exactly, so the
    // sum is right only if subfolders are walked. The limit itself gives no note; the 11-byte file
    // below goes one byte over.
    test::write_sparse(code / "a" / "b" / "big", code_folder_note_bytes - 10);
    test::write_sparse(code / "small", 10);
    EXPECT_EQ(code_folder_size_note(code), std::nullopt);  // exactly 5 GiB
    test::write_sparse(code / "small", 11);
    EXPECT_EQ(code_folder_size_note(code), code.string() +
                                               " holds more than 5 GB; the first sync copies all "
                                               "of it to your server, which takes a while.");
}

TEST(CodeFolderCheck, SizeNoteFollowsNoLinks) {
    test::TempDir dir;
    const auto code = dir / "Code";
    fs::create_directories(code);
    fs::create_directories(dir / "huge");
    test::write_sparse(dir / "huge" / "blob", code_folder_note_bytes + 1);
    // Following either link would count a blob of one byte more than the limit. Each link adds
    // only the length of its target path.
    fs::create_directory_symlink(dir / "huge", code / "link-to-huge");
    fs::create_symlink(dir / "huge" / "blob", code / "link-to-blob");
    EXPECT_EQ(code_folder_size_note(code), std::nullopt);
    // A folder that does not exist cannot be opened, which counts as empty and not as an error.
    EXPECT_EQ(code_folder_size_note(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
