# What mingw-w64 lacks to use the interfaces of a WebView2.h written for MSVC, read from that
# header so the ids always match the pinned SDK (they change between SDK versions):
#   webview2_sdk.h     includes WebView2.h and declares each interface's id for mingw's
#                      template form of __uuidof (MSVC reads it from MIDL_INTERFACE)
#   webview2_iids.cpp  defines IID_<interface> for each interface the header only declares:
#                      older SDKs leave them to an import library of GUIDs that mingw cannot
#                      use, newer ones define them in the header, where a second definition
#                      would break the link
# Included, it gives webview2_generate_ids(); run with -P, it reads HEADER and writes OUTPUT_DIR.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(webview2_generate_ids header output_dir)
  string(REPEAT "[0-9a-fA-F]" 4 hex4)
  set(uuid_re "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
  set(name_re "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*:[ \t]*public[ \t]")
  set(declared_re "EXTERN_C[ \t]+const[ \t]+IID[ \t]+IID_([A-Za-z0-9_]+)[^A-Za-z0-9_=]*$")
  set(defined_re "EXTERN_C[ \t]+__declspec\\(selectany\\)[ \t]+const[ \t]+IID[ \t]+IID_([A-Za-z0-9_]+)[ \t]*=")

  # Lines keep their order, so an interface's name is the first class line after its uuid.
  file(STRINGS "${header}" lines
    REGEX "MIDL_INTERFACE\\(\"|${name_re}|EXTERN_C[ \t]+(__declspec\\(selectany\\)[ \t]+)?const[ \t]+IID[ \t]+IID_")
  set(pending "")
  set(names "")
  set(declared "")
  set(defined "")
  foreach(line IN LISTS lines)
    if(line MATCHES "MIDL_INTERFACE\\(\"([^\"]*)\"\\)")
      set(pending "${CMAKE_MATCH_1}")
      if(NOT pending MATCHES "${uuid_re}")
        message(FATAL_ERROR "${header}: MIDL_INTERFACE(\"${pending}\") is not a uuid")
      endif()
    elseif(line MATCHES "${name_re}" AND NOT pending STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
      list(APPEND names "${name}")
      set(uuid_${name} "${pending}")
      set(pending "")
    elseif(line MATCHES "${defined_re}")
      list(APPEND defined "${CMAKE_MATCH_1}")
    elseif(line MATCHES "${declared_re}")
      list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(names STREQUAL "")
    message(FATAL_ERROR "${header} declares no interface: is it WebView2.h?")
  endif()

  set(uuids "// Generated from ${header} by cmake/webview2/GenerateIds.cmake.\n#pragma once\n\n")
  string(APPEND uuids "#include <WebView2.h>\n\n")
  set(iids "// Generated from ${header} by cmake/webview2/GenerateIds.cmake.\n")
  string(APPEND iids "#include <WebView2.h>\n\n")
  set(count 0)
  foreach(name IN LISTS names)
    # "76eceacb-0462-4d94-ac83-423a6793775e": a 32-bit and two 16-bit numbers, then 8 bytes.
    string(REPLACE "-" "" digits "${uuid_${name}}")
    string(SUBSTRING "${digits}" 0 8 l)
    string(SUBSTRING "${digits}" 8 4 w1)
    string(SUBSTRING "${digits}" 12 4 w2)
    set(values "0x${l}, 0x${w1}, 0x${w2}")
    set(bytes "")
    foreach(at RANGE 16 30 2)
      string(SUBSTRING "${digits}" ${at} 2 byte)
      list(APPEND bytes "0x${byte}")
    endforeach()
    list(JOIN bytes ", " bytes)
    string(APPEND uuids "__CRT_UUID_DECL(${name}, ${values}, ${bytes})\n")
    if(name IN_LIST declared AND NOT name IN_LIST defined)
      string(APPEND iids "EXTERN_C const IID IID_${name} = {${values}, {${bytes}}};\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    string(APPEND iids "// The header defines every interface's IID itself.\n")
  endif()

  # Written only when changed, so a configure does not rebuild everything that includes them.
  foreach(file webview2_sdk.h webview2_iids.cpp)
    if(file STREQUAL webview2_sdk.h)
      set(content "${uuids}")
    else()
      set(content "${iids}")
    endif()
    file(WRITE "${output_dir}/${file}.new" "${content}")
    file(COPY_FILE "${output_dir}/${file}.new" "${output_dir}/${file}" ONLY_IF_DIFFERENT)
    file(REMOVE "${output_dir}/${file}.new")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  webview2_generate_ids("${HEADER}" "${OUTPUT_DIR}")
endif()
