# SPDX-License-Identifier: BSD-3-Clause
# Cross build of the 64-bit Windows DLL, the tool and the tests with
# MinGW-w64; tests run under 64-bit Wine, in a prefix of their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# As for 32-bit: the posix thread model for the tests' and the tool's
# std::thread, and the runtime linked statically into every product.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# No time stamp in the PE headers: the same source gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# binutils of this target: dlltool, objcopy, objdump.
set(VELDARIN_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian's wine64 package puts the 64-bit loader beside the 32-bit one, not
# on PATH; the wine wrapper would take the 32-bit one when both are there.
find_program(VELDARIN_WINE wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELDARIN_WINE}")
