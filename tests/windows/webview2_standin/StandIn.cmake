# vorn_webview2_standin_beside(<target>): the stand-in WebView2 runtime (webview2_standin/)
# copied beside a Windows test program as WebView2Loader.dll, where the shell loads it by full
# path, and standin_control.h on the program's include path. Included before any folder that
# defines test programs, so that shell/ and app/ can call it; the stand-in exists only where
# the WebView2 SDK was found, so callers check WebView2_FOUND first.
set(VORN_WEBVIEW2_STANDIN_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(vorn_webview2_standin_beside target)
  if(NOT WebView2_FOUND)
    message(FATAL_ERROR "vorn_webview2_standin_beside(${target}): the WebView2 SDK is missing; check WebView2_FOUND first")
  endif()
  target_include_directories(${target} PRIVATE "${VORN_WEBVIEW2_STANDIN_DIR}")
  # A step of every build rather than the program's POST_BUILD: a rebuilt stand-in must reach
  # the programs that did not change themselves.
  add_custom_target(${target}_webview2_standin
    COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:${target}>"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vorn_webview2_standin>"
            "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
  add_dependencies(${target}_webview2_standin vorn_webview2_standin)
  add_dependencies(${target} ${target}_webview2_standin)
endfunction()
