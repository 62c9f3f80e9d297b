#!/usr/bin/env bash
# The main job: installs what is missing, builds the native library and the
# veldarin tool, and runs the tool's demo on its built-in frame. Pass a
# folder to write it elsewhere than out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$(pwd)/out/demo}
bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target veldarin_tool >/dev/null
build/native/bin/veldarin demo --out "$out"
echo "open $out/index.html in a browser to see each result with its command"
