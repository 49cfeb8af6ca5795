# The WebView2 SDK as scripts/install-deps restores it from NuGet: the package pinned in
# cmake/webview2/webview2.csproj, unpacked under .deps/nuget/ (WebView2_ROOT picks another
# unpacked package folder).
#
# Gives WebView2_FOUND, WebView2_VERSION, WebView2_INCLUDE_DIR, WebView2_LOADER_DLL (x64),
# WebView2_IMPORT_LIBRARY and WebView2_OPTIONS_HEADER (WebView2EnvironmentOptions.h) where the
# package ships them, and the target WebView2::WebView2. That target is what mingw-w64 needs to
# compile and link against WebView2.h: the SDK as a system folder (its MSVC pragmas would fail
# -Werror), the EventToken.h its include spells, and the interface ids generated from the
# header. Code includes <webview2_sdk.h>. The loader is loaded by its full path at run time, so
# nothing links the import library.

set(_webview2_project "${CMAKE_CURRENT_LIST_DIR}/webview2/webview2.csproj")
file(STRINGS "${_webview2_project}" _webview2_reference REGEX "Include=\"Microsoft.Web.WebView2\"")
if(NOT _webview2_reference MATCHES "Version=\"\\[([0-9.]+)\\]\"")
  message(FATAL_ERROR "${_webview2_project} pins no version of Microsoft.Web.WebView2")
endif()
set(_webview2_pinned "${CMAKE_MATCH_1}")
if(NOT WebView2_ROOT)
  get_filename_component(_webview2_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(WebView2_ROOT "${_webview2_repo}/.deps/nuget/microsoft.web.webview2/${_webview2_pinned}")
endif()

# A new pin makes a new configure, which forgets what it found in the old version's folder.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_webview2_project}")
foreach(_webview2_var INCLUDE_DIR LOADER_DLL IMPORT_LIBRARY OPTIONS_HEADER)
  string(FIND "${WebView2_${_webview2_var}}" "${WebView2_ROOT}/" _webview2_at)
  if(NOT _webview2_at EQUAL 0)
    unset(WebView2_${_webview2_var} CACHE)
  endif()
endforeach()

# The cross toolchain looks only under the mingw root; the SDK lies outside it.
find_path(WebView2_INCLUDE_DIR WebView2.h
  PATHS "${WebView2_ROOT}/build/native/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(WebView2_LOADER_DLL WebView2Loader.dll
  PATHS "${WebView2_ROOT}/build/native/x64" "${WebView2_ROOT}/runtimes/win-x64/native"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(WebView2_IMPORT_LIBRARY WebView2Loader.dll.lib
  PATHS "${WebView2_ROOT}/build/native/x64" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(WebView2_OPTIONS_HEADER WebView2EnvironmentOptions.h
  PATHS "${WebView2_ROOT}/build/native/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
# The package folder is named by its version; the header does not carry it.
if(WebView2_INCLUDE_DIR)
  get_filename_component(WebView2_VERSION "${WebView2_ROOT}" NAME)
endif()
mark_as_advanced(WebView2_INCLUDE_DIR WebView2_LOADER_DLL WebView2_IMPORT_LIBRARY
  WebView2_OPTIONS_HEADER)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WebView2
  REQUIRED_VARS WebView2_INCLUDE_DIR WebView2_LOADER_DLL
  VERSION_VAR WebView2_VERSION
  REASON_FAILURE_MESSAGE
    "scripts/install-deps restores it with dotnet into ${WebView2_ROOT}, and the Windows app is left out without it")

if(WebView2_FOUND AND NOT TARGET WebView2::WebView2)
  include("${CMAKE_CURRENT_LIST_DIR}/webview2/GenerateIds.cmake")
  set(_webview2_generated "${CMAKE_BINARY_DIR}/webview2")
  file(MAKE_DIRECTORY "${_webview2_generated}")
  webview2_generate_ids("${WebView2_INCLUDE_DIR}/WebView2.h" "${_webview2_generated}")
  # Another restored version, or a newer generator, makes a new configure.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${WebView2_INCLUDE_DIR}/WebView2.h" "${CMAKE_CURRENT_LIST_DIR}/webview2/GenerateIds.cmake")

  add_library(vorn_webview2 STATIC "${_webview2_generated}/webview2_iids.cpp")
  target_include_directories(vorn_webview2 SYSTEM PUBLIC
    "${WebView2_INCLUDE_DIR}" "${CMAKE_CURRENT_LIST_DIR}/webview2/shim" "${_webview2_generated}")
  add_library(WebView2::WebView2 ALIAS vorn_webview2)
endif()
