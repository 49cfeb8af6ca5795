#pragma once
// One running copy of the app per user session. The first launch owns the name and listens on
// a message-only window; a later launch hands its arguments and working folder over to it
// and ends.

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

    // The first launch gets its instance, whose `handler` runs on the calling thread (which must
    // pump messages) for each later launch. A later launch gets nullptr once the running copy
    // took its arguments: the caller then ends with status 0.
    static core::Result<std::unique_ptr<SingleInstance>> start(const std::string& app_id,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd,
                                                               Handler handler);
    // On the thread that called start.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance(HANDLE mutex, std::wstring window_class, Handler handler)
        : mutex_(mutex), window_class_(std::move(window_class)), handler_(std::move(handler)) {}
    core::Status listen();
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_copy_data(HWND sender, const COPYDATASTRUCT& data);

    HANDLE mutex_;
    std::wstring window_class_;
    Handler handler_;
    bool class_registered_ = false;
    HWND window_ = nullptr;
};

// What the window accepts in COPYDATASTRUCT::dwData: anything else is another program's.
inline constexpr ULONG_PTR launch_message_tag = 0x564F524E;  // "VORN"

}  // namespace vorn::shell::win
