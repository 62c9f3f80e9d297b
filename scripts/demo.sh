#!/usr/bin/env bash
# Builds both products and says where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" >/dev/null
echo "Linux:   $(pwd)/build/native/lib/libveldarin.so, $(pwd)/build/native/lib/libveldarin.a"
echo "Windows: $(pwd)/build/win32/bin/VELDARIN.dll, $(pwd)/build/win32/lib/libveldarin.dll.a, $(pwd)/build/win32/lib/VELDARIN.def"
