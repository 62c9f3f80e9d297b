# SPDX-License-Identifier: BSD-3-Clause
# The Windows toolchain of one architecture, included by mingw-i686.cmake and
# mingw-x86_64.cmake after they set VELDARIN_MINGW_PREFIX (the target triple,
# and the prefix of its binutils: dlltool, objcopy, objdump, windres).
# clang compiles and lld links, in MinGW mode, against the MinGW-w64 headers
# and CRT of /usr/TRIPLE and the libstdc++ and libgcc of the posix-thread
# GCC of that target; lld is what writes the DLL's PDB.
set(CMAKE_SYSTEM_NAME Windows)
set(triple ${VELDARIN_MINGW_PREFIX})

find_program(VELDARIN_CLANG NAMES clang-14 clang REQUIRED)
find_program(VELDARIN_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER "${VELDARIN_CLANG}")
set(CMAKE_CXX_COMPILER "${VELDARIN_CLANGXX}")
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# The sysroot keeps the host's /usr/include and /usr/lib off every search.
set(CMAKE_SYSROOT /usr/${triple})

# clang does not recognise Debian's GCC folder names (12-posix), so the C++
# runtime is named here. The posix thread model gives the tests and the tool
# std::thread and std::mutex; the library itself uses no thread at all.
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${triple}/*-posix)
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 VELDARIN_MINGW_GCC_DIR)
if(NOT IS_DIRECTORY "${VELDARIN_MINGW_GCC_DIR}/include/c++/${triple}")
  message(FATAL_ERROR "no posix-thread libstdc++ for ${triple} under /usr/lib/gcc/${triple}")
endif()
set(cxx_headers "${VELDARIN_MINGW_GCC_DIR}/include/c++")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${cxx_headers}" "${cxx_headers}/${triple}" "${cxx_headers}/backward")
# Every product links the runtime statically, so none of them needs a DLL
# beside it. No time stamp in the PE headers: the same source gives the same
# bytes. -B takes that GCC's crtbegin.o and crtend.o, which register the
# DWARF unwind tables that its 32-bit libgcc_eh throws through (the
# sysroot's own register nothing, and no exception would be caught). Its
# libgcc_eh and libstdc++ take their locks from winpthreads, which its own
# driver adds to every link; lld takes an archive's members wherever it
# stands on the line.
set(runtime_flags "-B${VELDARIN_MINGW_GCC_DIR} -L${VELDARIN_MINGW_GCC_DIR}")
set(link_flags "-fuse-ld=lld ${runtime_flags} -static -lpthread -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
# A C compiler command for the scripts that build a host from a package,
# linking it as a host's own build would: against the import library.
set(VELDARIN_MINGW_CC
    "${VELDARIN_CLANG} --target=${triple} --sysroot=${CMAKE_SYSROOT} -fuse-ld=lld ${runtime_flags}")

# windres compiles the version resource; clang preprocesses it.
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_RC_FLAGS_INIT
    "--preprocessor=${VELDARIN_CLANG} --preprocessor-arg=--target=${triple} --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")
# The checks read GNU objdump's report of a PE image.
find_program(CMAKE_OBJDUMP ${triple}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
