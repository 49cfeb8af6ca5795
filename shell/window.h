#pragma once
// Windows are known by label ("main", "terminal-<n>"); each hosts one page of the app's own
// scheme.

#include <optional>
#include <string>

namespace vorn::shell {

struct WindowOptions {
    std::string label;
    std::string page = "index.html";  // asset path under vorn://localhost/, query allowed
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::optional<int> x;  // both or neither: the system places the window otherwise
    std::optional<int> y;
    bool visible = true;
    bool resizable = true;
    // Drawn through the engine's GPU compositing, which only a page that draws with WebGL
    // needs. Without it the engine paints on the CPU: where GL is software, and inside WebKit's
    // sandbox (which keeps the GL shader cache from its web processes), the main page first
    // paints in about half the time. WebKitGTK only; WebView2 decides for itself.
    bool gpu_compositing = false;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Position {
    int x = 0;
    int y = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

class WindowEvent {
  public:
    WindowEvent(WindowEventKind kind, std::string label, bool* prevented)
        : kind_(kind), label_(std::move(label)), prevented_(prevented) {}
    WindowEventKind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Keeps the window open; only meaningful for CloseRequested.
    void prevent_close() const {
        if (prevented_) *prevented_ = true;
    }

  private:
    WindowEventKind kind_;
    std::string label_;
    bool* prevented_;
};

}  // namespace vorn::shell
