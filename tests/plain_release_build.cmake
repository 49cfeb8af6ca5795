# A Release build as a packager makes it: only the build type given, none of our presets.
# Configures the tree afresh and builds the `vorn` command; fails when the configuration
# turns warnings into errors or the build fails.
#
# Run with -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... and optionally -DLAUNCHER=...,
# the compiler launcher of the build under test (a compiler cache), which leaves the flags alone.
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
file(REMOVE_RECURSE "${BINARY_DIR}")
