#pragma once
// Runs the Windows shell for one test against the stand-in WebView2 runtime that lies beside
// the test program (tests/windows/webview2_standin): App::run on the calling thread, which is
// the UI thread, and the test's steps on a thread of their own, driving the stand-in as pages
// and the user would drive the runtime.

#include <gtest/gtest.h>
#include <webview2_sdk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "harness.h"
#include "standin_control.h"

namespace vorn::test {

// The control of the stand-in loaded from beside the program (loaded here when the shell has
// not done so yet).
webview2::Control& standin();

// The page the main window asks for, and the origin of every page.
inline constexpr const char* app_page = "http://vorn.localhost/index.html";

// What the transport of a page's document `tag` sends for call `id`.
std::string call_text(const std::string& tag, std::uint64_t id, const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object());

// One element of a batch the shell posted to a page, with the document tag it was posted for
// and the batch's chunks (the base64 text of byte messages).
struct Element {
    std::string tag;
    nlohmann::json value;
    std::vector<std::string> chunks;
};

// The tests that run the shell with windows: they need wine's display, which wine-run --boot
// starts (without it such a test is skipped, or fails where every real part is required).
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

class StandInRun {
  public:
    explicit StandInRun(shell::AppConfig config = shell_test_config());
    // Checks what every test ends with: no call the stand-in does not model, and nothing of
    // the stand-in's still held once the app is gone.
    ~StandInRun();

    shell::App& app() { return *app_; }
    webview2::Control& control() { return standin(); }

    // Runs the app. Once the main window's view exists and its page was asked for, `steps`
    // runs on a thread of its own; then the app is asked to exit. run()'s answer.
    core::Result<int> run(const std::function<void(StandInRun&)>& steps);

    // Waits until `done` holds, looking again every millisecond; false after `timeout`.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs `fn` on the UI thread and waits for it.
    void on_ui(const std::function<void()>& fn) { app_->run_on_ui(fn); }

    // Loads `uri` as the view's document; whether the navigation went ahead.
    bool open(int view, const std::string& uri = app_page);
    // A message from the document at `source`, with the files dropped with it.
    void post(int view, const std::string& text, const std::string& source = app_page,
              const std::vector<std::string>& files = {});
    // Every element posted to the view so far, in order.
    std::vector<Element> elements(int view);
    // Waits until an element that `match` accepts was posted; the first such one, or nothing
    // after `timeout`.
    std::optional<Element> wait_element(
        int view, const std::function<bool(const Element&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The answer to call `id`: its element's envelope, or {"missing": true}.
    nlohmann::json reply(int view, std::uint64_t id);

  private:
    std::unique_ptr<shell::App> app_;
};

}  // namespace vorn::test
