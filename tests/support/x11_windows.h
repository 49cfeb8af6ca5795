#pragma once
// The test's own view of the X display: which top-level windows a process has mapped, a
// pixel of a window, and a close request as a window manager sends it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace vorn::test {

struct XWindowInfo {
    unsigned long id = 0;
    std::string title;
    bool viewable = false;
    int width = 0;
    int height = 0;
};

class XDisplay {
  public:
    XDisplay();  // the DISPLAY of this process
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The top-level windows whose _NET_WM_PID is `pid` and whose title is `title`.
    std::vector<XWindowInfo> windows_of(pid_t pid, const std::string& title);
    // True when one of them is mapped and viewable.
    bool has_viewable(pid_t pid, const std::string& title);
    // 0xRRGGBB of the pixel at (x, y) inside the window.
    std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);
    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void request_close(unsigned long window);

  private:
    ::_XDisplay* display_;
};

}  // namespace vorn::test
