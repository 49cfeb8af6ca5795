#pragma once
// What every backend's App::Impl holds of the application itself (the configuration, the
// handlers, the UI queue, the outboxes, the worker pool), and the part of App that works on it
// alone, the same on every backend (app_state.cpp). Only the backends include this.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "outbox.h"
#include "ui_queue.h"
#include "worker_pool.h"

namespace vorn::shell {

// One window as the backend keeps it (shell/gtk/app_impl.h, shell/win/app_impl.h).
struct WindowState;

struct AppState {
    virtual ~AppState() = default;

    App* self = nullptr;
    AppConfig config;
    CommandTable commands;
    std::function<core::Status(App&)> setup;
    std::function<void(App&, const std::vector<std::string>&, const std::string&)> second_instance;
    std::function<void(App&, const WindowEvent&)> window_event;

    std::shared_ptr<UiQueue> ui;  // set by the backend, which wakes it from its loop
    std::thread::id ui_thread;
    int exit_code = 0;
    // The loop runs and the main window is made, or being made: windows can be made.
    bool started = false;
    std::vector<std::string> args;

    // Outboxes by label, for emits from any thread.
    std::mutex outboxes_mutex;
    std::map<std::string, std::shared_ptr<Outbox>> outboxes;

    // Asynchronous commands and plug-in calls.
    std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

    // --- the backend's native hooks behind App's window methods (UI thread) ---
    // App checks what every backend checks (the loop runs, the window exists, the size) and
    // hands the rest to these.
    // Ends the loop; run() then returns exit_code.
    virtual void quit() = 0;
    virtual core::Status create_window(const WindowOptions& options) = 0;
    virtual WindowState* find(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual void show_window(WindowState& w) = 0;
    virtual void hide_window(WindowState& w) = 0;
    virtual void focus_window(WindowState& w) = 0;
    virtual bool window_visible(const WindowState& w) const = 0;
    virtual void close_window(WindowState& w) = 0;
    virtual Size window_inner_size(const WindowState& w) const = 0;
    // `size` is positive.
    virtual core::Status resize_window(WindowState& w, Size size) = 0;
    virtual Position window_position(const WindowState& w) const = 0;
    virtual core::Status move_window(WindowState& w, Position position) = 0;
    virtual double window_scale(const WindowState& w) const = 0;
};

// The backend's App::Impl as its AppState (each backend defines it).
AppState& app_state(App::Impl& impl);

// "there is no window labelled {label}"
core::CoreError no_window(const std::string& label);
// "the shell is not running": before run() has made the main window, or after it returned.
core::CoreError not_running();

}  // namespace vorn::shell
