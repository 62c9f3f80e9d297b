#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the MSVC import library: for every export of the .def, the symbols
# an MSVC host references (_Name@N and __imp__Name@N for __stdcall, _Name and
# __imp__Name for __cdecl), each importing the undecorated Name from
# VELDARIN.dll, and no other symbols. x86-64 symbols carry no decoration at
# all: Name and __imp_Name, imported under that very name.
# Usage: check_msvc_lib.sh VELDARIN.lib VELDARIN.def stdcall|cdecl|x64
set -euo pipefail
lib=$1
def=$2
convention=$3
nm=$(command -v llvm-nm || command -v llvm-nm-14)
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)
here=$(cd "$(dirname "$0")/../.." && pwd)
fail=0

# The functions (T) it defines; the import descriptors are the tool's own.
symbols=$("$nm" "$lib" | awk 'NF >= 2 && $(NF-1) == "T" { print $NF }' | sort)
echo "llvm-nm $lib:"
"$nm" "$lib" | sed 's/^/  /'

want=$(awk '$2 ~ /^@[0-9]+$/ { print $1 }' "$def" | while read -r name; do
  if [ "$convention" = stdcall ]; then
    bytes=$(sed -n "s/^set(VELDARIN_ARG_BYTES_$name \([0-9]*\))$/\1/p" "$here/cmake/exports.cmake")
    [ -n "$bytes" ] || { echo "no argument size for $name" >&2; exit 1; }
    echo "_$name@$bytes"
    echo "__imp__$name@$bytes"
  elif [ "$convention" = x64 ]; then
    echo "$name"
    echo "__imp_$name"
  else
    echo "_$name"
    echo "__imp__$name"
  fi
done | sort)
if [ "$symbols" != "$want" ]; then
  echo "FAIL: symbols differ"
  diff <(echo "$want") <(echo "$symbols") || true
  fail=1
fi

# Each short import member names the DLL and imports the bare name.
members=$("$readobj" "$lib" 2>/dev/null)
for name in $(awk '$2 ~ /^@[0-9]+$/ { print $1 }' "$def"); do
  grep -q "Export name: $name\$\|Symbol: __imp__\?$name\(@[0-9]*\)\?\$" <<<"$members" || { echo "FAIL: no import of $name"; fail=1; }
done
case $convention in
  stdcall) grep -q 'Name type: undecorate' <<<"$members" || { echo "FAIL: names are not undecorated on import"; fail=1; } ;;
  x64)
    grep -q 'Format: COFF-x86-64' <<<"$members" || { echo "FAIL: not an x86-64 library"; fail=1; }
    if grep 'Name type:' <<<"$members" | grep -qv 'Name type: name$'; then
      echo "FAIL: x86-64 imports must use the symbol name as it is"; fail=1
    fi ;;
esac
exit $fail
