// Updates against a real HTTPS server on 127.0.0.1, with packages signed at test time by
// Debian's minisign with a key pair made at test time.
#include "update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "about_update.h"
#include "https_files.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"

extern char** environ;

namespace vorn::test {

namespace {

namespace fs = std::filesystem;

const std::string manifest_path = "/dl/vorn/stable/app/linux-x86_64-appimage.json";

std::string run_ok(const core::Args& args) {
    core::SystemHost host;
    auto r = host.run_output(args[0], core::Args(args.begin() + 1, args.end()), std::nullopt);
    EXPECT_TRUE(r && r->success) << args[0] << ": " << (r ? r->stderr_text : r.error().text());
    return r ? r->stdout_text : "";
}

std::string base64_file(const fs::path& p) {
    return run_ok({"base64", "-w0", p.string()});
}

// Whether a started package has written `file` within ten seconds.
bool appears(const fs::path& file) {
    for (int i = 0; i < 400 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(file);
}

// A package that records how it was started: "WAIT_PID|ARGS|ITS OWN PATH" into `file`.
std::string recording_package(const fs::path& file) {
    return "#!/bin/sh\nprintf '%s|%s|%s' \"$VORN_WAIT_PID\" \"$*\" \"$0\" > '" + file.string() +
           ".new'\nmv '" + file.string() + ".new' '" + file.string() + "'\n";
}

// A minisign key pair in a folder of its own.
struct KeyPair {
    explicit KeyPair(const TempDir& dir, const std::string& name)
        : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
        run_ok({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
    }
    fs::path pub, sec;
};

class Updates : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = app::make_updater("1.4.4", server.base() + manifest_path, base64_file(key.pub));
        ASSERT_TRUE(made) << made.error().text();
        updater = *made;
        updater.ca_file = server.ca();
        fs::create_directories(install_dir);
        write_text(target, "old app");
    }

    // Publishes `package` as `version`, signed by `signer` for `signed_for` (the trusted
    // comment's version field; none when empty).
    void publish(const std::string& version, const std::string& package, const KeyPair& signer,
                 const std::string& signed_for, const std::string& url = "", bool legacy = false) {
        const fs::path file = server.root() / "pkg" / ("vorn-" + version + ".AppImage");
        fs::create_directories(file.parent_path());
        write_text(file, package);
        const fs::path sig = dir / "package.minisig";
        core::Args sign = {"minisign",
                           "-S",
                           "-s",
                           signer.sec.string(),
                           "-m",
                           file.string(),
                           "-x",
                           sig.string(),
                           "-t",
                           signed_for.empty()
                               ? "timestamp:1\tfile:vorn.AppImage"
                               : "timestamp:1\tfile:vorn.AppImage\tversion:" + signed_for};
        if (legacy) sign.push_back("-l");
        run_ok(sign);
        write_manifest(version,
                       url.empty() ? server.base() + "/pkg/vorn-" + version + ".AppImage" : url,
                       base64_file(sig));
    }
    void write_manifest(const std::string& version, const std::string& url,
                        const std::string& signature) {
        const fs::path m = server.root() / manifest_path.substr(1);
        fs::create_directories(m.parent_path());
        write_text(m, nlohmann::ordered_json{{"version", version},
                                             {"notes", "Fixes"},
                                             {"pub_date", "2026-12-01T10:00:00Z"},
                                             {"url", url},
                                             {"signature", signature}}
                          .dump());
    }
    // What the install command does: check, then install the offer.
    core::Status update() {
        auto offer = app::newer_version(host, updater);
        if (!offer) return offer.error();
        return app::install_and_restart(host, updater, *offer, target, {});
    }
    // Only the target stays in its folder: no download is left behind.
    void expect_untouched() {
        EXPECT_EQ(read_text(target), "old app");
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(install_dir)) left.push_back(e.path());
        EXPECT_EQ(left, std::vector<fs::path>{target});
    }

    TempDir dir;
    HttpsFiles server;
    KeyPair key{dir, "release"};
    app::Updater updater;
    fs::path install_dir = dir / "Applications";
    fs::path target = install_dir / "vorn.AppImage";
    core::SystemHost host;
};

}  // namespace

TEST_F(Updates, ANewerSignedPackageReplacesTheAppImageAndTheNewOneStarts) {
    // The package is a small program that records how it was started.
    const fs::path started = dir / "started";
    const std::string package = recording_package(started);
    publish("1.4.5", package, key, "1.4.5");

    auto offer = app::newer_version(host, updater);
    ASSERT_TRUE(offer) << offer.error().text();
    EXPECT_EQ(offer->version, "1.4.5");

    auto r = app::install_and_restart(host, updater, *offer, target, {"--hidden", "a b"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_text(target), package);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
    ASSERT_TRUE(appears(started));
    EXPECT_EQ(read_text(started), std::to_string(::getpid()) + "|--hidden a b|" + target.string());
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{manifest_path, "/pkg/vorn-1.4.5.AppImage"}));
}

// The installer way (the Windows one, whose steps are portable): the installer is saved under
// its fixed name in a new folder of our own under the temporary folder and started with "/S".
TEST_F(Updates, TheInstallerIsStartedFromANewFolderOfItsOwnOrNothingIsLeft) {
    TempDir other_dir;
    KeyPair other(other_dir, "other");
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    ScopedEnv tmpdir("TMPDIR", temp.c_str());
    const fs::path started = dir / "started";
    publish("1.4.5", recording_package(started), other, "1.4.5");
    auto offer = app::newer_version(host, updater);
    ASSERT_TRUE(offer) << offer.error().text();
    auto refused = app::run_update_installer(host, updater, *offer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the update was signed with another key");
    EXPECT_TRUE(fs::is_empty(temp));

    publish("1.4.5", recording_package(started), key, "1.4.5");
    offer = app::newer_version(host, updater);
    ASSERT_TRUE(offer) << offer.error().text();
    auto r = app::run_update_installer(host, updater, *offer);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(appears(started));
    const std::string logged = read_text(started);
    const std::string head = std::to_string(::getpid()) + "|/S|" + temp.string() + "/vorn-update";
    EXPECT_TRUE(logged.starts_with(head)) << logged;
    EXPECT_TRUE(logged.ends_with("/vorn-update-setup.exe")) << logged;
    const fs::path installer = logged.substr(logged.rfind('|') + 1);
    EXPECT_EQ(read_text(installer), recording_package(started));
    EXPECT_EQ(fs::status(installer.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1);
}

TEST_F(Updates, TheLegacySignatureFormVerifiesToo) {
    publish("1.5.0", "#!/bin/true\nlegacy\n", key, "1.5.0", "", true);
    auto r = update();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_text(target), "#!/bin/true\nlegacy\n");
}

TEST_F(Updates, RefusedPackagesReplaceNothing) {
    TempDir other_dir;
    KeyPair other(other_dir, "other");
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"signed with another key", [&] { publish("1.4.5", "evil", other, "1.4.5"); },
         "the update was signed with another key"},
        {"tampered after signing",
         [&] {
             publish("1.4.5", "good", key, "1.4.5");
             write_text(server.root() / "pkg/vorn-1.4.5.AppImage", "goof");
         },
         "the update's signature does not match the downloaded file"},
        {"signature of another file",
         [&] {
             publish("1.4.6", "other", key, "1.4.5");
             const std::string sig = nlohmann::json::parse(
                 read_text(server.root() / manifest_path.substr(1)))["signature"];
             publish("1.4.5", "good", key, "1.4.5");
             write_manifest("1.4.5", server.base() + "/pkg/vorn-1.4.5.AppImage", sig);
         },
         "the update's signature does not match the downloaded file"},
        {"signed for another version", [&] { publish("1.4.5", "old build", key, "1.4.0"); },
         "The update was signed for version 1.4.0 but the update endpoint announced version "
         "1.4.5. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"signed without a version", [&] { publish("1.4.5", "x", key, ""); },
         "The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
         "`requireSignedVersion`."},
        {"not a web address", [&] { publish("1.4.5", "x", key, "1.4.5", "file:///etc/passwd"); },
         "the update's download address is not a web address: file:///etc/passwd"},
        {"package missing",
         [&] {
             publish("1.4.5", "x", key, "1.4.5");
             fs::remove(server.root() / "pkg/vorn-1.4.5.AppImage");
         },
         "Download request failed with status: 404"},
        {"not a signature", [&] { write_manifest("1.4.5", server.base() + "/x", "bm9wZQ=="); },
         "the update signature is not a minisign signature"},
        {"an older version", [&] { publish("1.4.3", "older", key, "1.4.3"); },
         "vorn is up to date"},
        {"the same version", [&] { publish("1.4.4", "same", key, "1.4.4"); }, "vorn is up to date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        auto r = update();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
        expect_untouched();
    }
}

// A package from a plain HTTP address is installed when its signature holds and refused,
// with nothing replaced, when it does not.
TEST_F(Updates, APlainHttpDownloadIsCheckedByItsSignature) {
    HttpsFiles plain(HttpsFiles::Scheme::Http);
    ASSERT_TRUE(plain.base().starts_with("http://"));
    const std::string url = plain.base() + "/pkg/vorn-1.4.5.AppImage";
    auto serve_plain = [&] {
        fs::create_directories(plain.root() / "pkg");
        fs::copy_file(server.root() / "pkg/vorn-1.4.5.AppImage",
                      plain.root() / "pkg/vorn-1.4.5.AppImage",
                      fs::copy_options::overwrite_existing);
    };

    const std::string package = "#!/bin/true\ngood\n";
    publish("1.4.5", package, key, "1.4.5", url);
    serve_plain();
    write_text(plain.root() / "pkg/vorn-1.4.5.AppImage", "#!/bin/true\ngoof\n");
    auto tampered = update();
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().text(), "the update's signature does not match the downloaded file");
    expect_untouched();

    serve_plain();
    auto r = update();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_text(target), package);
    EXPECT_EQ(plain.requests(),
              (std::vector<std::string>{"/pkg/vorn-1.4.5.AppImage", "/pkg/vorn-1.4.5.AppImage"}));
}

TEST_F(Updates, CheckAnswersNothingForTheCurrentOrAnOlderVersion) {
    for (const char* version : {"1.4.4", "1.4.4+build.7", "1.4.3", "1.4.4-rc.1", "1.0.0"}) {
        publish(version, "p", key, version);
        auto offer = app::check_update(host, updater);
        ASSERT_TRUE(offer) << offer.error().text();
        EXPECT_FALSE(offer->has_value()) << version;
    }
    publish("1.10.0", "p", key, "1.10.0");
    auto offer = app::check_update(host, updater);
    ASSERT_TRUE(offer && offer->has_value());
    EXPECT_EQ((*offer)->version, "1.10.0");
}

TEST_F(Updates, TheServersCertificateIsVerified) {
    publish("1.4.5", "p", key, "1.4.5");
    app::Updater untrusting = updater;
    untrusting.ca_file.reset();
    auto offer = app::check_update(host, untrusting);
    ASSERT_FALSE(offer);
    EXPECT_TRUE(offer.error().text().starts_with("cannot reach " + server.base() + manifest_path +
                                                 ": curl: (60)"))
        << offer.error().text();
}

TEST_F(Updates, BadManifests) {
    const fs::path m = server.root() / manifest_path.substr(1);
    fs::create_directories(m.parent_path());
    for (const char* body : {"not json", "[1]", "{\"version\":\"1.4.5\"}",
                             "{\"version\":\"one\",\"url\":\"https://x\",\"signature\":\"s\"}"}) {
        write_text(m, body);
        auto offer = app::check_update(host, updater);
        EXPECT_FALSE(offer) << body;
    }
    fs::remove(m);
    auto missing = app::check_update(host, updater);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "the update server answered HTTP 404");
}

TEST(UpdaterSettings, BuildsFromTheShippedKeyAndRefusesBadOnes) {
    const std::string endpoint = "https://updates.example" + manifest_path;
    EXPECT_EQ(std::string(settings::update_pubkey).size(), 152u);
    EXPECT_TRUE(app::make_updater(settings::version, endpoint, settings::update_pubkey));
    const struct {
        std::string version, endpoint, key, error;
    } cases[] = {
        {"1.4", endpoint, settings::update_pubkey, "not a semantic version: 1.4"},
        {"1.4.4", endpoint, "", "no update key is configured"},
        {"1.4.4", endpoint, "bm90IGEga2V5", "the update key is not a minisign public key"},
        {"1.4.4", "http://updates.example/x.json", settings::update_pubkey,
         "The configured updater endpoint must use a secure protocol like `https`."},
    };
    for (const auto& c : cases) {
        auto r = app::make_updater(c.version, c.endpoint, c.key);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(Restart, TheNewProcessWaitsForTheOldOneToEnd) {
    pid_t child = -1;
    char sh[] = "/bin/sh", c[] = "-c", script[] = "sleep 0.3";
    char* argv[] = {sh, c, script, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sh, nullptr, nullptr, argv, environ), 0);
    // The old process's parent reaps it, as the desktop session does.
    std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
    {
        ScopedEnv wait(app::wait_pid_env, std::to_string(child).c_str());
        EXPECT_TRUE(app::wait_for_previous_instance());
        EXPECT_EQ(std::getenv(app::wait_pid_env), nullptr);
        EXPECT_NE(::kill(child, 0), 0);
    }
    reaper.join();
}

TEST(Restart, AnOldProcessThatStaysIsWaitedForOnlyUpToTheLimit) {
    // sleep itself, not a shell around it: killing a shell would leave its sleep holding the
    // test's output open for half a minute.
    pid_t child = -1;
    char sleep_program[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, sleep_program, nullptr, nullptr, argv, environ), 0);
    {
        ScopedEnv wait(app::wait_pid_env, std::to_string(child).c_str());
        EXPECT_FALSE(app::wait_for_previous_instance(std::chrono::milliseconds(200)));
    }
    for (const char* value : {"", "abc", "1", "-5"}) {
        ScopedEnv wait(app::wait_pid_env, value);
        EXPECT_TRUE(app::wait_for_previous_instance(std::chrono::milliseconds(200))) << value;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(UpdateTarget, OnlyAnAppImageOutsideUsrIsReplaced) {
    const char* const appimage = "/home/u/Apps/vorn.AppImage";
    const struct {
        const char* program;
        const char* appimage;
        const char* error;  // none: the AppImage is the copy replaced
    } cases[] = {
        {"/usr/bin/vorn-laptop-app", appimage,
         "this copy of vorn is updated by your package manager"},
        {"/usr/bin/vorn-laptop-app", nullptr,
         "this copy of vorn is updated by your package manager"},
        {"/usr/lib/vorn/vorn-laptop-app", "",
         "this copy of vorn is updated by your package manager"},
        {"//usr/./bin/vorn-laptop-app", appimage,
         "this copy of vorn is updated by your package manager"},
        // An AppImage runs from its own mount, whose tree has a usr/ of its own.
        {"/tmp/.mount_vornXYZ/usr/bin/vorn-laptop-app", appimage, nullptr},
        {"/usrlocal/vorn-laptop-app", appimage, nullptr},
        {"/usr", appimage, nullptr},
        {"/opt/vorn/vorn-laptop-app", nullptr,
         "this copy of vorn was not installed as an AppImage; update it the way it was installed"},
        {"/opt/vorn/vorn-laptop-app", "",
         "this copy of vorn was not installed as an AppImage; update it the way it was installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto copy = app::replaceable_copy(c.program, c.appimage);
        if (c.error) {
            ASSERT_FALSE(copy);
            EXPECT_EQ(copy.error().text(), c.error);
        } else {
            ASSERT_TRUE(copy) << copy.error().text();
            EXPECT_EQ(*copy, fs::path(c.appimage));
        }
    }
}

TEST_F(Updates, AnAppUnderUsrFetchesAndInstallsNothing) {
    publish("1.4.5", "#!/bin/true\nnew\n", key, "1.4.5");
    auto offer = app::newer_version(host, updater);
    ASSERT_TRUE(offer) << offer.error().text();
    // The AppImage variable may be left over from a shell that once ran one: the path decides.
    auto r =
        app::install_offer(host, updater, *offer, "/usr/bin/vorn-laptop-app", target.c_str(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "this copy of vorn is updated by your package manager");
    expect_untouched();
    EXPECT_EQ(server.requests(), std::vector<std::string>{manifest_path});
}

}  // namespace vorn::test
