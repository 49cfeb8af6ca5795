# The app's parts that have their Windows halves so far, as libraries of their own: the
# built-in terminals on a pseudo console, the terminal form test, the command install and the
# About tab's version line. Included from app/CMakeLists.txt, so paths are relative to app/.
# The whole app links these once its Windows entry and shell are there.
set(vorn_app_win_sources
  about.cpp install_cli.cpp program_file_win.cpp
  pty/external_terminals.cpp pty/pty_win.cpp pty/session_end.cpp pty/session_io.cpp
  pty/sessions.cpp pty/terminal_form.cpp pty/terminal_form_win.cpp)
list(TRANSFORM vorn_app_win_sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
add_library(vorn_app_win_parts STATIC ${vorn_app_win_sources})
target_include_directories(vorn_app_win_parts PUBLIC
  "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/pty")
target_compile_options(vorn_app_win_parts PRIVATE ${VORN_WARNINGS})
# The pseudo console is declared from Windows 10 1809 on.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/pty/pty_win.cpp"
  PROPERTIES COMPILE_DEFINITIONS NTDDI_VERSION=0x0A000006)
target_link_libraries(vorn_app_win_parts PUBLIC vorn_core vorn_shell Threads::Threads)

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
