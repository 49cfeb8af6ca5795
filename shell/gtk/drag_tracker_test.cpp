/*
 * Replays strings of one-letter steps on a DragTracker and compares the events it emits, flattened
 * to text, with the expected list, without GTK or a main loop.
 */
#include "drag_tracker.h"

#include <gtest/gtest.h>

namespace vorn::shell::gtk {
namespace {

TEST(DragTracker, SignalSequencesBecomeThePagesEvents) {
    struct Case {
        const char* steps;  // m motion, l leave, s leave settles, d drop, p data, t drop settles
        std::vector<std::string> events;
    } cases[] = {
        {"mmmls", {"enter", "over", "over", "leave"}},
        // GTK's leave right before the drop is no leave.
        {"mmldsp", {"enter", "over", "drop:/a,/b"}},
        {"mldt", {"enter", "drop:"}},
        {"mldpt", {"enter", "drop:/a,/b"}},
        {"mlmls", {"enter", "over", "leave"}},
        {"ls", {}},
        {"p", {}},
        {"mlsmls", {"enter", "leave", "enter", "leave"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        DragTracker t([&](const std::string& type, const std::vector<std::string>& paths) {
            std::string e = type;
            if (type == "drop") {
                e += ":";
                // The two paths of step p give "drop:/a,/b"; a drop without paths stays "drop:".
                for (std::size_t i = 0; i < paths.size(); ++i) e += (i ? "," : "") + paths[i];
            }
            seen.push_back(e);
        });
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
                case 'm':
                    t.motion();
                    break;
                case 'l':
                    // The result is ignored, so the script itself places s where the idle callback
                    // would run. In "mldsp" the drop has already cleared the pending leave, so
                    // that s emits nothing.
                    t.leave();
                    break;
                case 's':
                    t.leave_settled();
                    break;
                case 'd':
                    t.drop();
                    break;
                case 'p':
                    t.data({"/a", "/b"});
                    break;
                case 't':
                    // In "mldpt" the data has already used up the drop, so this adds no second
                    // event.
                    t.drop_settled();
                    break;
            }
        }
        EXPECT_EQ(seen, c.events) << c.steps;
    }
}

}  // namespace
}  // namespace vorn::shell::gtk
