# SPDX-License-Identifier: BSD-3-Clause
# Derives every platform's export list from the one module definition file.

# Bytes of arguments each export takes on a 32-bit stack: the @N that
# __stdcall adds to a symbol name.
set(VELDARIN_ARG_BYTES_RlRvsl 8)
set(VELDARIN_ARG_BYTES_ImgClkw 8)
set(VELDARIN_ARG_BYTES_SmthSharp 16)
set(VELDARIN_ARG_BYTES_ImgSub 28)
set(VELDARIN_ARG_BYTES_ImgAdd 28)
set(VELDARIN_ARG_BYTES_ImgMove 28)

# Reads NAME @ORDINAL lines of DEF_FILE into OUT_NAMES and OUT_ORDINALS.
function(veldarin_read_def def_file out_names out_ordinals)
  file(STRINGS "${def_file}" lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)" _ "${line}")
    list(APPEND names "${CMAKE_MATCH_1}")
    list(APPEND ordinals "${CMAKE_MATCH_2}")
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_ordinals} "${ordinals}" PARENT_SCOPE)
endfunction()

# The definition file the DLL is linked with: for __stdcall it names the
# decorated symbols, and the linker's --kill-at exports them undecorated.
function(veldarin_link_def def_file stdcall out_file)
  veldarin_read_def("${def_file}" names ordinals)
  set(text "LIBRARY VELDARIN\nEXPORTS\n")
  foreach(name ordinal IN ZIP_LISTS names ordinals)
    if(stdcall)
      if(NOT DEFINED VELDARIN_ARG_BYTES_${name})
        message(FATAL_ERROR "no argument size known for export ${name}")
      endif()
      string(APPEND text "    ${name}@${VELDARIN_ARG_BYTES_${name}} @${ordinal}\n")
    else()
      string(APPEND text "    ${name} @${ordinal}\n")
    endif()
  endforeach()
  file(WRITE "${out_file}" "${text}")
endfunction()

# A linker version script that opens exactly the exported names.
function(veldarin_version_script def_file out_file)
  veldarin_read_def("${def_file}" names ordinals)
  list(JOIN names ";\n    " joined)
  file(WRITE "${out_file}" "{\n  global:\n    ${joined};\n  local: *;\n};\n")
endfunction()
