#include "update_lane.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::app {

namespace {

struct Job {
    UpdateLane::Kind kind;
    UpdateLane::Work work;
    std::vector<shell::Call> calls;
};

core::Result<shell::Json> run_work(const UpdateLane::Work& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return core::CoreError::message(std::string("the update failed: ") + e.what());
    } catch (...) {
        return core::CoreError::message("the update failed");
    }
}

}  // namespace

struct UpdateLane::State {
    std::mutex mutex;
    std::optional<Job> running;
    std::deque<Job> waiting;  // at most one of each kind
    bool draining = false;    // a thread runs the jobs

    // The job of `kind` a new call joins, if any.
    Job* joinable(Kind kind) {
        if (running && running->kind == kind) return &*running;
        for (Job& job : waiting)
            if (job.kind == kind) return &job;
        return nullptr;
    }

    void drain(std::unique_lock<std::mutex>& lock) {
        while (!waiting.empty()) {
            running = std::move(waiting.front());
            waiting.pop_front();
            const Work work = running->work;
            lock.unlock();
            const core::Result<shell::Json> result = run_work(work);
            lock.lock();
            // Calls may have joined while it ran: they are all answered now.
            std::vector<shell::Call> calls = std::move(running->calls);
            running.reset();
            lock.unlock();
            for (const shell::Call& call : calls) {
                if (result)
                    call.resolve(*result);
                else
                    call.reject(result.error().text());
            }
            lock.lock();
        }
        draining = false;
    }
};

UpdateLane::UpdateLane() : state_(std::make_shared<State>()) {}

void UpdateLane::run(Kind kind, const shell::Call& call, Work work) {
    call.keep();
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (Job* job = s.joinable(kind)) {
        job->calls.push_back(call);
        return;
    }
    s.waiting.push_back(Job{kind, std::move(work), {call}});
    // Whoever runs the jobs now takes this one after the one it runs.
    if (s.draining) return;
    s.draining = true;
    s.drain(lock);
}

UpdateLane& update_lane() {
    static auto* lane = new UpdateLane;
    return *lane;
}

}  // namespace vorn::app
