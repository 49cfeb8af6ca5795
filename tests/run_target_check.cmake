# `make run` builds only what it starts: the build steps of the vorn_run target name no test
# program, test library or test framework.
#
# Run with -DNINJA=... -DBINARY_DIR=...
execute_process(COMMAND "${NINJA}" -C "${BINARY_DIR}" -t commands vorn_run
  OUTPUT_VARIABLE commands RESULT_VARIABLE listed)
if(NOT listed EQUAL 0 OR commands STREQUAL "")
  message(FATAL_ERROR "the build steps of vorn_run cannot be listed")
endif()
string(REGEX MATCHALL "[^ ]*(_tests|vorn_test_support|gtest|gmock)[^ ]*" tests "${commands}")
if(tests)
  list(REMOVE_DUPLICATES tests)
  message(FATAL_ERROR "make run builds test parts: ${tests}")
endif()
