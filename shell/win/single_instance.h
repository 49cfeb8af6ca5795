#pragma once
// One running copy of the app per user session. The first launch owns the name and listens on
// a message-only window; a later launch hands its arguments and working folder over to it
// and ends. The installer and the uninstaller find the same window to ask the running copy
// to quit.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace vorn::shell::win {

class SingleInstance {
  public:
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    // The first launch gets its instance, whose `on_launch` runs on the calling thread (which
    // must pump messages) for each later launch, and `on_quit` for each quit request. A later
    // launch gets nullptr once the running copy took its arguments: the caller then ends with
    // status 0.
    static core::Result<std::unique_ptr<SingleInstance>> start(const std::string& app_id,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd,
                                                               Handler on_launch,
                                                               std::function<void()> on_quit = {});
    // On the thread that called start.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance(HANDLE mutex, std::wstring window_class, Handler on_launch,
                   std::function<void()> on_quit)
        : mutex_(mutex),
          window_class_(std::move(window_class)),
          on_launch_(std::move(on_launch)),
          on_quit_(std::move(on_quit)) {}
    core::Status listen(UINT quit_message);
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_copy_data(const COPYDATASTRUCT& data);

    HANDLE mutex_;
    std::wstring window_class_;
    Handler on_launch_;
    std::function<void()> on_quit_;
    UINT quit_message_ = 0;
    bool class_registered_ = false;
    HWND window_ = nullptr;
};

// The name the running copy holds: in the session's namespace, with the user's SID in it, so
// that each account of the session has its own.
core::Result<std::wstring> single_instance_mutex_name(const std::string& app_id);
// The class of the running copy's message-only window, which the installer looks for too.
std::wstring single_instance_window_class(const std::string& app_id);
// The registered message that asks the running copy to quit as Quit in its tray does; the
// installer and the uninstaller post it to the window before they replace or remove the
// program.
std::wstring quit_message_name(const std::string& app_id);

// What the window accepts in COPYDATASTRUCT::dwData: anything else is another program's.
inline constexpr ULONG_PTR launch_message_tag = 0x564F524E;  // "VORN"

}  // namespace vorn::shell::win
