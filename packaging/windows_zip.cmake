# SPDX-License-Identifier: BSD-3-Clause
# veldarin-VERSION-win32.zip or veldarin-VERSION-win64.zip: the installed
# tree of this build (DLL, debug file, tool, import libraries, .def, header,
# CMake package, .pc file, Python module) with README.txt, the licence, the
# change log and the filter's description; SHA256SUMS beside it. The 32-bit zip
# holds under cdecl/ the installed tree of a second build of this source,
# for __cdecl hosts. The same source gives the same zip from any folder.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELDARIN_ARCH win64)
else()
  set(VELDARIN_ARCH win32)
endif()

# Entry times in the zip: SOURCE_DATE_EPOCH if the environment sets it, else
# the time of the checked-out commit, else 1980-01-01 (the earliest a zip
# entry can hold).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VELDARIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE VELDARIN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR NOT VELDARIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(VELDARIN_SOURCE_DATE_EPOCH 315532800)
  endif()
endif()

set(zip_deps veldarin veldarin_tool veldarin_msvc_lib)
set(cdecl_build "")
if(VELDARIN_ARCH STREQUAL win32)
  include(ExternalProject)
  set(cdecl_build "${CMAKE_CURRENT_BINARY_DIR}/cdecl-build")
  # The DLL and its import libraries only; under make through $(MAKE), so
  # that it shares the jobs.
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(cdecl_build_command "$(MAKE)" veldarin veldarin_msvc_lib)
  else()
    set(cdecl_build_command "${CMAKE_COMMAND}" --build <BINARY_DIR> --target veldarin veldarin_msvc_lib)
  endif()
  ExternalProject_Add(veldarin_cdecl
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${cdecl_build}"
    CMAKE_ARGS
      "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
      "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
      -DVELDARIN_CDECL=ON -DVELDARIN_BUILD_TESTS=OFF -DVELDARIN_BUILD_BENCH=OFF
    BUILD_COMMAND ${cdecl_build_command}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${cdecl_build}/bin/VELDARIN.dll" "${cdecl_build}/lib/libveldarin.dll.a"
                     "${cdecl_build}/lib/VELDARIN.lib")
  list(APPEND zip_deps veldarin_cdecl)
endif()

set(VELDARIN_ZIP_NAME "veldarin-${PROJECT_VERSION}-${VELDARIN_ARCH}")
set(VELDARIN_ZIP "${PROJECT_BINARY_DIR}/${VELDARIN_ZIP_NAME}.zip")
set(readme "${CMAKE_CURRENT_BINARY_DIR}/README.txt")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/README-${VELDARIN_ARCH}.txt.in" "${readme}" @ONLY)
add_custom_command(OUTPUT "${VELDARIN_ZIP}"
  COMMAND "${CMAKE_COMMAND}"
          "-DBUILD=${PROJECT_BINARY_DIR}" "-DCDECL_BUILD=${cdecl_build}"
          "-DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/zip/${VELDARIN_ZIP_NAME}"
          "-DREADME=${readme}" "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DZIP=${VELDARIN_ZIP}"
          "-DEPOCH=${VELDARIN_SOURCE_DATE_EPOCH}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/make_zip.cmake"
  BYPRODUCTS "${PROJECT_BINARY_DIR}/SHA256SUMS"
  DEPENDS ${zip_deps} "${CMAKE_CURRENT_SOURCE_DIR}/make_zip.cmake" "${readme}"
          "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          "${PROJECT_SOURCE_DIR}/docs/filter.md" "${PROJECT_SOURCE_DIR}/examples/windows_host.c"
          "${PROJECT_SOURCE_DIR}/include/veldarin.h" "${PROJECT_SOURCE_DIR}/python/veldarin/__init__.py"
          "${VELDARIN_DEF_FILE}"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS "${VELDARIN_ZIP}")
