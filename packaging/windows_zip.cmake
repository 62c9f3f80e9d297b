# veldarin-VERSION-win32.zip: the DLL and the tool, both import libraries,
# the .def, the header and the calling-convention text; under cdecl/ the
# same DLL built for __cdecl hosts, from a second build of this tree.
include(ExternalProject)
set(cdecl_build "${CMAKE_CURRENT_BINARY_DIR}/cdecl-build")
# Only the DLL; under make through $(MAKE), so that it shares the jobs.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(cdecl_build_command "$(MAKE)" veldarin)
else()
  set(cdecl_build_command "${CMAKE_COMMAND}" --build <BINARY_DIR> --target veldarin)
endif()
ExternalProject_Add(veldarin_cdecl
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${cdecl_build}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    -DVELDARIN_CDECL=ON -DVELDARIN_BUILD_TESTS=OFF -DVELDARIN_PACKAGE=OFF
  BUILD_COMMAND ${cdecl_build_command}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${cdecl_build}/bin/VELDARIN.dll" "${cdecl_build}/lib/libveldarin.dll.a")

set(cdecl_lib "${CMAKE_CURRENT_BINARY_DIR}/cdecl-lib/VELDARIN.lib")
veldarin_msvc_import_lib(OFF "${cdecl_lib}")

set(VELDARIN_ZIP "${PROJECT_BINARY_DIR}/veldarin-${PROJECT_VERSION}-win32.zip")
set(zip_root "${CMAKE_CURRENT_BINARY_DIR}/zip")
set(stage "${zip_root}/veldarin-${PROJECT_VERSION}-win32")
set(text "${CMAKE_CURRENT_SOURCE_DIR}/CALLING-CONVENTION.txt")
set(header "${PROJECT_SOURCE_DIR}/include/veldarin.h")
file(MAKE_DIRECTORY "${zip_root}")
add_custom_command(OUTPUT "${VELDARIN_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}" "${VELDARIN_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}/bin" "${stage}/lib" "${stage}/include" "${stage}/cdecl"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:veldarin>" "$<TARGET_FILE:veldarin_tool>" "${stage}/bin"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_LINKER_FILE:veldarin>" "${stdcall_lib}" "${VELDARIN_DEF_FILE}" "${stage}/lib"
  COMMAND "${CMAKE_COMMAND}" -E copy "${header}" "${stage}/include"
  COMMAND "${CMAKE_COMMAND}" -E copy "${text}" "${stage}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${cdecl_build}/bin/VELDARIN.dll" "${cdecl_build}/lib/libveldarin.dll.a" "${cdecl_lib}" "${VELDARIN_DEF_FILE}" "${stage}/cdecl"
  COMMAND zip -q -X -r "${VELDARIN_ZIP}" "veldarin-${PROJECT_VERSION}-win32"
  WORKING_DIRECTORY "${zip_root}"
  DEPENDS veldarin veldarin_tool veldarin_cdecl "${cdecl_build}/bin/VELDARIN.dll"
          "${stdcall_lib}" "${cdecl_lib}" "${text}" "${header}" "${VELDARIN_DEF_FILE}"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS "${VELDARIN_ZIP}")
