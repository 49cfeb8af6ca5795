// Compiled into every Windows test program (through GoogleTest's main library): a line of its
// own when cases were skipped and none failed. Each program is one ctest entry (listing its
// cases would need wine at build time), so without that line a program whose cases were
// skipped reads "Passed"; the entries take the line as "skipped" (VORN_SKIPPED_CASES in
// cmake/windows_deps.cmake). It never comes beside a failure, which ctest would then show as
// a skip too: a matching skip pattern wins over any exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class SkippedCases : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& run) override {
        if (!run.Passed() || run.skipped_test_count() == 0) return;
        std::printf("vorn-tests: %d skipped, none failed\n", run.skipped_test_count());
        // GoogleTest's brief output names no skipped case.
        for (int s = 0; s < run.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *run.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                if (!test.should_run() || !test.result()->Skipped()) continue;
                std::string why;
                for (int p = 0; p < test.result()->total_part_count(); ++p)
                    if (test.result()->GetTestPartResult(p).skipped())
                        why = test.result()->GetTestPartResult(p).message();
                std::printf("  %s.%s%s%s\n", suite.name(), test.name(), why.empty() ? "" : ": ",
                            why.c_str());
            }
        }
        std::fflush(stdout);
    }
};

// Before main: the listeners are GoogleTest's from the start, and it deletes them at the end.
const bool added = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkippedCases);
    return true;
}();

}  // namespace
