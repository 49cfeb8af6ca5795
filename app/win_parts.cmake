# The app in the Windows build: the portable sources with their Windows halves (terminals on a
# pseudo console, the relay's stream on WinHTTP, update signatures on libgcrypt), the program
# with its resources, and the WebView2 loader beside it. Included from app/CMakeLists.txt, so
# paths are relative to app/ and vorn_app, made there from the portable sources and the
# Windows halves, only gets its Windows links here.

# The pseudo console is declared from Windows 10 1809 on.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/pty/pty_win.cpp"
  PROPERTIES COMPILE_DEFINITIONS NTDDI_VERSION=0x0A000006)
target_link_libraries(vorn_app PRIVATE winhttp Gcrypt::Gcrypt)

add_executable(vorn-laptop-app WIN32 main_win.cpp)
target_compile_options(vorn-laptop-app PRIVATE ${VORN_WARNINGS})
target_link_options(vorn-laptop-app PRIVATE -mwindows -municode)
target_link_libraries(vorn-laptop-app PRIVATE vorn_app)
install(TARGETS vorn-laptop-app RUNTIME DESTINATION bin)

# The shell loads the runtime's loader by full path from the program's folder, and the About
# tab and the command install find the command there too, as an install places them.
add_custom_command(TARGET vorn-laptop-app POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${WebView2_LOADER_DLL}"
          "$<TARGET_FILE_DIR:vorn-laptop-app>/WebView2Loader.dll"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vorn-cli>"
          "$<TARGET_FILE_DIR:vorn-laptop-app>/vorn-cli.exe"
  VERBATIM)
add_dependencies(vorn-laptop-app vorn-cli)

# The program's resources: the icon group from the app's PNG at every size Explorer and the
# taskbar ask for, the version block and the manifest.
find_program(VORN_CONVERT convert REQUIRED)
set(vorn_ico "${CMAKE_CURRENT_BINARY_DIR}/resources/vorn.ico")
add_custom_command(OUTPUT "${vorn_ico}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/resources"
  # 32-bit images with their alpha channel; the 256 px one is stored as PNG, as Windows reads it.
  COMMAND "${VORN_CONVERT}" "${CMAKE_CURRENT_SOURCE_DIR}/icons/vorn.png" -background none
          -define icon:auto-resize=256,64,48,32,24,16 "${vorn_ico}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/icons/vorn.png"
  COMMENT "Making the program's icon group"
  VERBATIM)
set(VORN_ICON_FILE "${vorn_ico}")
set(VORN_MANIFEST_FILE "${CMAKE_CURRENT_SOURCE_DIR}/resources/vorn.manifest")
string(REPLACE "." "," VORN_VERSION_COMMAS "${PROJECT_VERSION}.0")
configure_file(resources/vorn.rc.in "${CMAKE_CURRENT_BINARY_DIR}/resources/vorn.rc" @ONLY)
set(vorn_res "${CMAKE_CURRENT_BINARY_DIR}/resources/vorn.res.o")
add_custom_command(OUTPUT "${vorn_res}"
  COMMAND "${CMAKE_RC_COMPILER}" --input-format=rc --output-format=coff
          -i "${CMAKE_CURRENT_BINARY_DIR}/resources/vorn.rc" -o "${vorn_res}"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/resources/vorn.rc" "${vorn_ico}" "${VORN_MANIFEST_FILE}"
  COMMENT "Compiling the program's resources"
  VERBATIM)
target_sources(vorn-laptop-app PRIVATE "${vorn_res}")

# The installer of what is built above, made by every build so its tests have it.
include("${CMAKE_SOURCE_DIR}/cmake/WindowsInstaller.cmake")

# The app's tests under wine: the portable ones and the Windows halves' own (_win_test.cpp),
# which start the children and stand-ins of tests/windows. Left out: the tests that drive a
# shell and its pages (the GTK harness and the X display, which this build has neither of),
# the ones whose support runs POSIX programs or serves on POSIX sockets (the HTTP and relay
# stubs, the shell-script stand-ins) and the desktop entries read back with GLib.
if(VORN_BUILD_TESTS)
  vorn_tests(app_tests "${CMAKE_CURRENT_SOURCE_DIR}")
  vorn_tests(pty_tests "${CMAKE_CURRENT_SOURCE_DIR}/pty")
  vorn_tests(gotify_tests "${CMAKE_CURRENT_SOURCE_DIR}/gotify")
  list(APPEND app_tests ${pty_tests} ${gotify_tests})
  list(FILTER app_tests EXCLUDE REGEX
    "/(app_window|command_table|terminal_page|terminal_floods|gotify_commands|listener_notify|account|listener|test_message|launch_plan|sessions|update|desktop_prefs)_test\\.cpp$")
  add_executable(vorn_app_tests ${app_tests})
  target_include_directories(vorn_app_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/windows/app")
  target_compile_options(vorn_app_tests PRIVATE ${VORN_WARNINGS})
  target_link_libraries(vorn_app_tests PRIVATE vorn_app vorn_test_support GTest::gtest_main GTest::gmock
    version crypt32 ws2_32)
  # The terminals' and the command install's tests start app_child, the external terminal's a
  # logging wt, and the copy and PATH steps logging clip and powershell; the resources' test
  # reads the built program; the update's test downloads with a stand-in curl and starts a
  # stand-in installer.
  add_dependencies(vorn_app_tests app_child wt vorn-laptop-app powershell_standin clip_standin
    curl update_installer)
  # The relay's stream is tested against Gotify stand-ins and the update against an update
  # server, Python programs on the Linux side, which a program under wine cannot start: a
  # wrapper each starts them around the run (the update server signs the stand-in installer
  # with key pairs of its own for each run) and tells the tests where they are.
  set(windows_tests "${CMAKE_SOURCE_DIR}/tests/windows")
  set_target_properties(vorn_app_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${windows_tests}/update/with_update_server.py;${CMAKE_BINARY_DIR}/tests/windows/update/bin/update_installer.exe;${windows_tests}/relay/with_gotify_servers.py;${CMAKE_CROSSCOMPILING_EMULATOR}")
  vorn_add_test_program(vorn_app_tests TIMEOUT 150 WINDOWS_TIMEOUT 600)
endif()
