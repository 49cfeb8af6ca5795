# What the Windows build links in place of the Linux build's packages. Debian ships no mingw
# builds of OpenSSL or libarchive: SHA-256 and the CA check use the system's own BCrypt and
# crypt32, and the Mutagen download is read with Debian's mingw zlib and our tar reader.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Update signatures are checked with Debian's static mingw libgcrypt (Ed25519, BLAKE2b), in
# place of the Linux build's libsodium.
find_library(VORN_GCRYPT_LIBRARY NAMES libgcrypt.a)
find_library(VORN_GPG_ERROR_LIBRARY NAMES libgpg-error.a)
if(NOT VORN_GCRYPT_LIBRARY OR NOT VORN_GPG_ERROR_LIBRARY)
  message(FATAL_ERROR "the mingw libgcrypt is missing (libgcrypt-mingw-w64-dev): run scripts/install-deps")
endif()
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
target_link_libraries(Gcrypt::Gcrypt INTERFACE "${VORN_GCRYPT_LIBRARY}" "${VORN_GPG_ERROR_LIBRARY}"
  ws2_32 advapi32)

# Header-only libraries come from the Linux packages. Their folders are linked in one by one,
# since putting /usr/include itself on the path would mix glibc's headers into the build.
set(vorn_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${vorn_host_headers}")
foreach(dir nlohmann CLI)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${vorn_host_headers}/${dir}" SYMBOLIC)
endforeach()
add_library(vorn_host_headers INTERFACE)
target_include_directories(vorn_host_headers SYSTEM INTERFACE "${vorn_host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS vorn_host_headers)

# The web view SDK of the Windows app, restored from NuGet by scripts/install-deps where dotnet
# is installed; without it the rest of the Windows build goes on.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
find_package(WebView2)

if(VORN_BUILD_TESTS)
  enable_testing()
  # Windows test programs in any folder may carry the stand-in WebView2 runtime.
  include("${CMAKE_SOURCE_DIR}/tests/windows/webview2_standin/StandIn.cmake")
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  # Every program with GoogleTest's main says when cases were skipped and none failed, which is
  # what marks its entry below as skipped. GoogleTest's own "[  SKIPPED ]" line would match
  # beside a failure too, and ctest takes a matching skip pattern over any exit status.
  target_sources(gtest_main INTERFACE "${CMAKE_SOURCE_DIR}/tests/windows/skipped_cases.cpp")
  set(VORN_SKIPPED_CASES "vorn-tests: [0-9]+ skipped, none failed")

  # Every test program runs under wine in one prefix that the first test makes and the
  # last one removes: a prefix takes half a minute to make, a program a fraction of a second.
  set(VORN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/windows/wine-run")
  set(VORN_WINE_ENV "WINEPREFIX=${VORN_WINE_PREFIX};VORN_SOURCE_DIR=Z:${CMAKE_SOURCE_DIR};VORN_BUILD_DIR=Z:${CMAKE_BINARY_DIR}")
  add_test(NAME wine_prefix_setup COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}" --boot
    "$<TARGET_FILE:browser>" "$<TARGET_FILE:keep_wine_up>")
  add_test(NAME wine_prefix_cleanup COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}" --shutdown)
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180
    ENVIRONMENT "${VORN_WINE_ENV}" SKIP_RETURN_CODE 77)
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60
    ENVIRONMENT "${VORN_WINE_ENV}" SKIP_RETURN_CODE 77)
endif()
