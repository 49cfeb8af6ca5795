/*
 * Runs keyed jobs one after another on a worker that exists only while there is work. submit
 * either merges a job, swaps it for the pending one or queues it, and starts a worker when none is
 * draining; drain then empties the queue and ends. Both share the State under its mutex, but
 * callbacks and the starter are called with the lock released, so they may submit again.
 */
#include "keyed_lane.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vorn::shell {

using std::chrono::steady_clock;

struct KeyedLane::State {
    Keep keep;
    std::chrono::milliseconds quiet;
    Clock clock;

    std::mutex mutex;
    std::map<std::string, Job> pending;
    // Holds the keys of pending in order of arrival; submit adds to both together.
    std::deque<std::string> order;
    std::set<std::string> running;
    std::map<std::string, steady_clock::time_point> last_ran;
    bool draining = false;

    // True when a new job of `key` is merged into one pending, running or just run.
    bool merges(const std::string& key) const {
        if (keep == Keep::Latest) return false;
        if (pending.contains(key) || running.contains(key)) return true;
        auto it = last_ran.find(key);
        // With a quiet time of 500 ms, a job 300 ms after the last run ended is merged, while one
        // after exactly 500 ms is queued.
        return it != last_ran.end() && clock() - it->second < quiet;
    }

    void drain() {
        std::unique_lock lock(mutex);
        while (!order.empty()) {
            const std::string key = std::move(order.front());
            order.pop_front();
            auto it = pending.find(key);
            if (it == pending.end()) continue;
            Job job = std::move(it->second);
            pending.erase(it);
            running.insert(key);
            lock.unlock();
            if (job.run) job.run();
            // Destroys the job's captures while the lock is still released.
            job = {};
            lock.lock();
            running.erase(key);
            last_ran[key] = clock();
        }
        // Cleared under the same lock that saw the queue empty, so a later submit knows it must
        // start a worker.
        draining = false;
    }
};

KeyedLane::KeyedLane(Keep keep, std::chrono::milliseconds quiet, Clock clock)
    : state_(std::make_shared<State>()) {
    state_->keep = keep;
    state_->quiet = quiet;
    state_->clock = clock ? std::move(clock) : Clock([] { return steady_clock::now(); });
}

void KeyedLane::submit(const std::string& key, Job job, const Starter& start) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.merges(key)) {
        lock.unlock();
        if (job.skipped) job.skipped(std::nullopt);
        return;
    }
    // Reached only with Keep::Latest. The new job takes over the old one's place in the queue.
    if (auto it = s.pending.find(key); it != s.pending.end()) {
        Job replaced = std::exchange(it->second, std::move(job));
        lock.unlock();
        if (replaced.skipped) replaced.skipped(std::nullopt);
        return;
    }
    s.pending.emplace(key, std::move(job));
    s.order.push_back(key);
    if (s.draining) return;
    s.draining = true;
    lock.unlock();

    // The worker shares ownership of the state, so it can finish even if the lane is destroyed.
    core::Status started = start([state = state_] { state->drain(); });
    if (started) return;
    // No worker: everything waiting now is refused, and the next job tries again.
    std::vector<Job> refused;
    lock.lock();
    for (auto& [k, j] : s.pending) refused.push_back(std::move(j));
    s.pending.clear();
    s.order.clear();
    s.draining = false;
    lock.unlock();
    for (Job& j : refused)
        if (j.skipped) j.skipped(started.error().text());
}

KeyedLane::Job answering(const Call& call, std::function<core::Status()> work) {
    return {[call, work = std::move(work)] {
                const core::Status done = work();
                if (done)
                    call.resolve(nullptr);
                else
                    call.reject(done.error().text());
            },
            [call](const std::optional<std::string>& error) {
                if (error)
                    call.reject(*error);
                else
                    call.resolve(nullptr);
            }};
}

}  // namespace vorn::shell
