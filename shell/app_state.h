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

struct AppState {
    App* self = nullptr;
    AppConfig config;
    CommandTable commands;
    std::function<core::Status(App&)> setup;
    std::function<void(App&, const std::vector<std::string>&, const std::string&)> second_instance;
    std::function<void(App&, const WindowEvent&)> window_event;

    std::shared_ptr<UiQueue> ui;  // set by the backend, which wakes it from its loop
    std::thread::id ui_thread;
    int exit_code = 0;
    std::vector<std::string> args;

    // Outboxes by label, for emits from any thread.
    std::mutex outboxes_mutex;
    std::map<std::string, std::shared_ptr<Outbox>> outboxes;

    // Asynchronous commands and plug-in calls.
    std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// The backend's App::Impl as its AppState (each backend defines it).
AppState& app_state(App::Impl& impl);

// "there is no window labelled {label}"
core::CoreError no_window(const std::string& label);

}  // namespace vorn::shell
