# vorn_asset_table(<target> <qualified function> <folder>)
# Brotli-compresses every file under <folder> into a generated C++ table and builds it as the
# static library <target>, which defines `const vorn::shell::AssetTable& <function>()`.
function(vorn_asset_table target function folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND vorn_gen_assets "${out}" "${function}" "${folder}"
    DEPENDS vorn_gen_assets ${files}
    COMMENT "Compressing the assets of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC vorn_shell)
endfunction()
