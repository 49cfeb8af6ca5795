// Updates against a real HTTPS server on 127.0.0.1, with packages signed at test time by
// Debian's minisign with a key pair made at test time.
#include "update.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "about_update.h"
#include "https_files.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"
#include "update_files.h"
#include "update_lane.h"
#include "worker_pool.h"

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

// A program that stands for someone else on the machine, as quick as inotify lets it be: in
// the watched folders, and in every folder made in them, it replaces each new file with a link
// to `victim`, and puts such a link at each name whose file goes away; once per name and way.
class LinkPlanter {
  public:
    LinkPlanter(const std::vector<fs::path>& folders, fs::path victim)
        : victim_(std::move(victim)), fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::pipe(stop_), 0);
        for (const fs::path& folder : folders) watch(folder, false);
        thread_ = std::thread([this] { run(); });
    }
    ~LinkPlanter() {
        EXPECT_EQ(::write(stop_[1], "x", 1), 1);
        thread_.join();
        for (int fd : {fd_, stop_[0], stop_[1]}) ::close(fd);
    }
    int planted() const { return planted_; }

  private:
    void watch(const fs::path& folder, bool made) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE);
        if (wd < 0) return;
        watched_[wd] = folder;
        if (!made) return;
        // What was made in a new folder before its watch.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            created(it->path());
    }
    void created(const fs::path& path) {
        if (path.filename().string().ends_with(".planted")) return;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) return watch(path, true);
        if (!S_ISREG(st.st_mode) || !replaced_.insert(path).second) return;
        const fs::path link = path.string() + ".planted";
        if (::symlink(victim_.c_str(), link.c_str()) == 0 &&
            ::rename(link.c_str(), path.c_str()) == 0)
            ++planted_;
    }
    void deleted(const fs::path& path) {
        if (path.filename().string().ends_with(".planted") || !refilled_.insert(path).second)
            return;
        if (::symlink(victim_.c_str(), path.c_str()) == 0) ++planted_;
    }
    void run() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                auto folder = watched_.find(e->wd);
                if (folder == watched_.end() || e->len == 0) continue;
                const fs::path path = folder->second / e->name;
                if (e->mask & IN_CREATE) created(path);
                if ((e->mask & IN_DELETE) && !(e->mask & IN_ISDIR)) deleted(path);
            }
        }
    }

    fs::path victim_;
    int fd_;
    int stop_[2] = {-1, -1};
    std::map<int, fs::path> watched_;
    std::set<fs::path> replaced_, refilled_;
    std::atomic<int> planted_{0};
    std::thread thread_;
};

// The highest this process's resident memory has been, in bytes.
std::uint64_t peak_memory() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}

fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

// A call as the bridge makes it, whose answer (the envelope) goes to `answer`.
shell::Call test_call(std::function<void(shell::Json)> answer) {
    auto state = std::make_shared<shell::detail::CallState>();
    state->command = "update_check";
    state->answer = std::move(answer);
    return shell::Call(state);
}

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
        write_text(package_file(version), package);
        announce(version, signer, signed_for, url, legacy);
    }
    fs::path package_file(const std::string& version) const {
        return server.root() / "pkg" / ("vorn-" + version + ".AppImage");
    }
    // Announces the package already at package_file(version), signed as publish() signs it.
    void announce(const std::string& version, const KeyPair& signer, const std::string& signed_for,
                  const std::string& url = "", bool legacy = false) {
        const fs::path file = package_file(version);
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
    // The temporary folder of what the test runs is its own, and set last (the server's
    // folder is not in it): what is left in it is seen, and nothing that the app's start
    // clears away from a shared one is another test's.
    const fs::path temp = made(dir / "tmp");
    ScopedEnv tmpdir{"TMPDIR", temp.c_str()};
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
    KeyPair other(dir, "other");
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
    KeyPair other(dir, "other");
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

    // Also when the user's own curl settings would turn the check off: they are not read.
    write_text(dir / "home" / ".curlrc", "insecure\n");
    ScopedEnv home("HOME", (dir / "home").c_str());
    ScopedEnv curl_home("CURL_HOME", (dir / "home").c_str());
    offer = app::check_update(host, untrusting);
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

// The download's own file: there once made, its owner's alone, and removed only when the
// last owner it moved to goes.
TEST(UpdateDownload, ATempFileExistsIsOwnerOnlyAndGoesOnlyWithItsOwner) {
    static_assert(!std::is_copy_constructible_v<app::TempFile>);
    static_assert(!std::is_copy_assignable_v<app::TempFile>);
    static_assert(std::is_nothrow_move_constructible_v<app::TempFile>);
    TempDir dir;
    const mode_t mask = ::umask(0);  // the mode must not depend on the mask
    auto made = app::make_download_file(dir.path());
    ::umask(mask);
    ASSERT_TRUE(made) << made.error().text();
    const fs::path path = made->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
    {
        app::TempFile moved = std::move(*made);
        EXPECT_TRUE(made->path().empty());
        EXPECT_EQ(moved.path(), path);
        app::TempFile assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(fs::exists(path));
        // A second one in the same folder is refused, never shares the name.
        EXPECT_FALSE(app::make_download_file(dir.path()));
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // Released: the file is no longer its to remove.
    {
        auto kept = app::make_download_file(dir.path());
        ASSERT_TRUE(kept) << kept.error().text();
        kept->release();
    }
    EXPECT_TRUE(fs::exists(path));
}

// Someone who can put a link where the download goes (as a name in a shared temporary folder
// lets anyone) never gets a byte written through it, by the check or by the install: the bytes
// go through the file's own handle, and a download whose name no longer leads to that file is
// refused.
TEST_F(Updates, ALinkPlantedAtTheDownloadsPlaceIsNeverWrittenThrough) {
    const fs::path victim = dir / "victim";
    write_text(victim, "victim");
    publish("1.4.5", "#!/bin/true\nnew\n", key, "1.4.5",
            server.base() + "/-/late/pkg/vorn-1.4.5.AppImage");
    const std::string replaced = "the update's download was replaced before its check";
    {
        // Late, so that the links are in place before the first byte arrives.
        app::Updater late = updater;
        late.endpoint = server.base() + "/-/late" + manifest_path;
        LinkPlanter planter({temp}, victim);
        auto checked = app::check_update(host, late);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), replaced);
        EXPECT_GE(planter.planted(), 1);
    }
    EXPECT_EQ(read_text(victim), "victim");
    auto offer = app::newer_version(host, updater);
    ASSERT_TRUE(offer) << offer.error().text();
    {
        LinkPlanter planter({install_dir}, victim);
        auto r = app::install_update(host, updater, *offer, target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), replaced);
        EXPECT_GE(planter.planted(), 1);
    }
    EXPECT_EQ(read_text(victim), "victim");
    EXPECT_EQ(read_text(target), "old app");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

// Each bound of what an update server may make the app take, against a server that pushes
// past it: the manifest's size and time, the package's size and speed, redirects. Each is
// refused with a text that names it and leaves nothing behind, and the app's memory stays
// well below what any of them sends.
TEST_F(Updates, EachLimitIsRefusedByNameAndLeavesNothingBehind) {
    // The package's bound above the memory bound below, so that a package held whole would
    // break it; the times low, so that nothing waits long. The others are the shipped ones.
    constexpr std::uint64_t package_bytes = std::uint64_t(72) << 20;
    updater.limits.package_bytes = package_bytes;
    updater.limits.manifest_time = std::chrono::seconds(2);
    updater.limits.slow_time = std::chrono::seconds(1);
    EXPECT_EQ(updater.limits.manifest_bytes, 1u << 20);
    EXPECT_EQ(updater.limits.redirects, 5);
    EXPECT_EQ(updater.limits.slowest_rate, 1024u);
    const std::uint64_t memory_before = peak_memory();
    const std::string base = server.base();
    const fs::path manifest = server.root() / manifest_path.substr(1);
    const std::string pkg = "/pkg/vorn-1.4.5.AppImage";

    // A manifest of exactly `size` bytes that announces 1.4.5.
    auto manifest_of = [&](std::size_t size) {
        publish("1.4.5", "#!/bin/true\n", key, "1.4.5");
        std::string text = read_text(manifest);
        ASSERT_LE(text.size(), size);
        text.insert(text.size() - 1, size - text.size(), ' ');
        write_text(manifest, text);
    };
    const std::string too_large = "the update server's answer is larger than 1 MiB";
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string endpoint;
        std::string error;  // none: 1.4.5 is offered
    } manifests[] = {
        {"within the limit", [&] { manifest_of(1u << 20); }, "/-/unannounced" + manifest_path, ""},
        {"one byte over", [&] { manifest_of((1u << 20) + 1); }, manifest_path, too_large},
        {"one byte over, its size unannounced", [&] { manifest_of((1u << 20) + 1); },
         "/-/unannounced" + manifest_path, too_large},
        {"endless", [] {}, "/-/endless", too_large},
        {"a byte a second", [] {}, "/-/trickle", "the update server's answer took longer than 2 s"},
        {"a redirect loop", [] {}, "/-/loop",
         "the update server's answer was redirected more than 5 times"},
    };
    for (const auto& c : manifests) {
        SCOPED_TRACE(std::string("manifest ") + c.name);
        c.setup();
        updater.endpoint = base + c.endpoint;
        auto offer = app::check_update(host, updater);
        if (c.error.empty()) {
            ASSERT_TRUE(offer) << offer.error().text();
            ASSERT_TRUE(offer->has_value());
            EXPECT_EQ((*offer)->version, "1.4.5");
        } else {
            ASSERT_FALSE(offer);
            EXPECT_EQ(offer.error().text(), c.error);
        }
        EXPECT_EQ(entries(temp), std::vector<fs::path>{});
    }

    updater.endpoint = base + manifest_path;
    // A package of `size` bytes (a file with a hole: no disk space), signed and announced at
    // `url`.
    auto package_of = [&](std::uint64_t size, const std::string& url) {
        write_sparse(package_file("1.4.5"), size);
        announce("1.4.5", key, "1.4.5", base + url);
    };
    const std::string package_too_large = "the update's download is larger than 72 MiB";
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string error;  // none: installed
    } packages[] = {
        {"within the limit", [&] { package_of(package_bytes, "/-/unannounced" + pkg); }, ""},
        {"one byte over", [&] { package_of(package_bytes + 1, pkg); }, package_too_large},
        {"one byte over, its size unannounced",
         [&] { package_of(package_bytes + 1, "/-/unannounced" + pkg); }, package_too_large},
        {"endless", [&] { package_of(1, "/-/endless"); }, package_too_large},
        {"a byte a second", [&] { package_of(1, "/-/trickle"); },
         "the update's download moved less than 1 KiB/s for 1 s"},
        {"a redirect loop", [&] { package_of(1, "/-/loop"); },
         "the update's download was redirected more than 5 times"},
    };
    for (const auto& c : packages) {
        SCOPED_TRACE(std::string("package ") + c.name);
        c.setup();
        auto offer = app::newer_version(host, updater);
        ASSERT_TRUE(offer) << offer.error().text();
        auto r = app::install_update(host, updater, *offer, target);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(fs::file_size(target), package_bytes);
            EXPECT_EQ(entries(install_dir), std::vector<fs::path>{target});
            write_text(target, "old app");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            expect_untouched();
        }
        EXPECT_EQ(entries(temp), std::vector<fs::path>{});
    }
    EXPECT_LE(peak_memory() - memory_before, std::uint64_t(64) << 20);
}

// Twenty pages asking at once, against a server that sends its answer a byte a second: one
// check runs, the others join it, and the pool keeps answering the page's other calls.
TEST_F(Updates, TwentyChecksAgainstASlowServerLeaveThePoolFreeAndGetOneAnswer) {
    updater.endpoint = server.base() + "/-/trickle";
    updater.limits.manifest_time = std::chrono::seconds(3);
    shell::WorkerPool pool;  // the app's own bounds
    app::UpdateLane lane;
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<shell::Json> answers;
    for (int i = 0; i < 20; ++i) {
        const shell::Call call = test_call([&](shell::Json envelope) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(envelope));
            answered.notify_all();
        });
        // What the bridge does with an asynchronous command, whose body is update_check's.
        ASSERT_TRUE(pool.submit([&, call] {
            lane.run(app::UpdateLane::Kind::Check, call, [&]() -> core::Result<shell::Json> {
                auto offer = app::check_update(host, updater);
                if (!offer) return offer.error();
                return shell::Json(nullptr);
            });
        }));
    }
    std::promise<void> ran;
    ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(1)), std::future_status::ready);

    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == 20; }));
    for (const shell::Json& a : answers)
        EXPECT_EQ(a, (shell::Json{{"err", "the update server's answer took longer than 3 s"}}));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/-/trickle"});
}

// What an earlier run left (a download cut short, the folder an installer ran from) goes at
// the next start; a link, a file, another user's folder or a name of another form stays, and
// nothing a link leads to is touched.
TEST(UpdateFolders, AStartRemovesWhatAnEarlierRunLeftAndFollowsNoLink) {
    TempDir dir;
    const fs::path temp = dir / "tmp", apps = dir / "Applications", victim = dir / "victim";
    ScopedEnv tmpdir("TMPDIR", temp.c_str());
    ScopedEnv appimage("APPIMAGE", (apps / "vorn.AppImage").c_str());
    write_text(victim / "keep", "keep");
    const fs::path left = temp / "vorn-update.tmp-0123456789";
    write_text(left / "download", "part");
    write_text(left / "deeper" / "file", "x");
    fs::create_directory_symlink(victim, left / "link");
    fs::create_symlink(victim / "keep", left / "deeper" / "file-link");
    const fs::path beside = apps / ".vorn-update.tmp-abcdefghij";
    write_text(beside / "download", "part");
    const std::vector<fs::path> stays = {
        temp / "vorn-update.tmp-linklinkli",  // a link to a folder
        temp / "vorn-update.tmp-filefilefi",  // a file
        temp / "vorn-update-notes",           // another form of name
        temp / "vorn-update.tmp-ABCDEFGHIJ",
        temp / ".vorn-update.tmp-abcdefghij",  // the form beside the AppImage, in the wrong place
        apps / "vorn-update.tmp-abcdefghij",   // and the other way round
    };
    fs::create_directory_symlink(victim, stays[0]);
    write_text(stays[1], "x");
    for (std::size_t i = 2; i < stays.size(); ++i) write_text(stays[i] / "x", "x");
    // Another user's, where the app runs with the right to remove it.
    const fs::path others = temp / "vorn-update.tmp-nobodynobo";
    write_text(others / "x", "x");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }

    app::remove_left_update_folders(std::chrono::milliseconds(0));
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(beside)));
    for (const fs::path& p : stays) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::is_symlink(stays[0]));
    EXPECT_EQ(read_text(victim / "keep"), "keep");
    EXPECT_EQ(entries(victim), std::vector<fs::path>{victim / "keep"});
    EXPECT_EQ(fs::exists(others), as_root);
}

// A check that runs while the start clears away what earlier runs left keeps its folder.
TEST_F(Updates, TheStartsCleanUpLeavesTheFoldersInUse) {
    updater.endpoint = server.base() + "/-/trickle";
    updater.limits.manifest_time = std::chrono::seconds(2);
    auto checking =
        std::async(std::launch::async, [&] { return app::check_update(host, updater); });
    // Its folder appears as soon as the check starts.
    std::vector<fs::path> made;
    for (int i = 0; i < 400 && (made = entries(temp)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(made.size(), 1u);
    app::remove_left_update_folders(std::chrono::milliseconds(0));
    EXPECT_TRUE(fs::exists(made[0]));
    auto checked = checking.get();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "the update server's answer took longer than 2 s");
    EXPECT_EQ(entries(temp), std::vector<fs::path>{});
}

}  // namespace vorn::test
