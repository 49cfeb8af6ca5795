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
  add_dependencies(${target} vorn_webview2_standin)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vorn_webview2_standin>"
            "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()
