// Tests of real parts (sshd, namespaces, an X display) cannot run everywhere: a developer's
// machine without root skips them, but CI sets VORN_REQUIRE_REAL_PARTS so that a machine that
// lacks a part fails the run instead of passing with the part untested.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vorn::test {

inline bool real_parts_required() {
    const char* v = std::getenv("VORN_REQUIRE_REAL_PARTS");
    return v && *v && std::string(v) != "0";
}

}  // namespace vorn::test

// Use in a test body or a fixture's SetUp only: both outcomes return from the enclosing
// function, which ends the test only when that function is the test itself.
#define VORN_REQUIRE_PART(why_expr)                                               \
    do {                                                                          \
        if (const std::string vorn_why_ = (why_expr); !vorn_why_.empty()) {       \
            if (::vorn::test::real_parts_required())                              \
                GTEST_FAIL() << vorn_why_ << " (VORN_REQUIRE_REAL_PARTS is set)"; \
            else                                                                  \
                GTEST_SKIP() << vorn_why_;                                        \
        }                                                                         \
    } while (0)
