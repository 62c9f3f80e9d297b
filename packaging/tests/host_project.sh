#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the host project in packaging/tests/host with VELDARIN inside it,
# once through add_subdirectory of the source tree and once through
# FetchContent of an archive of it, and checks that its build makes the
# library and the host program only (no test, benchmark or tool), that the
# host runs, and that the tool is built when the host asks for it.
# Usage: host_project.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
src=$(cd "$1" && pwd)
cc=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The source tree as a release archive would hold it: no builds, no history.
tar -C "$src" --exclude=./build --exclude=./out --exclude=./.git -czf "$work/veldarin.tar.gz" .

# The programs a build folder holds, by file name (CMake's own compiler
# probes aside).
programs() {
  find "$1" -name CMakeFiles -prune -o -type f -perm -u+x ! -name '*.so*' -exec sh -c \
    'head -c4 "$1" | grep -q "ELF" && basename "$1"' _ {} \; | sort | tr '\n' ' '
}

for how in add_subdirectory FetchContent; do
  case $how in
    add_subdirectory) source=$src ;;
    FetchContent) source=file://$work/veldarin.tar.gz ;;
  esac
  build=$work/$how
  cmake -S "$src/packaging/tests/host" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DVELDARIN_HOW="$how" -DVELDARIN_SOURCE="$source" >"$work/log" 2>&1 \
    || fail "$how: configure: $(tail -n 30 "$work/log")"
  cmake --build "$build" >"$work/log" 2>&1 || fail "$how: build: $(tail -n 30 "$work/log")"
  built=$(programs "$build")
  [ "$built" = "host " ] || fail "$how: the host's build made the programs [$built], not just host"
  said=$("$build/host") || fail "$how: host: $said"
  [ "$said" = "consumer: ok" ] || fail "$how: host: $said"
  echo "$how: built only the library and host; host: $said"
done

# Asked for, the tool is built, and runs.
build=$work/add_subdirectory
cmake "$build" -DVELDARIN_BUILD_TOOL=ON >"$work/log" 2>&1 || fail "VELDARIN_BUILD_TOOL=ON: $(tail -n 30 "$work/log")"
cmake --build "$build" --target veldarin_tool >"$work/log" 2>&1 \
  || fail "the tool inside the host: $(tail -n 30 "$work/log")"
version=$("$build/veldarin/bin/veldarin" --version) || fail "the tool inside the host: $version"
echo "VELDARIN_BUILD_TOOL=ON: $version"
