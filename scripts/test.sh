#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds both products and runs both suites: the
# native one at every instruction-set level of the exports, the Windows one
# against VELDARIN.dll under Wine (unit and loader tests again at SSE2), the
# 64-bit Windows one under 64-bit Wine; the Debian packages, checked and
# installed into a clean Debian root; then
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

# VELDARIN_ISA lowers the level the exports use, never raises it; the runs
# that name no level get the processor's widest. Which table a setting gives
# is the library's own answer, printed by its Dispatch test.
unset VELDARIN_ISA
level() { if [ -n "$1" ]; then echo "VELDARIN_ISA=$1"; else echo "default level"; fi; }
# Runs ctest with VELDARIN_ISA=$1, or without it when $1 is empty.
ctest_at() {
  local isa=$1
  shift
  echo "-- ctest $*: exports at $(level "$isa")"
  if [ -n "$isa" ]; then
    VELDARIN_ISA=$isa ctest "$@"
  else
    ctest "$@"
  fi
}
# The table the native exports run under VELDARIN_ISA=$1.
native_table() {
  VELDARIN_ISA=$1 build/native/tests/veldarin_tests \
    --gtest_filter=Dispatch.ExportsRunTheLevelThatTheSettingAsksFor | grep '^exports run'
}

cmake --preset native
cmake --build --preset native -j "$jobs"
step "native build"
# A level that the processor lacks would only repeat a lower one: it is
# left out with one line. Whether the processor has it is the library's
# own answer too: the exports run that level's table when asked for it.
for isa in "" c sse2 avx2 avx512; do
  table=$(native_table "$isa")
  echo "$table"
  if [ -n "$isa" ] && ! grep -qi "the ${isa} table" <<<"$table"; then
    echo "-- native suite at $(level "$isa") not run: this processor lacks it"
    continue
  fi
  ctest_at "$isa" --preset native -j "$jobs"
  step "native suite at $(level "$isa")"
done

bash scripts/debian.sh
bash packaging/tests/check_debs.sh build/debian .
step "Debian packages, their contents and lintian"
bash packaging/tests/debian_root.sh build/debian .
step "Debian packages installed, used and purged in a clean debootstrap root"

cmake --preset win32
cmake --build --preset win32 -j "$jobs"
step "win32 build"
ctest_at "" --preset win32
step "win32 suite under Wine at $(level "")"
ctest_at sse2 --preset win32 -R '^(unit|loader)$' --no-tests=error
step "win32 unit and loader tests under Wine at $(level sse2)"

cmake --preset win64
cmake --build --preset win64 -j "$jobs"
step "win64 build"
ctest_at "" --preset win64
step "win64 suite under 64-bit Wine at $(level "")"

bash scripts/sanitize.sh
step "AddressSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer suites"

bash scripts/fuzz.sh 30
step "fuzz targets, 30 s each"
