#!/usr/bin/env bash
# Installs what is missing, builds both products and runs both suites: the
# native one directly, the Windows one against VELDARIN.dll under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32
