// A launch of an app for the single-instance tests:
//   single_instance_probe APP_ID once ARGS...    starts, prints its role, ends
//   single_instance_probe APP_ID serve EVENT     starts first, sets the named EVENT, takes one
//                                                later launch and prints what it was given, or
//                                                a quit request and prints "quit"
// A later launch prints "later" and the arguments and folder it handed over; the first prints
// "first", then for serve "got" and what it received. Texts go one a line, tab after the kind.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "single_instance.h"
#include "wide_text.h"

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_launch(const std::vector<std::string>& args, const std::string& cwd) {
    for (const auto& a : args) print("arg\t" + a + "\n");
    print("cwd\t" + cwd + "\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::_setmode(1, _O_BINARY);
    if (argc < 3) return 2;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(vorn::core::utf8_from_wide(argv[i]));
    const std::string cwd = vorn::core::utf8_from_wide(std::filesystem::current_path().native());
    const bool serve = args[2] == "serve";

    std::optional<std::pair<std::vector<std::string>, std::string>> got;
    bool quit = false;
    auto instance = vorn::shell::win::SingleInstance::start(
        args[1], args, cwd,
        [&](std::vector<std::string> a, std::string c) { got.emplace(std::move(a), std::move(c)); },
        [&] { quit = true; });
    if (!instance) {
        print("error\t" + instance.error().text() + "\n");
        return 3;
    }
    if (!*instance) {
        print("later\n");
        print_launch(args, cwd);
        return 0;
    }
    print("first\n");
    if (!serve) return 0;
    std::fflush(stdout);
    if (argc < 4) return 2;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!ready || !::SetEvent(ready)) return 4;
    ::CloseHandle(ready);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!got && !quit && std::chrono::steady_clock::now() < deadline) {
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
    if (quit) {
        print("quit\n");
        return 0;
    }
    if (!got) return 5;
    print("got\n");
    print_launch(got->first, got->second);
    return 0;
}
