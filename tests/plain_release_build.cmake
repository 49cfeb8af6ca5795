# A Release build as a packager makes it: only the build type given, none of our presets.
#   -DSTEP=configure  configures the tree afresh (the build runs it when the configuration changed)
#   -DSTEP=build      builds what its Debian package holds: the `vorn` command, the app and
#                     the files made for the package
#   -DSTEP=check      the test: fails when the configuration turns warnings into errors, does not
#                     optimise as packagers build, or the shell carries the WebDriver hook
#
# Run with -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... [-DAPP=ON] and optionally
# -DLAUNCHER=..., the compiler launcher of the build under test (a compiler cache), which leaves
# the flags alone.
set(stamp "${BINARY_DIR}/configured")
set(targets vorn-cli vorn_package_files)
if(APP)
  list(APPEND targets vorn_shell vorn-laptop-app)
endif()

if(STEP STREQUAL "configure")
  file(REMOVE "${stamp}")
  set(launcher)
  if(LAUNCHER)
    set(launcher "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
  endif()
  # --fresh: a new cache, as on a packager's first configuration; the objects stay, so only
  # what the new configuration changes is compiled again.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --fresh -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
            -DCMAKE_BUILD_TYPE=Release ${launcher}
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "a plain Release configuration fails")
  endif()
  file(TOUCH "${stamp}")

elseif(STEP STREQUAL "build")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target ${targets} --parallel 4
    RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "a plain Release build of ${targets} fails")
  endif()

elseif(STEP STREQUAL "check")
  if(NOT EXISTS "${stamp}")
    message(FATAL_ERROR "no plain Release build in ${BINARY_DIR}: build the default tree first")
  endif()
  file(READ "${BINARY_DIR}/compile_commands.json" commands)
  if(commands MATCHES "-Werror")
    message(FATAL_ERROR "a plain Release build treats warnings as errors")
  endif()
  if(NOT commands MATCHES "-O3")
    message(FATAL_ERROR "the plain Release build is not optimised as packagers build it")
  endif()
  file(GLOB command "${BINARY_DIR}/cli/vorn-cli" "${BINARY_DIR}/cli/vorn-cli.exe")
  if(NOT command)
    message(FATAL_ERROR "the plain Release build made no vorn command")
  endif()

  if(APP)
    if(commands MATCHES "VORN_TEST_AUTOMATION")
      message(FATAL_ERROR "a plain Release build compiles the WebDriver hook in")
    endif()
    # The hook lives in the shell library, which every program with a window links: the library
    # must not even name WebKit's automation call. (That the app drops the inspector variables
    # is the inspector_closed test's, on the app as built.)
    file(GLOB shell_library "${BINARY_DIR}/shell/libvorn_shell.a" "${BINARY_DIR}/shell/vorn_shell.lib")
    if(NOT shell_library)
      message(FATAL_ERROR "the plain Release build made no shell library")
    endif()
    file(STRINGS "${shell_library}" hook REGEX "webkit_web_context_set_automation_allowed|automation-started")
    if(hook)
      message(FATAL_ERROR "the plain Release shell carries the WebDriver hook: ${hook}")
    endif()
  endif()

else()
  message(FATAL_ERROR "STEP must be configure, build or check")
endif()
