# The app's pieces in the Windows build that need no shell, each a library with tests of its
# own until the app itself is built for Windows and links them. Included from
# app/CMakeLists.txt, so paths are relative to app/.

# The Gotify relay's stream on WinHTTP and its test message, and the update signature check on
# libgcrypt.
add_library(vorn_app_relay_win STATIC
  gotify/stream_address.cpp gotify/stream_connection.cpp gotify/stream_connection_win.cpp
  gotify/test_message.cpp minisign.cpp minisign_crypto_win.cpp)
# shell/ for json.h alone, the bridge's JSON type that the relay's settings are read into.
target_include_directories(vorn_app_relay_win PUBLIC
  "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/gotify" "${CMAKE_SOURCE_DIR}/shell")
target_compile_options(vorn_app_relay_win PRIVATE ${VORN_WARNINGS})
target_link_libraries(vorn_app_relay_win PUBLIC vorn_core PRIVATE winhttp Gcrypt::Gcrypt)
