#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: installs what is missing of the native build's packages,
# builds the native library and the veldarin tool, and runs the tool's demo
# on its built-in frame. Pass a folder to write it elsewhere than out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$(pwd)/out/demo}
bash scripts/install-deps.sh native
# A build of its own without the suites and benchmarks, whose configure
# would want GoogleTest, Python, Google Benchmark and OpenCV; build/native
# keeps its cache for scripts/test.sh.
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release \
  -DVELDARIN_BUILD_TESTS=OFF -DVELDARIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target veldarin_tool >/dev/null
build/demo/bin/veldarin demo --out "$out"
echo "open $out/index.html in a browser to see each result with its command"
