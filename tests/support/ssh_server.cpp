/*
 * Builds a private OpenSSH machine around the calling thread. The constructor first makes keys,
 * account files and an sshd configuration in a temporary folder with the machine's own tools, then
 * enters new network and mount namespaces, lays those files over the system paths, and last starts
 * sshd and polls port 22 until it answers. Each stage relies on the one before: a mount made
 * before the namespaces are entered would change the machine, and a write to /home/dev before its
 * graft would land in the real /home. Later calls such as authorize only rewrite files under
 * /home/dev, so they must come from a thread that is in the server's mount namespace. Set-up
 * errors travel as std::runtime_error.
 */
#include "ssh_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "standins.h"
#include "system_host.h"
#include "text.h"

namespace vorn::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("SshServer: " + what);
}

[[noreturn]] void fail_errno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

// Runs a helper program; its failure ends the set-up with its output.
void run(const std::string& program, const core::Args& args) {
    core::SystemHost host;
    // Two failures are told apart: no result means the program could not be run, while a result
    // without success means it ran and its own output explains why.
    auto r = host.run_output(program, args, std::nullopt);
    if (!r) fail("cannot run " + program + ": " + r.error().text());
    if (!r->success) fail(program + " failed: " + r->stderr_text + r->stdout_text);
}

void mount_or_fail(const char* source, const fs::path& target, const char* type,
                   unsigned long flags, const std::string& data = "") {
    if (::mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        fail_errno("mount " + target.string());
}

void write_file_mode(const fs::path& path, const std::string& bytes, mode_t mode, uid_t uid,
                     gid_t gid) {
    // The mode is set last because a change of owner can clear the set-user-ID and set-group-ID
    // bits of a file.
    write_text(path, bytes);
    if (::chown(path.c_str(), uid, gid) != 0) fail_errno("chown " + path.string());
    if (::chmod(path.c_str(), mode) != 0) fail_errno("chmod " + path.string());
}

// Copies a system account file with changes, keeping its owner and mode, and puts the copy
// over the original in this mount namespace.
void replace_account_file(const fs::path& system_file, const fs::path& copy,
                          const std::string& bytes) {
    struct stat st;
    if (::stat(system_file.c_str(), &st) != 0) fail_errno("stat " + system_file.string());
    // The mask keeps the permission bits and drops the file type, so an st_mode of 0100644 becomes
    // 0644. sshd and the login tools then see the owner and mode they would see on the system
    // file.
    write_file_mode(copy, bytes, st.st_mode & 07777, st.st_uid, st.st_gid);
    // The bind covers the original without changing it: a lookup by path in this namespace finds
    // the copy, and the original is back in view once the thread leaves.
    mount_or_fail(copy.c_str(), system_file, nullptr, MS_BIND);
}

std::vector<std::string> fields(const std::string& line) {
    return core::split(line, ':');
}

std::string join_fields(const std::vector<std::string>& f) {
    std::string out;
    // Only the first field goes without a colon before it, and empty fields keep theirs, so
    // splitting a line and joining it again preserves the field positions that account files
    // depend on.
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? ":" : "") + f[i];
    return out;
}

// Account file lines without any entry called `name`.
std::vector<std::string> lines_without(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    for (auto& l : core::lines(text)) {
        // The whole first field must match, so removing "dev" keeps an account called "devel". The
        // test for an empty line comes first and drops such lines from the copy.
        if (l.empty() || fields(l)[0] == name) continue;
        out.push_back(l);
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

bool id_taken(const std::vector<std::string>& lines, unsigned id) {
    for (const auto& l : lines) {
        const auto f = fields(l);
        // The third field is the numeric id in both passwd and group lines, so one check serves
        // both files. The comparison is of whole fields as text: 1500 does not match 15000. Lines
        // with fewer than three fields count as not using the id.
        if (f.size() > 2 && f[2] == std::to_string(id)) return true;
    }
    return false;
}

// Makes `dir/name` show `source` in this mount namespace while everything else in `dir`
// stays visible: `dir` becomes a fresh tmpfs into which its folders (with their own mounts)
// are bound back, its links recreated and its other files copied, so nothing written in the
// namespace to a top-level file (such as /run/utmp) reaches the machine.
void graft(const fs::path& dir, const std::string& name, const fs::path& source,
           const fs::path& staging) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) fail_errno("stat " + dir.string());
    fs::create_directories(staging);
    // This second view of the folder must exist before the tmpfs covers it, as it is then the only
    // way to reach the old contents. MS_REC brings along the file systems mounted below it.
    mount_or_fail(dir.c_str(), staging, nullptr, MS_BIND | MS_REC);
    std::ostringstream opts;
    // The tmpfs takes over the covered folder's mode and owner. The mode has to be octal and the
    // ids decimal: 0755 owned by root gives "mode=755,uid=0,gid=0".
    opts << "mode=" << std::oct << (st.st_mode & 07777) << std::dec << ",uid=" << st.st_uid
         << ",gid=" << st.st_gid;
    mount_or_fail("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, opts.str());
    for (const auto& entry : fs::directory_iterator(staging)) {
        const auto entry_name = entry.path().filename();
        // The entry to be replaced is left out here, so its name is free for the folder created
        // after the loop.
        if (entry_name == name) continue;
        const fs::path target = dir / entry_name;
        struct stat est;
        // lstat looks at a link itself and not at its target, so links are recreated even when
        // they dangle. An entry that vanished since the listing is passed over.
        if (::lstat(entry.path().c_str(), &est) != 0) continue;
        if (S_ISLNK(est.st_mode)) {
            fs::create_symlink(fs::read_symlink(entry.path()), target);
            ::lchown(target.c_str(), est.st_uid, est.st_gid);
        } else if (S_ISDIR(est.st_mode)) {
            fs::create_directory(target);
            mount_or_fail(entry.path().c_str(), target, nullptr, MS_BIND | MS_REC);
        } else if (S_ISREG(est.st_mode)) {
            write_file_mode(target, read_text(entry.path()), est.st_mode & 07777, est.st_uid,
                            est.st_gid);
        } else {
            // Sockets, devices and pipes cannot be copied as bytes, so the original node is bound
            // in. A bind needs an existing target, and for anything but a folder an empty file
            // will do.
            write_text(target, "");
            mount_or_fail(entry.path().c_str(), target, nullptr, MS_BIND);
        }
    }
    fs::create_directory(dir / name);
    mount_or_fail(source.c_str(), dir / name, nullptr, MS_BIND);
    // A plain unmount would be refused as busy while file systems are still mounted below the
    // staging folder. MNT_DETACH takes the whole tree away at once, and the binds made from it
    // stay in place.
    if (::umount2(staging.c_str(), MNT_DETACH) != 0) fail_errno("umount " + staging.string());
}

std::string random_hex(std::size_t digits) {
    std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string s;
    // 16 divides the number of values an unsigned 32-bit draw can take, so the remainder favours
    // no digit.
    for (std::size_t i = 0; i < digits; ++i) s += hex[rd() % 16];
    return s;
}

// The network and mount namespaces of the calling thread, entered on construction and left
// on destruction.
class Namespaces {
  public:
    Namespaces() {
        // Namespaces belong to a thread, and /proc/self would show those of the process's main
        // thread, hence thread-self. The open descriptors are what setns needs to find the way
        // back.
        net_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        mnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (net_ < 0 || mnt_ < 0 || cwd_ < 0) fail_errno("cannot keep the current namespaces");
        // CLONE_NEWNS also gives this thread a root and working folder of its own, no longer
        // shared with other threads. The setns back to the old mount namespace depends on that, as
        // the kernel refuses it to a thread that shares them.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail_errno("unshare");
        entered_ = true;
        // Nothing mounted from here on may reach the machine's mount table.
        mount_or_fail(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
    }
    ~Namespaces() {
        if (entered_) {
            if (::setns(mnt_, CLONE_NEWNS) != 0 || ::setns(net_, CLONE_NEWNET) != 0) {
                std::cerr << "SshServer: cannot return to the test's namespaces: "
                          << std::strerror(errno) << "\n";
                // A destructor cannot report this by throwing, and going on would run later tests
                // with the wrong network and mounts.
                std::abort();
            }
            // Entering a mount namespace sets the working folder to its root, so the saved folder
            // can only be restored after setns.
            if (::fchdir(cwd_) != 0)
                std::cerr << "SshServer: cannot return to the working folder\n";
        }
        for (int fd : {net_, mnt_, cwd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

  private:
    int net_ = -1, mnt_ = -1, cwd_ = -1;
    bool entered_ = false;
};

// sshd under an init process of a new PID namespace. The init dies with the thread that
// started it (PR_SET_PDEATHSIG) and exits when sshd does; either way the kernel then kills
// every process left in that namespace, so no session outlives the test.
class ServerProcess {
  public:
    ServerProcess(const fs::path& config, const fs::path& log_path) {
        const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) fail_errno("cannot open the sshd log");
        const int pidns = ::open("/proc/thread-self/ns/pid", O_RDONLY | O_CLOEXEC);
        if (pidns < 0) fail_errno("cannot keep the PID namespace");
        // This does not move the caller. It only decides where its next children are born, and the
        // first of them becomes PID 1 of the new namespace, which is why the fork follows
        // directly.
        if (::unshare(CLONE_NEWPID) != 0) fail_errno("unshare PID namespace");
        // The string is built before the fork because the child may not allocate memory: another
        // thread could have held the allocator's lock at that moment.
        const std::string config_s = config.string();
        init_ = ::fork();
        if (init_ == 0) run_init(config_s.c_str(), log);
        // The calls below can overwrite errno, so the value left by fork is kept for the message.
        const int saved = errno;
        // Later children of the test belong to the test's own PID namespace again.
        const bool back = ::setns(pidns, CLONE_NEWPID) == 0;
        ::close(pidns);
        ::close(log);
        if (init_ < 0) {
            errno = saved;
            fail_errno("fork");
        }
        if (!back) fail_errno("setns PID namespace");
    }
    ~ServerProcess() {
        // The test for a positive id matters: running() sets init_ to -1 after reaping, and kill
        // with -1 would signal every process the caller may signal.
        if (init_ > 0) {
            ::kill(init_, SIGKILL);
            // Waiting reaps the init so that no zombie stays behind, and a signal that interrupts
            // the wait only makes it start again.
            while (::waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // False once the init (and so sshd) has ended.
    bool running() {
        if (init_ <= 0) return false;
        int status = 0;
        // With WNOHANG the call gives 0 while the init lives. Once it has been reaped its number
        // can be reused, so it is forgotten here and the destructor will not signal a stranger.
        if (::waitpid(init_, &status, WNOHANG) == init_) {
            init_ = -1;
            return false;
        }
        return true;
    }

  private:
    // Only async-signal-safe calls from here: the test process may have threads.
    [[noreturn]] static void run_init(const char* config, int log) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Holds none of the test's descriptors: a pipe the test waits on must reach its end.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        // sshd runs as a child so that this process stays PID 1, which has to collect the orphans
        // of the namespace.
        const pid_t sshd = ::fork();
        if (sshd == 0) {
            // The signal mask and ignored signals survive execve. They are put back to the
            // defaults so that settings of the test program do not change how sshd behaves.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            // -D keeps sshd in the foreground, so its end is the end of the process waited for
            // below, and -e sends its log to standard error, which is the log file by now.
            const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config, nullptr};
            const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
            ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        if (sshd < 0) ::_exit(1);
        while (true) {
            int status = 0;
            // Waiting for any child also collects session processes whose parent has ended. Only
            // the end of sshd leaves the loop, with its exit code or 128 plus the signal: 137 for
            // SIGKILL, which is 9.
            const pid_t done = ::waitpid(-1, &status, 0);
            if (done == sshd)
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            if (done < 0 && errno == ECHILD) ::_exit(1);
        }
    }

    pid_t init_ = -1;
};

bool accepts_connections(const std::string& address) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(22);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    // Finishing the TCP handshake is proof enough that sshd listens, so nothing is sent and the
    // socket is closed at once.
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    return ok;
}

// The real tailnet status fixture, its peer `vorn` moved to `address`.
std::string tailscale_status_at(const std::string& address) {
    // ordered_json keeps the fixture's key order, which the plain json type would sort.
    auto status = nlohmann::ordered_json::parse(read_text(fixture("tailscale-status.json")));
    bool found = false;
    for (auto& [key, peer] : status["Peer"].items()) {
        if (peer["HostName"] != "vorn") continue;
        // The old address is copied before it is overwritten, because the URLs below are searched
        // for it. In a URL that contains it only the address changes, while scheme and port stay;
        // other URLs are left as they are.
        const std::string old = peer["TailscaleIPs"][0];
        peer["TailscaleIPs"][0] = address;
        peer["AllowedIPs"][0] = address + "/32";
        for (auto& url : peer["PeerAPIURL"]) {
            std::string u = url;
            if (const auto at = u.find(old); at != std::string::npos)
                url = u.replace(at, old.size(), address);
        }
        found = true;
    }
    if (!found) fail("the tailnet status fixture has no peer vorn");
    return status.dump(2) + "\n";
}

}  // namespace

// Members are destroyed in reverse order, and the order of declaration relies on that: sshd is
// killed first, then the thread leaves the namespaces, then the HOME setting goes. SshServer
// declares root_ before impl_, so the temporary folder outlives all of them.
struct SshServer::Impl {
    std::unique_ptr<ScopedEnv> home;
    std::unique_ptr<Namespaces> namespaces;
    std::unique_ptr<ServerProcess> process;
    fs::path log_path;
};

// Only root and sshd are checked. If ssh-keygen, openssl or ip cannot be run, that shows later as
// an exception from the constructor.
std::string SshServer::why_unavailable() {
    if (::geteuid() != 0) return "the SSH server harness needs root (namespaces, a second account)";
    if (::access("/usr/sbin/sshd", X_OK) != 0)
        return "/usr/sbin/sshd is not installed (openssh-server)";
    return "";
}

SshServer::SshServer() : SshServer(Options{}) {}

SshServer::SshServer(Options options) : impl_(std::make_unique<Impl>()) {
    if (const auto why = why_unavailable(); !why.empty()) fail(why);
    const fs::path root = root_.path();
    // dev must pass through to server_bin; the laptop home stays the test user's own.
    fs::permissions(root, fs::perms(0755));
    laptop_home_ = root / "laptop-home";
    server_bin_ = root / "server-bin";
    const fs::path dev_home = root / "server-home", sshd_dir = root / "sshd", etc = root / "etc",
                   run_sshd = root / "run-sshd", var_lib_vorn = root / "var-lib-vorn",
                   ca_dir = root / "ca";
    for (const auto& d :
         {laptop_home_, server_bin_, dev_home, sshd_dir, etc, run_sshd, var_lib_vorn, ca_dir})
        fs::create_directories(d);
    fs::permissions(laptop_home_, fs::perms(0700));
    fs::permissions(run_sshd, fs::perms(0755));
    fs::permissions(var_lib_vorn, fs::perms(0755));
    fs::permissions(server_bin_, fs::perms(0755));

    // Made before entering the namespaces, with the machine's own tools.
    run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "vorn-test-host", "-f",
                       (sshd_dir / "host_ed25519").string()});
    run("openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", (ca_dir / "ca.key").string(), "-out", (ca_dir / "ca.cert.pem").string(),
         "-days", "30", "-subj", "/CN=vorn test environments CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    ca_pem_ = read_text(ca_dir / "ca.cert.pem");
    server_id_ = random_hex(32);
    write_text(var_lib_vorn / "server_id", server_id_ + "\n");
    fs::permissions(var_lib_vorn / "server_id", fs::perms(0644));
    tailscale_status_ = root / "tailscale-status.json";
    write_text(tailscale_status_, tailscale_status_at(address_));

    // Accounts: dev is added, and the test's own user gets the laptop home.
    const std::string passwd_text = read_text("/etc/passwd"), group_text = read_text("/etc/group");
    // An account dev that the machine already has is dropped first, so the line added below is the
    // only one and its home and id are the ones used.
    auto passwd = lines_without(passwd_text, "dev");
    auto group = lines_without(group_text, "dev");
    // The search goes upward until a number is free as both user and group id, since dev uses the
    // same one for both. If a group holds 1500 and nobody holds 1501, dev gets 1501.
    dev_uid_ = 1500;
    while (id_taken(passwd, dev_uid_) || id_taken(group, dev_uid_)) ++dev_uid_;
    dev_gid_ = dev_uid_;
    for (auto& l : passwd) {
        auto f = fields(l);
        // Of the seven passwd fields, index 2 is the user id and index 5 the home folder. Each
        // entry with the test's user id is changed, so it does not matter which name a lookup
        // finds.
        if (f.size() == 7 && f[2] == std::to_string(::getuid())) {
            f[5] = laptop_home_.string();
            l = join_fields(f);
        }
    }
    const std::string uid = std::to_string(dev_uid_), gid = std::to_string(dev_gid_);
    passwd.push_back("dev:x:" + uid + ":" + gid + ":dev:/home/dev:/bin/bash");
    group.push_back("dev:x:" + gid + ":");
    // A shadow line has nine fields and so eight colons: two stand after the name and the
    // password, and the six added ones leave the remaining fields empty.
    auto shadow = lines_without(read_text("/etc/shadow"), "dev");
    // "*": no password works, but the account is not locked, so sshd lets keys in.
    shadow.push_back("dev:*:" + std::string(6, ':'));
    // StrictModes makes sshd refuse keys when the home folder belongs to another user or is
    // writable by group or others, so both the owner and the mode are needed for a login.
    if (::chown(dev_home.c_str(), dev_uid_, dev_gid_) != 0) fail_errno("chown the server home");
    fs::permissions(dev_home, fs::perms(0755));

    std::string config = "ListenAddress " + address_ + ":22\n" + "AddressFamily inet\n" +
                         "HostKey " + (sshd_dir / "host_ed25519").string() +
                         "\n"
                         "PidFile none\n"
                         "UsePAM no\n"
                         "AllowUsers dev\n"
                         "PermitRootLogin no\n"
                         "AuthenticationMethods publickey\n"
                         "PubkeyAuthentication yes\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "AuthorizedKeysFile .ssh/authorized_keys\n"
                         "StrictModes yes\n"
                         "UseDNS no\n"
                         "PrintMotd no\n"
                         "PrintLastLog no\n"
                         "LogLevel VERBOSE\n"
                         "Subsystem sftp internal-sftp\n"
                         "SetEnv PATH=" +
                         server_bin_.string() + ":/usr/local/bin:/usr/bin:/bin";
    // The pairs continue the SetEnv line that begins with PATH, so a pair A and 1 adds " A=1".
    // Values are written without quotes and must not contain spaces.
    for (const auto& [name, value] : options.session_env) config += " " + name + "=" + value;
    config += "\n";
    write_text(sshd_dir / "sshd_config", config);

    impl_->log_path = sshd_dir / "sshd.log";
    impl_->home = std::make_unique<ScopedEnv>("HOME", laptop_home_.c_str());
    impl_->namespaces = std::make_unique<Namespaces>();
    // A new network namespace starts with its loopback down, and nothing could connect before it
    // is up.
    run("ip", {"link", "set", "lo", "up"});
    run("ip", {"addr", "add", address_ + "/8", "dev", "lo"});
    replace_account_file("/etc/passwd", etc / "passwd", join_lines(passwd));
    replace_account_file("/etc/group", etc / "group", join_lines(group));
    replace_account_file("/etc/shadow", etc / "shadow", join_lines(shadow));
    const fs::path staging = root / "staging";
    graft("/home", "dev", dev_home, staging / "home");
    graft("/run", "sshd", run_sshd, staging / "run");
    graft("/var/lib", "vorn", var_lib_vorn, staging / "var-lib");
    if (fs::is_directory("/var/log"))
        mount_or_fail("tmpfs", "/var/log", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755");

    // From the graft of /home on, /home/dev is the temporary server home, so the server file
    // helpers can be used from here.
    make_server_dir(".ssh");
    fs::permissions(server_home() / ".ssh", fs::perms(0700));
    // This also creates authorized_keys, which authorize reads before it adds a key.
    refuse_all();
    make_server_dir("Code");
    make_server_dir(".config/vorn");
    write_server_file(".local/share/vorn/ca.cert.pem", ca_pem_);
    // A configuration fault shows here with sshd's own words.
    run("/usr/sbin/sshd", {"-t", "-f", (sshd_dir / "sshd_config").string()});

    impl_->process = std::make_unique<ServerProcess>(sshd_dir / "sshd_config", impl_->log_path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!accepts_connections(address_)) {
        // Looking at the process in each round reports a failed start at once with its log,
        // without waiting out the 15 seconds.
        if (!impl_->process->running()) fail("sshd ended at start:\n" + log());
        if (std::chrono::steady_clock::now() > deadline) fail("sshd does not listen:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SshServer::~SshServer() {
    // The body of a destructor runs before the members go, so the log file still exists here.
    if (impl_ && impl_->process && ::testing::Test::HasFailure())
        std::cerr << "--- sshd log ---\n" << log() << "---\n";
}

void SshServer::use_tailscale(const Standins& standins) const {
    standins.set("ts-status", tailscale_status_.string());
}

void SshServer::authorize(const std::string& public_key) const {
    const auto path = server_home() / ".ssh" / "authorized_keys";
    std::string keys = read_text(path);
    // Trimming and then adding one line feed keeps one key to a line, whether or not the given
    // text ended with one. sshd reads the file at each login, so no restart is needed.
    keys += core::trim(public_key) + "\n";
    write_file_mode(path, keys, 0600, dev_uid_, dev_gid_);
}

void SshServer::refuse_all() const {
    write_file_mode(server_home() / ".ssh" / "authorized_keys", "", 0600, dev_uid_, dev_gid_);
}

// Walks the path one part at a time, so ".config/vorn" makes .config and then vorn. Folders that
// exist keep their owner, and new ones go to dev, as root creates them. The path must be relative,
// because an absolute one would replace the server home when joined.
void SshServer::make_server_dir(const std::string& relative) const {
    fs::path p = server_home();
    for (const auto& part : fs::path(relative)) {
        p /= part;
        if (fs::exists(p)) continue;
        fs::create_directory(p);
        if (::chown(p.c_str(), dev_uid_, dev_gid_) != 0) fail_errno("chown " + p.string());
    }
}

void SshServer::write_server_file(const std::string& relative, const std::string& bytes) const {
    const fs::path rel(relative);
    if (rel.has_parent_path()) make_server_dir(rel.parent_path().string());
    write_file_mode(server_home() / rel, bytes, 0644, dev_uid_, dev_gid_);
}

std::string SshServer::log() const {
    return impl_ ? read_text(impl_->log_path) : "";
}

void let_laptop_in(const SshServer& server) {
    core::SystemHost host;
    fs::create_directories(server.laptop_home() / ".ssh");
    const auto key = server.laptop_home() / ".ssh" / "id_ed25519";
    auto made = host.run_output("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()},
                                std::nullopt);
    // ASSERT_TRUE only returns from this function, so a caller that must stop as well has to check
    // for a fatal failure itself.
    ASSERT_TRUE(made.ok() && made->success);
    server.authorize(read_text(key.string() + ".pub"));
    // ssh finds this file through the home folder in the private passwd copy. accept-new stores
    // the unknown host key without a question, and BatchMode turns a refused key into an error
    // where a prompt would hang the test.
    write_text(server.laptop_home() / ".ssh" / "config",
               "Host vorn\n    HostName " + server.address() +
                   "\n    User dev\n    StrictHostKeyChecking accept-new\n    BatchMode yes\n");
}

}  // namespace vorn::test
