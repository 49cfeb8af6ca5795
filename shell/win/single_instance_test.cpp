// One running copy: real launches of a probe program under wine, and messages of other
// programs sent to the running copy's window.
#include "single_instance.h"

#include <gtest/gtest.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "launch_message.h"
#include "owner_only_win.h"
#include "system_host.h"
#include "temp_dir.h"
#include "testdata/message_pump.h"
#include "testdata/refusing_copy.h"
#include "wide_text.h"

namespace vorn::shell::win {
namespace {

namespace fs = std::filesystem;

std::string probe() {
    return (test::build_dir() / "tests" / "windows" / "bin" / "single_instance_probe.exe").string();
}

// Each test its own name, so that runs side by side never meet.
std::string fresh_app_id() {
    std::random_device rd;
    return "com.example.vorn.test-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(rd());
}

core::CommandOutput run(const core::Args& args) {
    // A probe's window would start wine's desktop, which would then be the probe's child and
    // hold its output open after it ended: this process starts the desktop first.
    ::GetDesktopWindow();
    core::SystemHost host;
    auto r = host.run_output(probe(), args, std::nullopt);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r ? *r : core::CommandOutput{};
}

// The running copy's name, held as the app holds it.
HANDLE hold_name(const std::string& app_id) {
    const auto name = single_instance_mutex_name(app_id);
    auto descriptor = core::OwnerOnly::make_object(MUTEX_ALL_ACCESS);
    if (!name || !descriptor) return nullptr;
    return ::CreateMutexW(descriptor->get(), FALSE, name->c_str());
}

class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// A probe that is the first launch of `app_id`, running on a thread of the test until it has
// taken one launch or quit request.
class ServingProbe {
  public:
    explicit ServingProbe(const std::string& app_id) {
        const std::wstring ready_name = core::wide_from_utf8("Local\\" + app_id + ".ready");
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
        if (!ready) return;
        thread_ = std::thread([this, app_id, ready_name] {
            output_ = run({app_id, "serve", core::utf8_from_wide(ready_name)});
        });

        ready_ = ::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0;
        ::CloseHandle(ready);
    }
    ~ServingProbe() { end(); }
    bool ready() const { return ready_; }
    // Once it has ended.
    const core::CommandOutput& end() {
        if (thread_.joinable()) thread_.join();
        return output_;
    }

  private:
    std::thread thread_;
    bool ready_ = false;
    core::CommandOutput output_;
};

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheFirstAndEnds) {
    test::TempDir t;
    const std::string app_id = fresh_app_id();
    ServingProbe first(app_id);
    ASSERT_TRUE(first.ready()) << "the first launch never became first: "
                               << first.end().stdout_text;

    const fs::path folder = t / "code folder caf\xC3\xA9";
    fs::create_directory(folder);
    core::CommandOutput later;
    {
        CurrentFolder in(folder);
        later =
            run({app_id, "once", "with space", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", ""});
    }
    const core::CommandOutput& served = first.end();

    EXPECT_EQ(later.exit_code, 0) << later.stdout_text;
    const std::string sent = later.stdout_text.substr(later.stdout_text.find('\n') + 1);
    EXPECT_TRUE(later.stdout_text.starts_with("later\n")) << later.stdout_text;
    EXPECT_TRUE(sent.ends_with(
        "arg\twith space\narg\tcaf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\narg\t\ncwd\t" +
        core::utf8_from_wide(folder.native()) + "\n"))
        << sent;
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_EQ(served.stdout_text, "first\ngot\n" + sent);

    // The first has ended: its name is free again.
    EXPECT_EQ(run({app_id, "once"}).stdout_text, "first\n");
}

// As the installer and the uninstaller ask it, from another process, before they touch the
// program's files.
TEST(SingleInstance, ARunningCopyQuitsWhenAsked) {
    const std::string app_id = fresh_app_id();
    ServingProbe first(app_id);
    ASSERT_TRUE(first.ready()) << first.end().stdout_text;
    HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr,
                                   single_instance_window_class(app_id).c_str(), nullptr);
    ASSERT_TRUE(running);
    const UINT quit = ::RegisterWindowMessageW(quit_message_name(app_id).c_str());
    ASSERT_NE(quit, 0u);
    ASSERT_TRUE(::PostMessageW(running, quit, 0, 0));
    const core::CommandOutput& served = first.end();
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_EQ(served.stdout_text, "first\nquit\n");
}

TEST(SingleInstance, MessagesThatAreNotALaunchOfOursAreIgnoredWhoeverTheSenderNames) {
    const std::string app_id = fresh_app_id();
    std::vector<std::pair<std::vector<std::string>, std::string>> got;
    auto first =
        SingleInstance::start(app_id, {}, "", [&](std::vector<std::string> a, std::string c) {
            got.emplace_back(std::move(a), std::move(c));
        });
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
    HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr,
                                   single_instance_window_class(app_id).c_str(), nullptr);
    ASSERT_TRUE(running);

    const std::string good = encode_launch_message({{"app.exe", "x y"}, "C:\\code"});
    const std::string utf8_broken = good.substr(0, good.size() - 1) + "\xFF";
    // The window a message names as its sender: its own, none, or the running copy's, which
    // another program may name as well as it can name its own.
    enum class Sender { own, none, running };
    struct Case {
        const char* name;
        ULONG_PTR tag;
        std::string bytes;
        Sender sender;
        BOOL accepted;
    };
    const std::vector<Case> cases = {
        {"another program's tag", 1, good, Sender::own, FALSE},
        {"cut off", launch_message_tag, good.substr(0, good.size() - 2), Sender::own, FALSE},
        {"not UTF-8", launch_message_tag, utf8_broken, Sender::own, FALSE},
        {"no bytes", launch_message_tag, "", Sender::own, FALSE},
        {"a launch", launch_message_tag, good, Sender::own, TRUE},
        {"a launch naming no sender", launch_message_tag, good, Sender::none, TRUE},
        {"a launch naming the running copy", launch_message_tag, good, Sender::running, TRUE},
    };
    std::vector<DWORD_PTR> answers;
    std::atomic<bool> done = false;
    // From another thread, as another process's message arrives: while the first pumps.
    std::thread sender([&] {
        HWND own = ::CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
        for (const Case& c : cases) {
            COPYDATASTRUCT data{c.tag, static_cast<DWORD>(c.bytes.size()),
                                const_cast<char*>(c.bytes.data())};
            DWORD_PTR answer = 99;
            const HWND named = c.sender == Sender::own       ? own
                               : c.sender == Sender::running ? running
                                                             : nullptr;
            ::SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(named),
                                  reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                                  &answer);
            answers.push_back(answer);
        }
        if (own) ::DestroyWindow(own);
        done = true;
    });
    EXPECT_TRUE(test::pump_until([&] { return done.load(); }));
    sender.join();

    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], static_cast<DWORD_PTR>(cases[i].accepted)) << cases[i].name;
    // Each is a launch, and nothing more: the app only brings its main window forward.
    ASSERT_EQ(got.size(), 3u);
    for (const auto& [args, cwd] : got) {
        EXPECT_EQ(args, (std::vector<std::string>{"app.exe", "x y"}));
        EXPECT_EQ(cwd, "C:\\code");
    }
}

// A first launch that holds the name but never answers (hung, or its window not made) does
// not keep a later one waiting for long.
TEST(SingleInstance, ALaterLaunchWaitsForTheFirstsWindowOnlyBriefly) {
    const std::string app_id = fresh_app_id();
    HANDLE name = hold_name(app_id);
    ASSERT_TRUE(name);
    const auto start = std::chrono::steady_clock::now();
    auto later = SingleInstance::start(app_id, {"app.exe"}, "C:\\", nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    ::CloseHandle(name);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), "the app is running already but does not answer");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));

    // Once that name is gone the next launch is the first.
    auto next = SingleInstance::start(app_id, {}, "", nullptr);
    ASSERT_TRUE(next);
    EXPECT_TRUE(*next);
}

// A running copy that will not take a launch leaves the later one to say so, never to end as
// if it had been taken.
TEST(SingleInstance, ALaunchTheRunningCopyRefusesFailsWithItsText) {
    const std::string app_id = fresh_app_id();
    test::RefusingCopy refusing(app_id);
    ASSERT_TRUE(refusing.running());
    core::CommandOutput later;
    std::atomic<bool> done = false;
    std::thread launch([&] {
        later = run({app_id, "once"});
        done = true;
    });
    EXPECT_TRUE(test::pump_until([&] { return done.load(); }, std::chrono::seconds(30)));
    launch.join();
    EXPECT_EQ(later.exit_code, 3);
    EXPECT_EQ(later.stdout_text, "error\tthe running app refused this launch\n");
}

// What Windows keeps of the running copy's name: the user's SID in it, the user its owner and
// the only one let in.
TEST(SingleInstance, TheNameIsTheUsersAlone) {
    const std::string app_id = fresh_app_id();
    auto first = SingleInstance::start(app_id, {}, "", nullptr);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
    const auto sid = core::current_user_sid();
    ASSERT_TRUE(sid);
    const std::wstring name = L"Local\\" + core::wide_from_utf8(app_id) + L"." + *sid;
    HANDLE mutex = ::OpenMutexW(READ_CONTROL, FALSE, name.c_str());
    ASSERT_TRUE(mutex) << "no mutex " << core::utf8_from_wide(name);

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(mutex, SE_KERNEL_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::CloseHandle(mutex);
    const auto sid_text = [](PSID s) {
        wchar_t* text = nullptr;
        std::wstring out = s && ::ConvertSidToStringSidW(s, &text) ? text : L"";
        if (text) ::LocalFree(text);
        return out;
    };
    EXPECT_EQ(sid_text(owner), *sid);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "entries of the namespace are inherited";
    ASSERT_TRUE(dacl);
    ASSERT_EQ(dacl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS));
    EXPECT_EQ(sid_text(const_cast<DWORD*>(&allowed->SidStart)), *sid);
    ::LocalFree(descriptor);
}

// Another account of the session made the name first: whether or not it lets this user in,
// the launch neither hands itself to that account's window nor takes the name.
TEST(SingleInstance, ANameAnotherAccountMadeFirstIsNotTaken) {
    const struct {
        const char* name;
        const wchar_t* descriptor;
    } cases[] = {
        // Owned by the administrators, open to everyone.
        {"open to this user", L"O:BAD:(A;;GA;;;WD)"},
        // Owned by the administrators, open to the system alone.
        {"closed to this user", L"O:BAD:P(A;;GA;;;SY)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string app_id = fresh_app_id();
        const auto mutex_name = single_instance_mutex_name(app_id);
        ASSERT_TRUE(mutex_name);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            c.descriptor, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
        HANDLE theirs = ::CreateMutexW(&attributes, FALSE, mutex_name->c_str());
        ::LocalFree(attributes.lpSecurityDescriptor);
        ASSERT_TRUE(theirs);
        auto launch = SingleInstance::start(app_id, {"app.exe"}, "C:\\", nullptr);
        ::CloseHandle(theirs);
        ASSERT_FALSE(launch);
        EXPECT_EQ(launch.error().text(), "another account holds the app's single-instance name");
    }
}

}  // namespace
}  // namespace vorn::shell::win
