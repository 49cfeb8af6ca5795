// One running copy: real launches of a probe program under wine, and messages of other
// programs sent to the running copy's window.
#include "single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "launch_message.h"
#include "system_host.h"
#include "temp_dir.h"
#include "testdata/message_pump.h"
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
    core::SystemHost host;
    auto r = host.run_output(probe(), args, std::nullopt);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r ? *r : core::CommandOutput{};
}

class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheFirstAndEnds) {
    test::TempDir t;
    const std::string app_id = fresh_app_id();
    const std::wstring ready_name = core::wide_from_utf8("Local\\" + app_id + ".ready");
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    ASSERT_TRUE(ready);

    core::CommandOutput first;
    std::thread first_launch([&] {
        first = run({app_id, "serve", core::utf8_from_wide(ready_name)});
    });
    const DWORD waited = ::WaitForSingleObject(ready, 30000);
    ::CloseHandle(ready);
    if (waited != WAIT_OBJECT_0) {
        first_launch.join();
        FAIL() << "the first launch never became first: " << first.stdout_text;
    }

    const fs::path folder = t / "code folder caf\xC3\xA9";
    fs::create_directory(folder);
    core::CommandOutput later;
    {
        CurrentFolder in(folder);
        later =
            run({app_id, "once", "with space", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", ""});
    }
    first_launch.join();

    EXPECT_EQ(later.exit_code, 0) << later.stdout_text;
    const std::string sent = later.stdout_text.substr(later.stdout_text.find('\n') + 1);
    EXPECT_TRUE(later.stdout_text.starts_with("later\n")) << later.stdout_text;
    EXPECT_TRUE(sent.ends_with(
        "arg\twith space\narg\tcaf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\narg\t\ncwd\t" +
        core::utf8_from_wide(folder.native()) + "\n"))
        << sent;
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.stdout_text, "first\ngot\n" + sent);

    // The first has ended: its name is free again.
    EXPECT_EQ(run({app_id, "once"}).stdout_text, "first\n");
}

TEST(SingleInstance, MessagesThatAreNotALaunchOfOursAreIgnored) {
    const std::string app_id = fresh_app_id();
    std::vector<std::pair<std::vector<std::string>, std::string>> got;
    auto first =
        SingleInstance::start(app_id, {}, "", [&](std::vector<std::string> a, std::string c) {
            got.emplace_back(std::move(a), std::move(c));
        });
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
    const std::wstring window_class = core::wide_from_utf8(app_id) + L".single-instance";
    HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
    ASSERT_TRUE(running);

    const std::string good = encode_launch_message({{"app.exe", "x y"}, "C:\\code"});
    const std::string utf8_broken = good.substr(0, good.size() - 1) + "\xFF";
    struct Case {
        const char* name;
        ULONG_PTR tag;
        std::string bytes;
        bool names_its_window;
        BOOL accepted;
    };
    const std::vector<Case> cases = {
        {"another program's tag", 1, good, true, FALSE},
        {"cut off", launch_message_tag, good.substr(0, good.size() - 2), true, FALSE},
        {"not UTF-8", launch_message_tag, utf8_broken, true, FALSE},
        {"no bytes", launch_message_tag, "", true, FALSE},
        {"no sender window", launch_message_tag, good, false, FALSE},
        {"a launch", launch_message_tag, good, true, TRUE},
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
            ::SendMessageTimeoutW(
                running, WM_COPYDATA, reinterpret_cast<WPARAM>(c.names_its_window ? own : nullptr),
                reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &answer);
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
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, (std::vector<std::string>{"app.exe", "x y"}));
    EXPECT_EQ(got[0].second, "C:\\code");
}

// A first launch that holds the name but never answers (hung, or its window not made) does
// not keep a later one waiting for long.
TEST(SingleInstance, ALaterLaunchWaitsForTheFirstsWindowOnlyBriefly) {
    const std::string app_id = fresh_app_id();
    HANDLE name = ::CreateMutexW(nullptr, FALSE, core::wide_from_utf8("Local\\" + app_id).c_str());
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

}  // namespace
}  // namespace vorn::shell::win
