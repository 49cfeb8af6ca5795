#include "args.h"

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

Call make_call(std::string command, Json args) {
    auto state = std::make_shared<detail::CallState>();
    state->command = std::move(command);
    state->args = std::move(args);
    return Call(state);
}

TEST(Args, ReadsTypedValues) {
    Call call =
        make_call("connect", Json{{"server", "vorn"}, {"codeDir", "/c"}, {"force", nullptr}});
    Args args(call);
    EXPECT_EQ(*args.get<std::string>("server"), "vorn");
    EXPECT_FALSE(args.get<std::optional<bool>>("force")->has_value());
}

}  // namespace
}  // namespace vorn::shell
