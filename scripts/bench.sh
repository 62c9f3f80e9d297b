#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds both products and prints the benchmark tables: the native program
# (every variant, OpenCV, threads), then the DLL timed under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The presets configure the suites too, hence the tests profile.
bash scripts/install-deps.sh native tests bench windows
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target veldarin_bench
build/native/bench/veldarin_bench "$@"
# The Python package on a 1024-frame stack: threads, and against numpy's copy.
cmake --build --preset native -j "$(nproc)" --target veldarin_python
PYTHONPATH=build/native/python /usr/bin/python3 bench/python_bench.py --threads 8
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target veldarin_wine_timing
# The tests' prefix, which is 32-bit: without WINEARCH Wine would make it
# 64-bit on first use and the win32 tests could no longer start it.
WINEPREFIX="$PWD/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all wine build/win32/bin/veldarin_wine_timing.exe
# The DLL held at AVX2, against the widest level above where the processor
# has AVX-512.
VELDARIN_ISA=avx2 WINEPREFIX="$PWD/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all wine build/win32/bin/veldarin_wine_timing.exe
# The same export rows and the DLL once more with the exports held at SSE2.
VELDARIN_ISA=sse2 build/native/bench/veldarin_bench --benchmark_filter='^(memcpy|export .*|in place .*|threads .*/threads:1)$' "$@"
VELDARIN_ISA=sse2 WINEPREFIX="$PWD/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all wine build/win32/bin/veldarin_wine_timing.exe
