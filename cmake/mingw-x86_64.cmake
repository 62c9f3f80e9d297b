# SPDX-License-Identifier: BSD-3-Clause
# Cross build of the 64-bit Windows DLL, the tool and the tests with clang
# and lld over MinGW-w64 x86-64 (mingw-clang.cmake); tests run under 64-bit
# Wine, in a prefix of their own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELDARIN_MINGW_PREFIX x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake")

# Debian's wine64 package puts the 64-bit loader beside the 32-bit one, not
# on PATH; the wine wrapper would take the 32-bit one when both are there.
find_program(VELDARIN_WINE wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELDARIN_WINE}")
