# Where BuildPages.cmake lies, for callers in other folders.
set(VORN_SHELL_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# vorn_asset_table(<target> <qualified function> <folder> [DEPENDS <file>...])
# Brotli-compresses every file under <folder> into a generated C++ table and builds it as the
# static library <target>, which defines `const vorn::shell::AssetTable& <function>()`.
# DEPENDS names what makes <folder> when it is built rather than a source folder.
function(vorn_asset_table target function folder)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  set(files)
  if(NOT arg_DEPENDS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND vorn_gen_assets "${out}" "${function}" "${folder}"
    DEPENDS vorn_gen_assets ${files} ${arg_DEPENDS}
    COMMENT "Compressing the assets of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC vorn_shell)
endfunction()

# vorn_built_pages(<stamp variable> <source folder> <built folder> <name> <value> ...)
# Copies the pages into <built folder> with each "{<name>}" replaced by its <value> (settings
# of the build that the pages' texts carry); sets <stamp variable> to the file that marks the
# copy as made, for vorn_asset_table's DEPENDS.
function(vorn_built_pages stamp_var source built)
  set(settings_file "${built}.settings.cmake")
  set(content "set(VORN_PAGE_SETTINGS\n")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "]==]")
      message(FATAL_ERROR "a page setting holds ]==]: ${item}")
    endif()
    string(APPEND content "  [==[${item}]==]\n")
  endforeach()
  string(APPEND content ")\n")
  # Rewritten only when a setting changed, so that a new configure alone rebuilds nothing.
  file(WRITE "${settings_file}.new" "${content}")
  configure_file("${settings_file}.new" "${settings_file}" COPYONLY)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${source}/*")
  set(stamp "${built}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${source}" "-DBUILT=${built}"
            "-DSETTINGS=${settings_file}" -P "${VORN_SHELL_CMAKE_DIR}/BuildPages.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${files} "${settings_file}" "${VORN_SHELL_CMAKE_DIR}/BuildPages.cmake"
    COMMENT "Building the pages of ${source}"
    VERBATIM)
  set(${stamp_var} "${stamp}" PARENT_SCOPE)
endfunction()
