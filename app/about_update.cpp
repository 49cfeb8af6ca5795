#include "about_update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "child_env.h"
#include "child_spawn.h"
#include "folders.h"
#include "install_cli.h"
#include "settings.h"
#include "system_host.h"
#include "text.h"
#include "updater.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> command_version(const std::string& program,
                                           std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    core::SpawnAttr attr;
    core::ChildEnv env;
    std::string name = program, flag = "--version";
    char* argv[] = {name.data(), flag.data(), nullptr};
    const core::ProgramLookup found = env.find(name);
    pid_t pid = -1;
    const int rc = found.error ? found.error
                               : ::posix_spawn(&pid, found.path.c_str(), &actions, &attr.attr, argv,
                                               env.envp());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {  // the limit passed, or poll failed: either way the run is over
            timed_out = true;
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out) {
        ::kill(pid, SIGKILL);
        reap(pid);
        return std::nullopt;
    }
    // Output ended: the command is finishing; a child that lingers after closing its output
    // still gets only what is left of the limit.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
            return core::trim(core::decode_utf8_lossy(out));
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reap(pid);
            return std::nullopt;
        }
        ::usleep(10000);
    }
}

shell::Json about() {
    const auto home = core::home_dir();
    const std::string program =
        home ? core::decode_utf8_lossy(installed_cli_path(*home).string()) : "vorn";
    const auto cli = command_version(program, std::chrono::seconds(5));
    shell::Json reply = shell::Json::object();
    reply["version"] = settings::version;
    reply["cli"] = cli ? shell::Json(*cli) : shell::Json(nullptr);
    return reply;
}

core::Result<Updater> build_updater(shell::App& app) {
    const shell::UpdaterSettings& settings = app.config().updater;
    auto endpoint = shell::updater_endpoint(settings);
    if (!endpoint) return endpoint.error();
    return make_updater(settings::version, *endpoint, settings.pubkey);
}

core::Result<shell::Json> update_check(shell::App& app) {
    auto updater = build_updater(app);
    if (!updater) return updater.error();
    core::SystemHost host;
    auto offer = check_update(host, *updater);
    if (!offer) return offer.error();
    if (!*offer) return shell::Json(nullptr);
    return shell::Json((*offer)->version);
}

core::Result<UpdateOffer> newer_version(core::HostSystem& host, const Updater& updater) {
    auto offer = check_update(host, updater);
    if (!offer) return offer.error();
    if (!*offer) return message("vorn is up to date");
    return std::move(**offer);
}

core::Status install_and_restart(core::HostSystem& host, const Updater& updater,
                                 const UpdateOffer& offer, const fs::path& appimage,
                                 const std::vector<std::string>& args) {
    VORN_TRY(install_update(host, updater, offer, appimage));
    return start_replacement(appimage, args);
}

core::Result<shell::Json> update_install(shell::App& app) {
    auto updater = build_updater(app);
    if (!updater) return updater.error();
    // Whether there is anything to install comes first: a current copy is up to date however
    // it was installed.
    core::SystemHost host;
    auto offer = newer_version(host, *updater);
    if (!offer) return offer.error();
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage)
        return message(
            "this copy of vorn was not installed as an AppImage; update it the way it was "
            "installed");
    // The first argument is the program itself; the new one gets the others.
    std::vector<std::string> args = app.args();
    if (!args.empty()) args.erase(args.begin());
    VORN_TRY(install_and_restart(host, *updater, *offer, appimage, args));
    // The loop ends, the windows and the tray close, and the process ends; the new one has
    // been waiting for that before it takes over.
    app.exit(0);
    return shell::Json(nullptr);
}

core::Result<shell::Json> update_cli_in_terminal() {
    if (core::build_os() == core::Os::Windows)
        return message("on Windows the app installs the vorn command and updates it with the app");
    // Elsewhere the command is the app's own copy too: install it again now.
    const auto home = core::home_folder();
    if (!home) return home.error();
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::CoreError::os(ec.value());
    core::SystemHost host;
    auto r = install_cli(host, *home, sidecar_path(program));
    if (!r) return r.error();
    if (r->kind == CliInstall::NoSource)
        return message("this copy of vorn does not carry the vorn command");
    return shell::Json(nullptr);
}

}  // namespace vorn::app
