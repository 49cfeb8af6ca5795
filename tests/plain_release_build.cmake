# A Release build as a packager makes it: only the build type given, none of our presets.
# Configures the tree afresh and builds the `vorn` command and the app; fails when the
# configuration turns warnings into errors, the build fails, the app carries the WebDriver
# hook, or the app started with WebKit's inspector variables listens on a port.
#
# Run with -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... [-DAPP=ON]
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a plain Release configuration fails")
endif()

file(READ "${BINARY_DIR}/compile_commands.json" commands)
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a plain Release build treats warnings as errors")
endif()
if(NOT commands MATCHES "-O3")
  message(FATAL_ERROR "the plain Release build is not optimised as packagers build it")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target vorn-cli --parallel 4
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "a plain Release build of the vorn command fails")
endif()

if(APP)
  if(commands MATCHES "VORN_TEST_AUTOMATION")
    message(FATAL_ERROR "a plain Release build compiles the WebDriver hook in")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --parallel 4
            --target vorn-laptop-app vorn_bench_minimal_webview
    RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "a plain Release build of the app fails")
  endif()
  # The hook's only way in is WebKit's automation call: the binary must not even name it.
  set(app "${BINARY_DIR}/app/vorn-laptop-app")
  file(STRINGS "${app}" hook REGEX "webkit_web_context_set_automation_allowed|automation-started")
  if(hook)
    message(FATAL_ERROR "the plain Release app carries the WebDriver hook: ${hook}")
  endif()
  execute_process(
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session --
            "${SOURCE_DIR}/tests/inspector_closed.py" "${app}"
            "${BINARY_DIR}/bench/app-tools/vorn_bench_minimal_webview"
    RESULT_VARIABLE closed)
  if(NOT closed EQUAL 0)
    message(FATAL_ERROR "the plain Release app serves WebKit's inspector")
  endif()
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
