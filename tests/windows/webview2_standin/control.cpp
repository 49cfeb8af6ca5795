// The test side: Control over the runtime's records, each driving step run on the UI thread.

#include <memory>
#include <string>

#include "environment.h"
#include "runtime.h"
#include "standin_control.h"
#include "web_view.h"

namespace vorn::test::webview2 {
namespace {

// Long enough for a shell that answers a request from its worker pool; a step that has not
// finished by then waits on something the shell never does.
constexpr int step_timeout_ms = 10000;

// Returns null for an index out of range; the sign is tested first, as a negative index would
// become huge in the cast. The shared_ptr keeps the record alive once the lock is released, but
// its fields still need the mutex.
std::shared_ptr<ViewRecord> find_record(int index) {
    Runtime& runtime = Runtime::get();
    std::lock_guard lock(runtime.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= runtime.views.size()) return nullptr;
    return runtime.views[static_cast<std::size_t>(index)];
}

// Runs `step` with the view on the UI thread and returns what it finishes with, or `fallback`
// when the view is gone or closed (or the step did not finish in time, which is reported).
template <class Result, class Step>
Result drive(const std::string& what, int index, Result fallback, Step step) {
    auto record = find_record(index);
    if (!record) return fallback;
    // Shared with the step rather than kept on this stack: after a timeout drive() has returned,
    // yet the step may still finish and write its result.
    auto result = std::make_shared<Result>(fallback);
    Runtime& runtime = Runtime::get();
    const bool finished = runtime.run_step(
        [record, result, step](std::function<void()> done) {
            ComPtr<WebView> view;
            {
                // The lock covers just the copying of the pointer. The ComPtr's own reference then
                // keeps the view alive while the step runs without the mutex.
                std::lock_guard lock(Runtime::get().mutex);
                view = record->object;
            }
            // Finishing without touching the result leaves the fallback in it for the caller.
            if (!view || view->closed()) return done();
            // A step may call this at once or later from a callback, but must call it on every
            // path, or drive() waits out the whole timeout. The value is stored before done(),
            // because the caller reads it as soon as the step counts as finished.
            step(view, [result, done](Result value) {
                *result = std::move(value);
                done();
            });
        },
        step_timeout_ms);
    if (!finished) {
        runtime.unexpected_call(what + " did not finish within " + std::to_string(step_timeout_ms) +
                                " ms");
        // Not *result, which a late step could be writing at this moment.
        return fallback;
    }
    return *result;
}

// Reads copy the records under the mutex, and plain settings go through Runtime::update. Whatever
// touches a view or environment object goes through drive() or run_step, which hold the caller up
// until the step is done or step_timeout_ms has passed.
class StandInControl final : public Control {
  public:
    void set_runtime_installed(bool installed) override {
        Runtime::get().update([&] { Runtime::get().installed = installed; });
    }

    void fail_next_environment(HRESULT result) override {
        Runtime::get().update([&] { Runtime::get().fail_environment = result; });
    }

    void fail_next_controller(HRESULT result) override {
        Runtime::get().update([&] { Runtime::get().fail_controller = result; });
    }

    Environment environment() override {
        std::lock_guard lock(Runtime::get().mutex);
        return Runtime::get().environment;
    }

    int view_count() override {
        std::lock_guard lock(Runtime::get().mutex);
        return delivered();
    }

    View view(int index) override {
        auto record = find_record(index);
        if (!record) return {};
        // Shared for the same reason as the result in drive(): the queued step can outlive this
        // call. An unknown index has already returned a default View.
        auto copy = std::make_shared<View>();
        const auto take = [record, copy](std::function<void()> done) {
            Runtime::get().update([&] { *copy = record->view; });
            done();
        };
        // A UI thread that does not pump now (blocked, or gone) gets the records as they are.
        if (!Runtime::get().run_step(take, step_timeout_ms)) take([] {});
        // After a timeout the queued step may yet run and write the same copy, so it is read under
        // the mutex.
        std::lock_guard lock(Runtime::get().mutex);
        return *copy;
    }

    // Since deliveries follow creation order, success with count 2 means that the views at indexes
    // 0 and 1 are ready to use.
    bool wait_views(int count, int timeout_ms) override {
        return Runtime::get().wait_until([&] { return delivered() >= count; }, timeout_ms);
    }

    bool load(int index, const std::string& uri, std::optional<Response>* document) override {
        using Loaded = std::pair<bool, std::optional<Response>>;
        // The bool says whether the navigation went through, the optional what answered it. A
        // refused start, a closed view or a timeout gives false; a navigation that nothing
        // answered still gives true, with nullopt.
        const Loaded loaded = drive<Loaded>(
            "load " + uri, index, Loaded{false, std::nullopt}, [uri](auto view, auto finish) {
                if (!view->start_navigation(uri)) return finish(Loaded{false, std::nullopt});
                view->request_resource(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                                       [view, uri, finish](std::optional<Response> answer) {
                                           // The navigation is committed and completed before
                                           // finish, so both have happened by the time load()
                                           // returns true.
                                           view->commit_navigation(uri);
                                           view->complete_navigation();
                                           finish(Loaded{true, std::move(answer)});
                                       });
            });
        // Written on failure too, so an answer left from an earlier load does not survive in the
        // caller's variable.
        if (document != nullptr) *document = loaded.second;
        return loaded.first;
    }

    std::optional<Response> request(int index, const std::string& uri, int context) override {
        // The view's callback has the same shape as finish, so it is passed straight through. A
        // nullopt can mean no answer as well as a closed view or a timeout.
        return drive<std::optional<Response>>("request " + uri, index, std::nullopt,
                                              [uri, context](auto view, auto finish) {
                                                  view->request_resource(uri, context, finish);
                                              });
    }

    void post(int index, const std::string& source, const std::string& text,
              const std::vector<std::string>& files) override {
        drive<bool>("post from " + source, index, false,
                    [source, text, files](auto view, auto finish) {
                        // The true marks the message as text; post_value passes false for a JSON
                        // value, and no files.
                        view->web_message(source, text, true, files);
                        finish(true);
                    });
    }

    void post_value(int index, const std::string& source, const std::string& json) override {
        drive<bool>("post_value from " + source, index, false,
                    [source, json](auto view, auto finish) {
                        view->web_message(source, json, false, {});
                        finish(true);
                    });
    }

    bool new_window(int index, const std::string& uri) override {
        // False is also the fallback, so by itself it does not prove that the view was asked.
        return drive<bool>("new_window " + uri, index, false,
                           [uri](auto view, auto finish) { finish(view->new_window(uri)); });
    }

    bool frame_navigation(int index, const std::string& uri) override {
        return drive<bool>("frame_navigation " + uri, index, false,
                           [uri](auto view, auto finish) { finish(view->frame_navigation(uri)); });
    }

    bool download(int index, const std::string& uri) override {
        // Unlike new_window, the view gets finish itself and may call it after this step has
        // returned.
        return drive<bool>("download " + uri, index, false,
                           [uri](auto view, auto finish) { view->download(uri, finish); });
    }

    int permission(int index, const std::string& uri, int kind) override {
        return drive<int>(
            "permission " + uri, index, COREWEBVIEW2_PERMISSION_STATE_DEFAULT,
            [uri, kind](auto view, auto finish) { finish(view->permission(uri, kind)); });
    }

    void process_failed(int index, int kind) override {
        // Other kinds concern one view and go through drive(). A browser exit takes down every
        // view of the environment, so it is handled apart, and the index serves just to find that
        // environment: a view already closed will do.
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            drive<bool>("process_failed " + std::to_string(kind), index, false,
                        [kind](auto view, auto finish) {
                            view->process_failed(kind);
                            finish(true);
                        });
            return;
        }
        auto record = find_record(index);
        if (!record) return;
        Runtime::get().run_step(
            [environment = record->environment](std::function<void()> done) {
                browser_failed(environment);
                done();
            },
            step_timeout_ms);
    }

    void new_browser_version(const std::string& version) override {
        Runtime& runtime = Runtime::get();
        // Stored before the environments are told, so the new version is in place when their
        // handlers run.
        runtime.update([&] { runtime.browser_version = version; });
        runtime.run_step(
            [](std::function<void()> done) {
                // The list holds its own references and was filled under a lock since released, so
                // the objects are called without the mutex.
                for (const auto& environment : live_environments())
                    environment->new_browser_version();
                done();
            },
            step_timeout_ms);
    }

    std::vector<std::string> posted(int index) override {
        auto record = find_record(index);
        std::lock_guard lock(Runtime::get().mutex);
        return record ? record->posted : std::vector<std::string>{};
    }

    bool wait_posted(int index, std::size_t count, int timeout_ms) override {
        auto record = find_record(index);
        if (!record) return false;
        // Counts everything in the record, not just what arrives from now on: with 3 messages
        // already there, waiting for 3 is met at once, so a test waiting for one more must ask for
        // 4.
        return Runtime::get().wait_until([&] { return record->posted.size() >= count; },
                                         timeout_ms);
    }

    std::vector<std::string> executed(int index) override {
        auto record = find_record(index);
        std::lock_guard lock(Runtime::get().mutex);
        return record ? record->executed : std::vector<std::string>{};
    }

    std::vector<std::string> unexpected_calls() override {
        std::lock_guard lock(Runtime::get().mutex);
        return Runtime::get().unexpected;
    }

    int live_objects() override { return live_object_count(); }

    void reset() override { Runtime::get().reset(); }

  private:
    // On the UI thread: the environments whose objects live now, held for the caller.
    static std::vector<ComPtr<EnvironmentObject>> live_environments() {
        std::vector<ComPtr<EnvironmentObject>> out;
        std::lock_guard lock(Runtime::get().mutex);
        for (const auto& environment : Runtime::get().environments)
            if (environment->object) out.emplace_back(environment->object);
        return out;
    }

    // On the UI thread: every open view of `environment` is told its browser failed and is
    // closed from then on; the environment hears of the exit after them, later.
    static void browser_failed(const std::shared_ptr<EnvironmentRecord>& environment) {
        Runtime& runtime = Runtime::get();
        std::vector<ComPtr<WebView>> views;
        ComPtr<EnvironmentObject> object;
        // Under the update, views are just marked and collected; their handlers run after it, as
        // they may call back into the runtime.
        runtime.update([&] {
            for (const auto& record : runtime.views) {
                if (record->environment != environment || record->gone || record->view.closed)
                    continue;
                // Marked before any handler runs, so a second failure of the same environment
                // skips this view. A record without an object is marked too, but has nobody to
                // tell.
                record->gone = true;
                if (record->object) views.emplace_back(record->object);
            }
            environment->browser = false;
            object = environment->object;
        });
        // Each view reports the failure before it closes, while its handlers can still be reached.
        for (const auto& view : views) {
            view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            view->close();
        }
        // The lambda's reference keeps the environment object alive until the queued call runs,
        // even if the shell lets go of it in a failure handler.
        if (object)
            runtime.later([object] {
                object->browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
            });
    }

    // With the mutex held. Completions arrive in creation order, so these are the first ones.
    static int delivered() {
        int count = 0;
        for (const auto& record : Runtime::get().views) count += record->delivered ? 1 : 0;
        return count;
    }
};

}  // namespace
}  // namespace vorn::test::webview2

// extern "C" keeps the exported name undecorated, so it can be looked up by that name. The control
// is a static the caller must not delete, and each call returns the same one. Asking for it has an
// effect of its own: it marks the runtime as driven.
extern "C" vorn::test::webview2::Control* VornWebView2StandIn() {
    static vorn::test::webview2::StandInControl control;
    auto& runtime = vorn::test::webview2::Runtime::get();
    runtime.update([&] { runtime.driven = true; });
    return &control;
}
