#pragma once
// Runs a real shell (GTK, WebKit, the test asset table) for one test, with the test's steps
// on the UI thread, and lets the steps wait for pages without blocking the loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "json.h"
#include "temp_dir.h"

namespace vorn::test {

const shell::AssetTable& shell_test_assets();

// The configuration the tests start from: the test pages, the page policy, a small
// permission table (main and terminal-* capabilities) and a hidden-less main window.
shell::AppConfig shell_test_config();

class ShellRun {
  public:
    explicit ShellRun(shell::AppConfig config = shell_test_config());
    ~ShellRun();

    shell::App& app() { return *app_; }
    const std::filesystem::path& home() const { return home_.path(); }

    // Runs the app; `steps` runs on the UI thread once the main window exists, then the app
    // ends. Returns run()'s exit code (or -1 when it could not start).
    int run(const std::function<void(ShellRun&)>& steps);

    // Turns the loop until `done` holds or `timeout` passes; false on timeout.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(40));
    // Turns the loop for `time`.
    void pump(std::chrono::milliseconds time);
    // Waits until the page of `label` has loaded and its page script ran (or not, for
    // foreign pages).
    bool wait_loaded(const std::string& label);
    // Runs `body` as an async function in the page and gives its value as JSON; a thrown
    // value or a failed evaluation gives {"thrown": text}.
    nlohmann::json eval(const std::string& label, const std::string& body);
    // eval of `try { return {ok: await <expr>}; } catch (e) { return {err: e, type: typeof e}; }`
    nlohmann::json invoke(const std::string& label, const std::string& expr);

  private:
    TempDir home_;
    std::unique_ptr<ScopedEnv> env_[7];
    std::unique_ptr<shell::App> app_;
};

}  // namespace vorn::test
