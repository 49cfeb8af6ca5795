# vorn_asset_table(<target> <qualified function> <folder> [EXTRA <key> <file>]...)
# Brotli-compresses every file under <folder>, and each EXTRA file under its key, into a
# generated C++ table and builds it as the static library <target>, which defines
# `const vorn::shell::AssetTable& <function>()`.
function(vorn_asset_table target function folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "EXTRA")
  set(extra_args)
  set(extra_files)
  list(LENGTH arg_EXTRA n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET arg_EXTRA ${i} key)
      list(GET arg_EXTRA ${j} path)
      list(APPEND extra_args "${key}=${path}")
      list(APPEND extra_files "${path}")
    endforeach()
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND vorn_gen_assets "${out}" "${function}" "${folder}" ${extra_args}
    DEPENDS vorn_gen_assets ${files} ${extra_files}
    COMMENT "Compressing the assets of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC vorn_shell)
endfunction()
