# A Release build as a packager makes it: only the build type given, none of our presets.
# Configures the tree afresh and builds the `vorn` command and the shell library; fails when
# the configuration turns warnings into errors, the build fails, or the shell carries the
# WebDriver hook.
#
# Run with -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... [-DAPP=ON] and optionally
# -DLAUNCHER=..., the compiler launcher of the build under test (a compiler cache), which leaves
# the flags alone.
file(REMOVE_RECURSE "${BINARY_DIR}")
set(launcher)
if(LAUNCHER)
  set(launcher "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release ${launcher}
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
  # The hook lives in the shell library, which every program with a window links: the library
  # must not even name WebKit's automation call. (That the app drops the inspector variables
  # is the inspector_closed test's, on the app as built.)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target vorn_shell --parallel 4
    RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "a plain Release build of the shell fails")
  endif()
  file(GLOB shell_library "${BINARY_DIR}/shell/libvorn_shell.a" "${BINARY_DIR}/shell/vorn_shell.lib")
  if(NOT shell_library)
    message(FATAL_ERROR "the plain Release build made no shell library")
  endif()
  file(STRINGS "${shell_library}" hook REGEX "webkit_web_context_set_automation_allowed|automation-started")
  if(hook)
    message(FATAL_ERROR "the plain Release shell carries the WebDriver hook: ${hook}")
  endif()
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
