/*
 * Runs the real shell application inside a test, with its own home folder and environment. The
 * test's steps execute within the setup callback, on top of the running application, so whatever
 * must wait goes through wait_until(), which turns the GLib main loop by hand. eval() builds on
 * that to make an asynchronous page script look like a plain call, and wait_loaded() and invoke()
 * build on eval().
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "page_probe.h"

namespace vorn::test {

using shell::Json;

ShellRun::ShellRun(shell::AppConfig config) {
    // Everything GLib, GTK and WebKit keep per user goes into this test's folder.
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                           "XDG_RUNTIME_DIR"};
    // Matched by index with names; the empty entry makes HOME the folder itself.
    const char* subs[] = {"", "data", "cache", "config", "runtime"};
    for (int i = 0; i < 5; ++i) {
        auto dir = home_.path() / subs[i];
        std::filesystem::create_directories(dir);
        // The XDG rules ask for a runtime folder that only its owner can enter.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        env_[i] = std::make_unique<ScopedEnv>(names[i], dir.c_str());
    }
    env_[5] = std::make_unique<ScopedEnv>("GTK_USE_PORTAL", "0");
    // The accessibility bus is not under test and costs two daemons per test.
    env_[6] = std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1");
    // Created last, so that it starts under the environment set above.
    app_ = std::make_unique<shell::App>(std::move(config));
}

ShellRun::~ShellRun() {
    // The application goes first, while its folder and environment settings are still in place.
    app_.reset();
}

int ShellRun::run(const std::function<void(ShellRun&)>& steps) {
    app_->on_setup([this, &steps](shell::App& app) -> core::Status {
        // This failure does not stop the run: the steps still execute, and exit() is still
        // reached.
        if (!wait_loaded("main")) ADD_FAILURE() << "the main page did not load";
        steps(*this);
        app.exit(0);
        return {};
    });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = app_->run(1, argv);
    if (!code) {
        ADD_FAILURE() << "the shell did not start: " << code.error().text();
        return -1;
    }
    return *code;
}

bool ShellRun::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // The iteration does not block; the 1 ms sleep comes only when no event was ready, which
        // avoids a busy loop. Other callbacks can run in here, before the caller continues.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void ShellRun::pump(std::chrono::milliseconds time) {
    // The condition never holds, so events are handled for the whole time.
    wait_until([] { return false; }, time);
}

bool ShellRun::wait_loaded(const std::string& label) {
    if (!wait_until([&] { return !shell::page_loading(*app_, label); })) return false;
    // The load has ended; make sure the document is the one we wait for, fully parsed.
    return wait_until([&] {
        // A failed evaluation yields an object with "thrown", which differs from "complete", so it
        // is simply tried again.
        nlohmann::json state = eval(label, "return document.readyState;");
        return state == "complete";
    });
}

nlohmann::json ShellRun::eval(const std::string& label, const std::string& body) {
    // Shared with the answer, which may still come after this call gave up on it.
    struct Answer {
        bool done = false;
        nlohmann::json value;
    };
    auto answer = std::make_shared<Answer>();
    shell::evaluate_in_page(*app_, label, body, [answer](core::Result<std::string> r) {
        if (r) {
            // With exceptions turned off, malformed text gives a discarded value instead of
            // throwing inside a main loop callback.
            answer->value = nlohmann::json::parse(*r, nullptr, false);
        } else {
            answer->value = nlohmann::json{{"thrown", r.error().text()}};
        }
        answer->done = true;
    });
    if (!wait_until([&] { return answer->done; })) return nlohmann::json{{"thrown", "timed out"}};
    return answer->value;
}

// The expression is awaited, so promises work too: one rejected with the string 'no' gives {err:
// 'no', type: 'string'}. The type tells a thrown string from an Error object.
nlohmann::json ShellRun::invoke(const std::string& label, const std::string& expr) {
    return eval(label, "try { return {ok: await (" + expr +
                           ")}; } catch (e) { return {err: e, type: typeof e}; }");
}

}  // namespace vorn::test
