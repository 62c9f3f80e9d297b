# SPDX-License-Identifier: BSD-3-Clause
# Cross build of the 32-bit Windows DLL, the tool and the tests with
# MinGW-w64; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix thread model gives the tests and the tool std::thread and
# std::mutex. Every product links the runtime statically, so none of them
# needs a DLL beside it; the library itself uses no thread at all.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# No time stamp in the PE headers: the same source gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# binutils of this target: dlltool, objcopy, objdump.
set(VELDARIN_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(VELDARIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELDARIN_WINE}")
