#!/usr/bin/env bash
# Installs what is missing, builds both products and runs both suites: the
# native one directly, the Windows one against VELDARIN.dll under Wine; then
# the sanitizer builds and a bounded run of every fuzz target. Each step
# prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh all
jobs=$(nproc)
step() { echo "== $1 done after $((SECONDS - step_start)) s (total ${SECONDS} s)"; step_start=$SECONDS; }
step_start=0
step "dependencies"
bash scripts/check-install-deps.sh
step "dependency script against made-up package states"

cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
step "native build and suite"

cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32
step "win32 build and suite under Wine"

bash scripts/sanitize.sh
step "AddressSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer suites"

bash scripts/fuzz.sh 30
step "fuzz targets, 30 s each"
