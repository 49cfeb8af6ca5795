#include "standin_run.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>

#include "com_callback.h"
#include "real_parts.h"
#include "testdata/message_pump.h"

namespace vorn::test {

using Json = nlohmann::json;

namespace {

std::wstring beside_program(const wchar_t* file) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

}  // namespace

webview2::Control& standin() {
    static webview2::Control* control = [] {
        HMODULE module = LoadLibraryW(beside_program(L"WebView2Loader.dll").c_str());
        auto get = module ? reinterpret_cast<webview2::GetControl>(reinterpret_cast<void*>(
                                GetProcAddress(module, "VornWebView2StandIn")))
                          : nullptr;
        if (!get) {
            std::fprintf(stderr, "the stand-in WebView2Loader.dll is not beside the program\n");
            std::abort();
        }
        return get();
    }();
    return *control;
}

void StandInTest::SetUp() {
    VORN_REQUIRE_PART(display_missing());
}

std::string call_text(const std::string& tag, std::uint64_t id, const std::string& command,
                      const Json& args) {
    // As the page's transport writes it: its own fields first, then the shim's call.
    const std::string call = Json{{"cmd", command}, {"args", args}}.dump();
    // Dropping the call's opening brace joins both objects into one: tag t, id 7, command x and
    // empty args give {"doc":"t","id":7,"args":{},"cmd":"x"}. Building it as one Json would sort
    // doc and id behind the call.
    return "{\"doc\":" + Json(tag).dump() + ",\"id\":" + std::to_string(id) + "," + call.substr(1);
}

StandInRun::StandInRun(shell::AppConfig config) {
    standin().reset();
    standin().set_runtime_installed(true);
    app_ = std::make_unique<shell::App>(std::move(config));
}

StandInRun::~StandInRun() {
    // The app must be gone before the counts are taken, because it holds runtime objects while it
    // lives.
    app_.reset();
    EXPECT_EQ(standin().unexpected_calls(), std::vector<std::string>{});
    EXPECT_EQ(standin().live_objects(), 0);
    // The runtime has let go of every handler the shell gave it: none of them lives on.
    EXPECT_EQ(shell::win::live_handlers(), 0);
    standin().reset();
}

core::Result<int> StandInRun::run(const std::function<void(StandInRun&)>& steps) {
    std::thread driver;
    app_->on_setup([this, &steps, &driver](shell::App& app) -> core::Status {
        driver = std::thread([this, &steps, &app] {
            const bool asked = control().wait_views(1, 20000) && wait_until([this] {
                                   return !control().view(0).navigations.empty();
                               });
            if (asked)
                steps(*this);
            else
                ADD_FAILURE() << "the main window's view never asked for its page";
            // Asked for even when the steps were skipped, as App::run would otherwise not return.
            app.exit(0);
        });
        return {};
    });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = app_->run(1, argv);
    // The thread uses locals of this function by reference, so it must end first. It is not
    // joinable when the setup callback never ran.
    if (driver.joinable()) driver.join();
    return code;
}

bool StandInRun::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool StandInRun::open(int view, const std::string& uri) {
    return control().load(view, uri, nullptr);
}

void StandInRun::post(int view, const std::string& text, const std::string& source,
                      const std::vector<std::string>& files) {
    control().post(view, source, text, files);
}

std::vector<Element> StandInRun::elements(int view) {
    std::vector<Element> out;
    for (const std::string& text : control().posted(view)) {
        const Json message = Json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("m")) {
            ADD_FAILURE() << "the shell posted " << text;
            continue;
        }
        // The batch is JSON inside a JSON string, hence the second parse. A message with d "t" and
        // m "[[\"r\",7,{}]]" yields one element with tag t, and each element of a batch gets all
        // of its chunks.
        const Json batch = Json::parse(message["m"].get<std::string>(), nullptr, false);
        const auto chunks = message.value("b", std::vector<std::string>{});
        for (const Json& value : batch) out.push_back({message.value("d", ""), value, chunks});
    }
    return out;
}

std::optional<Element> StandInRun::wait_element(int view,
                                                const std::function<bool(const Element&)>& match,
                                                std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Counted before the scan, so a message that arrives during it already satisfies the wait
        // for seen + 1 and is not missed.
        const std::size_t seen = control().posted(view).size();
        for (Element& e : elements(view))
            if (match(e)) return std::move(e);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            !control().wait_posted(view, seen + 1, static_cast<int>(left.count())))
            return std::nullopt;
    }
}

Json StandInRun::reply(int view, std::uint64_t id) {
    auto found = wait_element(view, [id](const Element& e) {
        // An answer is the array of "r", the call's id and the envelope.
        return e.value.size() == 3 && e.value[0] == "r" && e.value[1] == id;
    });
    return found ? found->value[2] : Json{{"missing", true}};
}

}  // namespace vorn::test
