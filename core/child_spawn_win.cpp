/*
 * Starts children with CreateProcessW and waits for them. The ChildCommand constructor builds the
 * environment, finds the program in it and prepares the command line; start can then run any
 * number of times from these. It makes the child's stream handles, copies the held ones, names
 * them all in Attributes and creates the process, which goes into its job, if one is asked for,
 * before its first instruction. A failure at any step comes back through failed as a Child with
 * its error set.
 */
#include "child_spawn_win.h"

#include <array>
#include <cstddef>

#include "wide_text.h"
#include "windows_command_line.h"
#include "windows_program_path.h"

namespace vorn::core {

namespace {

// The child's copy of a handle: inheritable, unlike every handle of ours. Only a start that
// names it in its handle list passes it on.
bool inheritable_copy(HANDLE ours, WinHandle& theirs) {
    const HANDLE self = ::GetCurrentProcess();
    return ::DuplicateHandle(self, ours, self, theirs.out(), 0, TRUE, DUPLICATE_SAME_ACCESS) != 0;
}

// A pipe whose child end alone is inheritable.
bool open_pipe(bool child_reads, WinHandle& ours, WinHandle& theirs) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, 0)) return false;
    ours.reset(child_reads ? w : r);
    theirs.reset(child_reads ? r : w);
    // CreatePipe applies `sa` to both ends, so our end has the flag taken off again.
    return ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

bool open_null(bool child_reads, WinHandle& theirs) {
    // Inheritable from the start, because a handle in the handle list must be so for CreateProcess
    // to accept it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    *theirs.out() =
        ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    return static_cast<bool>(theirs);
}

// The start-up attributes: the handles the child may inherit and its pseudo console.
class Attributes {
  public:
    Attributes() = default;
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    // `handles` must outlive the start.
    bool set(const std::vector<HANDLE>& handles, void* console) {
        // One slot for the handle list and one for the console, each only if used. With neither,
        // list_ stays null and start falls back to the plain start-up structure.
        const DWORD count = (handles.empty() ? 0 : 1) + (console ? 1 : 0);
        if (count == 0) return true;
        // The sizing call below is expected to fail: given no buffer, it only reports the bytes
        // needed.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        // Whole units of the strictest alignment, rounded up: with 8-byte units, 50 bytes take (50
        // + 7) / 8 = 7 units, or 56 bytes.
        buffer_.resize((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!::InitializeProcThreadAttributeList(list, count, 0, &size)) return false;
        // Set only once initialised, since the destructor deletes whatever list_ points to.
        list_ = list;
        if (!handles.empty() &&
            !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         const_cast<HANDLE*>(handles.data()),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return false;
        // The console handle itself is passed as the value, whereas the handle list above is
        // passed by address.
        return !console ||
               ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                           sizeof(HPCON), nullptr, nullptr) != 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<std::max_align_t> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that ends every process in it when its last handle closes.
bool open_kill_on_close_job(WinHandle& job) {
    *job.out() = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info,
                                     sizeof info) != 0;
}

// Error 0 means started, so a missing code is replaced by a general one and a failure can't pass
// for a success.
Child failed(DWORD code) {
    Child child;
    child.error = code ? code : ERROR_GEN_FAILURE;
    return child;
}

}  // namespace

bool Child::not_found() const {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME;
}

ChildCommand::ChildCommand(const std::string& program, const Args& args, const EnvList& set) {
    std::vector<EnvChange> changes = child_environment();
    // Appended after the cleaning changes: apply_environment takes the last change of a name, so
    // `set` wins even over a removal.
    for (const auto& [name, value] : set) changes.emplace_back(name, value);
    const std::vector<std::string> env = apply_environment(current_environment(), changes);
    // A bare name is looked for on the child's PATH alone: CreateProcess would first try our
    // own folder and the current one, where anything lying there would run in its place.
    const auto found = find_program_for_child(program, env);
    // program_ stays empty, which start reports as ERROR_FILE_NOT_FOUND.
    if (!found) return;
    program_ = wide_from_utf8(*found);
    // The line begins with the path found, not the name given, because start passes no separate
    // program name and CreateProcess takes the program from the line.
    line_ = wide_from_utf8(windows_command_line(*found, args));
    env_ = environment_block(env);
}

Child ChildCommand::start(const ChildStart& how) const {
    if (!program_) return failed(ERROR_FILE_NOT_FOUND);
    Child child;
    // The child's ends and copies, closed here once it has its own.
    std::array<WinHandle, 3> theirs;
    const std::array<ChildStream, 3> streams = {how.in, how.out, how.err};
    const std::array<WinHandle*, 3> ours = {&child.in, &child.out, &child.err};
    const std::array<DWORD, 3> standard = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < 3; ++i) {
        const bool reads = i == 0;
        bool made = true;
        switch (streams[i]) {
            case ChildStream::None:
                break;
            case ChildStream::Ours: {
                const HANDLE mine = ::GetStdHandle(standard[i]);
                // A process without a console may have no standard handle. That is no failure: the
                // child's stream is simply left empty.
                if (mine && mine != INVALID_HANDLE_VALUE) made = inheritable_copy(mine, theirs[i]);
                break;
            }
            case ChildStream::Null:
                made = open_null(reads, theirs[i]);
                break;
            case ChildStream::Pipe:
                made = open_pipe(reads, *ours[i], theirs[i]);
                break;
        }
        if (!made) return failed(::GetLastError());
    }
    std::vector<WinHandle> held;
    for (const HANDLE h : how.held) {
        // The slot comes first, so that the copy has an owner as soon as it exists.
        held.emplace_back();
        if (!inheritable_copy(h, held.back())) return failed(::GetLastError());
    }
    // Empty stream slots are left out; what remains is exactly what the child may inherit. This
    // vector has to live until CreateProcessW returns, as the attribute list points into it.
    std::vector<HANDLE> inherited;
    for (const WinHandle& h : theirs)
        if (h) inherited.push_back(h.get());
    for (const WinHandle& h : held) inherited.push_back(h.get());

    Attributes attributes;
    if (!attributes.set(inherited, how.console)) return failed(::GetLastError());
    STARTUPINFOEXW si{};
    si.lpAttributeList = attributes.get();
    // The size tells CreateProcess which structure it gets, and must agree with
    // EXTENDED_STARTUPINFO_PRESENT in the flags below.
    si.StartupInfo.cb = si.lpAttributeList ? sizeof si : sizeof si.StartupInfo;
    // On a pseudo console the streams stay empty, so that the child takes the console's and
    // never ours. A child given no stream at all gets its console's as usual.
    if (how.console || theirs[0] || theirs[1] || theirs[2]) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = theirs[0].get();
        si.StartupInfo.hStdOutput = theirs[1].get();
        si.StartupInfo.hStdError = theirs[2].get();
    }
    // The job is made before the process, so that failing here leaves no child to clean up.
    // Suspended creation then holds the child until it has been assigned.
    if (how.job && !open_kill_on_close_job(child.job)) return failed(::GetLastError());
    const DWORD flags = how.flags | CREATE_UNICODE_ENVIRONMENT |
                        (si.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                        (how.job ? CREATE_SUSPENDED : 0);
    // CreateProcessW may write into the command line, so it gets a copy and line_ stays good for
    // the next start.
    std::wstring line = line_;
    std::wstring env = env_;
    const std::wstring cwd = wide_from_utf8(how.cwd);
    PROCESS_INFORMATION pi{};
    // The handle list works only with inheritance switched on; with nothing to pass, it is off and
    // no inheritable handle of ours gets through.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                          flags, env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo,
                          &pi))
        return failed(::GetLastError());
    // Needed only to resume a suspended child; it is not handed to the caller.
    const WinHandle thread(pi.hThread);
    child.process.reset(pi.hProcess);
    child.pid = pi.dwProcessId;
    if (how.job && (!::AssignProcessToJobObject(child.job.get(), child.process.get()) ||
                    ::ResumeThread(thread.get()) == static_cast<DWORD>(-1))) {
        // Saved before the clean-up calls, which could overwrite it. The child is still suspended
        // or outside its job here, so it is ended, and waited for, rather than left behind.
        const DWORD code = ::GetLastError();
        ::TerminateProcess(child.process.get(), 1);
        ::WaitForSingleObject(child.process.get(), INFINITE);
        return failed(code);
    }
    return child;
}

// The wait comes before the exit code is read, because GetExitCodeProcess also succeeds for a
// running process and then gives STILL_ACTIVE. With `ms` 0 this only asks whether the child has
// ended.
std::optional<DWORD> wait_child(HANDLE process, DWORD ms) {
    if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
    return code;
}

}  // namespace vorn::core
