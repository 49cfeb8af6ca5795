// A page's call text: what the bridge reads from it, and where its answer goes.

#include <gtest/gtest.h>

#include "bridge.h"

namespace vorn::test {
namespace {

// Only an id from 1 to 9007199254740991 (2^53 - 1) counts, the range in which a JavaScript number
// holds every integer exactly; one more, 0, -3, 2.5 or "2" leaves it empty. A bad id or doc does
// not fail the call, and neither spoils the other: doc 7 with id 2 still yields id 2.
TEST(ReadCall, TheAnswersAddressIsReadWhenItIsOne) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
        std::optional<std::string> doc;
    } cases[] = {
        {R"({"cmd":"a"})", std::nullopt, std::nullopt},
        {R"({"doc":"t-1","id":1,"cmd":"a","args":{}})", 1, "t-1"},
        {R"({"doc":"t","id":9007199254740991,"cmd":"a"})", 9007199254740991u, "t"},
        {R"({"doc":"t","id":9007199254740992,"cmd":"a"})", std::nullopt, "t"},
        {R"({"doc":"t","id":0,"cmd":"a"})", std::nullopt, "t"},
        {R"({"doc":"t","id":-3,"cmd":"a"})", std::nullopt, "t"},
        {R"({"doc":"t","id":2.5,"cmd":"a"})", std::nullopt, "t"},
        {R"({"doc":"t","id":"2","cmd":"a"})", std::nullopt, "t"},
        {R"({"doc":7,"id":2,"cmd":"a"})", 2, std::nullopt},
        {R"({"cmd":"a","id":3,"doc":"later keys count too"})", 3, "later keys count too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto call = shell::read_call(c.text);
        // Stops the whole test, since the lines below dereference the call.
        ASSERT_TRUE(call) << call.error().text();
        EXPECT_EQ(call->command, "a");
        EXPECT_EQ(call->id, c.id);
        EXPECT_EQ(call->doc, c.doc);
    }
}

}  // namespace
}  // namespace vorn::test
