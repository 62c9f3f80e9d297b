#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Windows zip again from the same source in another folder, at
# another depth, and checks that the DLLs, their debug files and PDBs, the import
# libraries, the tool and the zip are byte for byte those of this build: no
# path of a build folder and no time of day may reach a product.
# Usage: check_reproducible.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE BUILD_TYPE EPOCH ZIP_NAME
set -euo pipefail
build=$1
src=$2
toolchain=$3
build_type=$4
epoch=$5
zip=$6
other=$(mktemp -d)/another/folder/for/the/same/source
trap 'rm -rf "${other%/another/*}"' EXIT
mkdir -p "$other"

SOURCE_DATE_EPOCH=$epoch cmake -S "$src" -B "$other" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="$build_type" -DVELDARIN_BUILD_TESTS=OFF -DVELDARIN_BUILD_BENCH=OFF \
  >"$other.log" 2>&1 || { tail -n 30 "$other.log"; echo "FAIL: configure in $other"; exit 1; }
cmake --build "$other" --target windows_zip -j 4 >>"$other.log" 2>&1 \
  || { tail -n 30 "$other.log"; echo "FAIL: build in $other"; exit 1; }

products=(bin/VELDARIN.dll bin/VELDARIN.dll.debug bin/VELDARIN.pdb bin/veldarin.exe lib/libveldarin.dll.a
          lib/VELDARIN.lib "$zip")
if [ -d "$build/packaging/cdecl-build" ]; then
  products+=(packaging/cdecl-build/bin/VELDARIN.dll packaging/cdecl-build/bin/VELDARIN.dll.debug
             packaging/cdecl-build/bin/VELDARIN.pdb
             packaging/cdecl-build/lib/libveldarin.dll.a packaging/cdecl-build/lib/VELDARIN.lib)
fi
fail=0
for f in "${products[@]}"; do
  if cmp -s "$build/$f" "$other/$f"; then
    echo "same: $f ($(stat -c %s "$build/$f") bytes, sha256 $(sha256sum "$build/$f" | cut -c1-16))"
  else
    echo "FAIL: $f differs: $(cmp "$build/$f" "$other/$f" 2>&1 | head -n 1)"
    case $f in
      *.a | *.lib) diff <(ar t "$build/$f") <(ar t "$other/$f") | head -n 6 || true ;;
      *.zip) diff <(unzip -Z -T "$build/$f") <(unzip -Z -T "$other/$f") | head -n 6 || true ;;
    esac
    fail=1
  fi
done
exit $fail
