# Where BuildPages.cmake lies, for callers in other folders.
set(VORN_SHELL_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# vorn_asset_table(<target> <qualified function> <folder> [DEPENDS <file>...])
# Compresses every file under <folder> into a generated C++ table (brotli; zlib streams in the
# Windows build, whose shell has no brotli decoder) and builds it as the static library
# <target>, which defines `const vorn::shell::AssetTable& <function>()`.
# DEPENDS names what makes <folder> when it is built rather than a source folder.
function(vorn_asset_table target function folder)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  set(files)
  if(NOT arg_DEPENDS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(codec)
  if(WIN32)
    set(codec --deflate)
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${VORN_GEN_ASSETS} ${codec} "${out}" "${function}" "${folder}"
    DEPENDS ${VORN_GEN_ASSETS_DEPENDS} ${files} ${arg_DEPENDS}
    COMMENT "Compressing the assets of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC vorn_shell)
endfunction()

# vorn_built_pages(<stamp variable> <source folder> <built folder> <name> <value> ...
#                  [JOIN <key> <part> ...] [VENDOR <key> <file> ...])
# Copies the pages into <built folder> with each "{<name>}" replaced by its <value> (settings
# of the build that the pages' texts carry), and each VENDOR file (a package's file) unchanged
# to <built folder>/<key>; sets <stamp variable> to the file that marks the copy as made, for
# vorn_asset_table's DEPENDS. JOIN makes the one page file <key> of the source files <part>...
# (paths in <source folder>), in that order, one blank line between them; the parts themselves
# are not copied.
function(vorn_built_pages stamp_var source built)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "JOIN;VENDOR")
  set(vendor_commands)
  set(vendor_files)
  while(arg_VENDOR)
    list(POP_FRONT arg_VENDOR key file)
    list(APPEND vendor_commands COMMAND "${CMAKE_COMMAND}" -E copy "${file}" "${built}/${key}")
    list(APPEND vendor_files "${file}")
  endwhile()
  set(settings_file "${built}.settings.cmake")
  set(content "set(VORN_PAGE_SETTINGS\n")
  foreach(item IN LISTS arg_UNPARSED_ARGUMENTS)
    if(item MATCHES "]==]")
      message(FATAL_ERROR "a page setting holds ]==]: ${item}")
    endif()
    string(APPEND content "  [==[${item}]==]\n")
  endforeach()
  string(APPEND content ")\nset(VORN_PAGE_JOIN\n")
  foreach(item IN LISTS arg_JOIN)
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
    ${vendor_commands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${files} ${vendor_files} "${settings_file}" "${VORN_SHELL_CMAKE_DIR}/BuildPages.cmake"
    COMMENT "Building the pages of ${source}"
    VERBATIM)
  set(${stamp_var} "${stamp}" PARENT_SCOPE)
endfunction()
