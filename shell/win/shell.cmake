# The shell in the Windows build: the WebView2 backend in this folder under the portable rules
# of shell/. Included from shell/CMakeLists.txt (which made vorn_shell and left it when the
# SDK is missing), so paths are relative to shell/.

include("${CMAKE_SOURCE_DIR}/cmake/HostTools.cmake")
set(VORN_GEN_ASSETS "${VORN_GEN_ASSETS}" CACHE INTERNAL "")
set(VORN_GEN_ASSETS_DEPENDS vorn_host_tools "${VORN_GEN_ASSETS}" CACHE INTERNAL "")
include("${CMAKE_CURRENT_SOURCE_DIR}/AssetTable.cmake")

vorn_sources(shell_win_sources "${CMAKE_CURRENT_SOURCE_DIR}/win")
target_sources(vorn_shell PRIVATE ${shell_win_sources})
target_compile_definitions(vorn_shell PRIVATE VORN_UPDATE_TARGET="windows" VORN_UPDATE_BUNDLE="nsis")
target_link_libraries(vorn_shell PUBLIC WebView2::WebView2
  PRIVATE ZLIB::ZLIB ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 version)

if(VORN_BUILD_TESTS)
  vorn_asset_table(vorn_shell_test_assets vorn::test::shell_test_assets
    "${CMAKE_CURRENT_SOURCE_DIR}/testdata/assets")
  vorn_tests(shell_tests "${CMAKE_CURRENT_SOURCE_DIR}")
  vorn_tests(shell_win_tests "${CMAKE_CURRENT_SOURCE_DIR}/win")
  # The tests of the backend run it against the stand-in runtime (tests/support/standin_run).
  add_executable(vorn_shell_tests ${shell_tests} ${shell_win_tests}
    "${CMAKE_SOURCE_DIR}/tests/support/harness_config.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/standin_run.cpp")
  target_include_directories(vorn_shell_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/win"
    "${CMAKE_SOURCE_DIR}/tests/support")
  vorn_webview2_standin_beside(vorn_shell_tests)
  target_compile_options(vorn_shell_tests PRIVATE ${VORN_WARNINGS})
  target_link_libraries(vorn_shell_tests PRIVATE vorn_shell vorn_shell_test_assets
    vorn_test_support GTest::gtest_main GTest::gmock ole32 oleaut32 uuid shell32 shlwapi user32 gdi32)
  # The case that sets the prefix's display to 144 DPI for a moment runs alone, as an entry of
  # its own: every program that starts meanwhile would see that DPI.
  vorn_add_test_program(vorn_shell_tests TIMEOUT 300 WINDOWS_EXCLUDE WinShellDpi.*)
  add_test(NAME vorn_shell_tests_dpi
    COMMAND vorn_shell_tests --gtest_brief=1 --gtest_filter=WinShellDpi.*)
  set_tests_properties(vorn_shell_tests_dpi PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
    ENVIRONMENT "${VORN_WINE_ENV}" FIXTURES_REQUIRED wine_prefix SKIP_RETURN_CODE 77
    SKIP_REGULAR_EXPRESSION "${VORN_SKIPPED_CASES}")
endif()
