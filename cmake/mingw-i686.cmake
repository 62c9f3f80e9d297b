# SPDX-License-Identifier: BSD-3-Clause
# Cross build of the 32-bit Windows DLL, the tool and the tests with clang
# and lld over MinGW-w64 (mingw-clang.cmake); tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELDARIN_MINGW_PREFIX i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake")

find_program(VELDARIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELDARIN_WINE}")
