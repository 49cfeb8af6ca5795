# `make run` builds only what it starts: the build steps of the vorn_run target name no test
# program, test library or test framework. It places the command beside the app, as an install
# does, for the app finds it there.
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

if(EXISTS "${BINARY_DIR}/app")
  if(NOT commands MATCHES "[^\n]*cli/vorn-cli[^\n]* [^\n]*app/vorn-cli")
    message(FATAL_ERROR "make run does not place vorn-cli beside the app")
  endif()
  if(EXISTS "${BINARY_DIR}/cli/vorn-cli" AND EXISTS "${BINARY_DIR}/app/vorn-cli")
    file(SHA256 "${BINARY_DIR}/cli/vorn-cli" built)
    file(SHA256 "${BINARY_DIR}/app/vorn-cli" beside)
    if(NOT built STREQUAL beside)
      message(FATAL_ERROR "the vorn-cli beside the app is not the one built")
    endif()
  endif()
endif()
