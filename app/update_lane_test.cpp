// The update lane with jobs the test holds: who runs, who joins, who waits, and what each call
// is answered.
#include "update_lane.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {
namespace {

using app::UpdateLane;
using Kind = UpdateLane::Kind;
using shell::Json;

struct Answers {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> got;  // call name, envelope

    shell::Call call(const std::string& name) {
        auto state = std::make_shared<shell::detail::CallState>();
        state->command = name;
        state->answer = [this, name](Json envelope) {
            std::lock_guard lock(mutex);
            got.emplace_back(name, std::move(envelope));
        };
        return shell::Call(state);
    }
    std::vector<std::pair<std::string, Json>> all() {
        std::lock_guard lock(mutex);
        return got;
    }
};

Json ok(const Json& value) {
    return Json{{"ok", value}};
}

TEST(UpdateLane, ACallJoinsTheJobOfItsKindAndTheOtherKindWaitsItsTurn) {
    UpdateLane lane;
    Answers answers;
    std::mutex ran_mutex;
    std::vector<std::string> ran;
    auto record = [&](const std::string& what) {
        std::lock_guard lock(ran_mutex);
        ran.push_back(what);
    };
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();

    // The first check runs on its caller's thread and holds it.
    std::thread first([&] {
        lane.run(Kind::Check, answers.call("check 1"), [&]() -> core::Result<Json> {
            record("check 1");
            started.set_value();
            released.wait();
            return Json("1.4.5");
        });
    });
    started.get_future().wait();
    // Each of these returns at once: they join or wait, holding no thread.
    lane.run(Kind::Install, answers.call("install 1"), [&]() -> core::Result<Json> {
        record("install 1");
        return core::CoreError::message("vorn is up to date");
    });
    lane.run(Kind::Check, answers.call("check 2"), [&]() -> core::Result<Json> {
        record("check 2");
        return Json(nullptr);
    });
    lane.run(Kind::Install, answers.call("install 2"), [&]() -> core::Result<Json> {
        record("install 2");
        return Json(nullptr);
    });
    EXPECT_TRUE(answers.all().empty());
    release.set_value();
    first.join();

    // One check and one install ran, one after the other, and every call had the answer of
    // the job it joined.
    EXPECT_EQ(ran, (std::vector<std::string>{"check 1", "install 1"}));
    const Json up_to_date = Json{{"err", "vorn is up to date"}};
    EXPECT_EQ(answers.all(),
              (std::vector<std::pair<std::string, Json>>{{"check 1", ok("1.4.5")},
                                                         {"check 2", ok("1.4.5")},
                                                         {"install 1", up_to_date},
                                                         {"install 2", up_to_date}}));

    // Once a job has ended, the next call of its kind runs anew; a job that throws answers
    // with a text.
    lane.run(Kind::Check, answers.call("check 3"), [&]() -> core::Result<Json> {
        record("check 3");
        throw std::runtime_error("no memory");
    });
    EXPECT_EQ(ran.back(), "check 3");
    EXPECT_EQ(answers.all().back(),
              (std::pair<std::string, Json>{"check 3", {{"err", "the update failed: no memory"}}}));
}

}  // namespace
}  // namespace vorn::test
