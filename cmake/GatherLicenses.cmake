# Run as `cmake -DMANIFEST=<file> -DOUTPUT=<file.gz> -P GatherLicenses.cmake`: reads the
# manifest (one line per third-party part: its name, where it comes from and the path of its
# license file, separated by tabs) and writes the license texts to OUTPUT as the one file of a
# gzip-compressed tar archive, the form the core already reads on every platform.
# Parts whose license files are the same byte for byte share one copy of the text.
# With -DFORMAT=debian -DNOTICE=<vorn's own notice>, OUTPUT is instead the Debian package's
# copyright file in the machine-readable form, the same texts as standalone License paragraphs.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${MANIFEST}" lines ENCODING UTF-8)
set(rule "================================================================================")
set(digests)
foreach(line IN LISTS lines)
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 origin)
  list(GET fields 2 path)
  if(EXISTS "${path}")
    file(SHA256 "${path}" digest)
  else()
    message(WARNING "no license file for ${name} at ${path}")
    set(digest "missing-${name}")
  endif()
  if(NOT digest IN_LIST digests)
    list(APPEND digests "${digest}")
    set(file_${digest} "${path}")
    set(heads_${digest})
  endif()
  string(APPEND heads_${digest} "${name}, ${origin}\n")
endforeach()

if(FORMAT STREQUAL "debian")
  # A field's continuation lines start with a space; an empty line of the text is " .".
  function(debian_field_text out body)
    string(REPLACE "\r" "" body "${body}")
    string(REGEX REPLACE "\n+$" "" body "${body}")
    string(REPLACE "\n" "\n " body " ${body}")
    string(REGEX REPLACE "^ [ \t]*\n" " .\n" body "${body}")
    # Two passes: one replacement cannot start where the one before it ended.
    foreach(pass 1 2)
      string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" body "${body}")
    endforeach()
    set(${out} "${body}\n" PARENT_SCOPE)
  endfunction()
  set(names "vorn")
  set(holders " ${NOTICE}\n")
  set(paragraphs "")
  set(index 0)
  foreach(digest IN LISTS digests)
    math(EXPR index "${index} + 1")
    set(short "third-party-${index}")
    string(APPEND names " and ${short}")
    debian_field_text(parts "${heads_${digest}}")
    string(REGEX REPLACE " ([^\n]+)\n" " the authors of \\1\n" owners "${parts}")
    string(APPEND holders "${owners}")
    if(EXISTS "${file_${digest}}")
      file(READ "${file_${digest}}" body)
    else()
      set(body "(Its license file was missing where this copy was built.)")
    endif()
    debian_field_text(folded "${body}")
    string(APPEND paragraphs "\nLicense: ${short}\n${folded}Comment: The license of\n${parts}")
  endforeach()
  file(WRITE "${OUTPUT}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: vorn\n"
    "Comment: vorn and its app include the third-party code named below; each part's\n"
    " license follows its name, as its package gives it.\n\n"
    "Files: *\nCopyright:${holders}License: ${names}\n\nLicense: vorn\n ${NOTICE}\n"
    "${paragraphs}")
  return()
endif()

set(text "vorn and its app include the third-party code below. Each part's license follows its name, as its package gives it.\n")
foreach(digest IN LISTS digests)
  string(APPEND text "\n${rule}\n${heads_${digest}}${rule}\n\n")
  if(EXISTS "${file_${digest}}")
    file(READ "${file_${digest}}" body)
    string(REGEX REPLACE "\n+$" "" body "${body}")
    string(APPEND text "${body}\n")
  else()
    string(APPEND text "(Its license file was missing where this copy was built.)\n")
  endif()
endforeach()

get_filename_component(dir "${OUTPUT}" DIRECTORY)
set(plain "${dir}/licenses.txt")
file(WRITE "${plain}" "${text}")
file(ARCHIVE_CREATE OUTPUT "${OUTPUT}.tmp" PATHS "${plain}" FORMAT gnutar COMPRESSION GZip
     COMPRESSION_LEVEL 9)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
