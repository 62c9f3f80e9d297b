# SPDX-License-Identifier: BSD-3-Clause
# VELDARIN.lib, the import library of MSVC hosts, by llvm-dlltool from the
# same definitions the DLL is linked with.
find_program(VELDARIN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELDARIN_LIB_MACHINE i386:x86-64)
else()
  set(VELDARIN_LIB_MACHINE i386)
endif()

# Writes OUT_LIB for a DLL whose exports are __stdcall (STDCALL ON: hosts
# reference Name@N, and -k maps that onto the undecorated export) or
# undecorated (__cdecl, and every x86-64 export).
function(veldarin_msvc_import_lib stdcall out_lib)
  get_filename_component(dir "${out_lib}" DIRECTORY)
  set(def "${dir}/VELDARIN.msvc.def")
  veldarin_link_def("${VELDARIN_DEF_FILE}" ${stdcall} "${def}")
  set(kill_at "")
  if(stdcall)
    set(kill_at -k)
  endif()
  add_custom_command(OUTPUT "${out_lib}"
    COMMAND "${VELDARIN_LLVM_DLLTOOL}" -m ${VELDARIN_LIB_MACHINE} ${kill_at} -d "${def}"
            -D VELDARIN.dll -l "${out_lib}"
    DEPENDS "${def}" VERBATIM)
endfunction()

set(stdcall_lib "${PROJECT_BINARY_DIR}/lib/VELDARIN.lib")
if(VELDARIN_CDECL OR CMAKE_SIZEOF_VOID_P EQUAL 8)
  veldarin_msvc_import_lib(OFF "${stdcall_lib}")
else()
  veldarin_msvc_import_lib(ON "${stdcall_lib}")
endif()
add_custom_target(veldarin_msvc_lib ALL DEPENDS "${stdcall_lib}")
install(FILES "${stdcall_lib}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
