#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the built DLL's headers against the module definition file: module
# name, machine, exactly the listed exports at their ordinals, no forwarders,
# the description text, and only system DLLs imported.
# Usage: check_exports.sh VELDARIN.dll VELDARIN.def [i386|x86-64 [OBJDUMP]]
set -euo pipefail
dll=$1
def=$2
machine=${3:-i386}
objdump=${4:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
fail=0
bad() { echo "FAIL: $*"; fail=1; }

case $machine in
  i386) grep -q 'file format pei-i386' <<<"$dump" || bad "not a PE32 i386 image" ;;
  x86-64) grep -q 'file format pei-x86-64' <<<"$dump" || bad "not a PE32+ x86-64 image" ;;
  *) bad "unknown machine $machine" ;;
esac
grep -Eq '^Name[[:space:]].*VELDARIN\.dll$' <<<"$dump" || bad "export table does not name VELDARIN.dll"

want=$(awk '$2 ~ /^@[0-9]+$/ { sub("@", "", $2); print $2, $1 }' "$def" | sort -n)
# Rows of the name table are "[ i] Name", with i the ordinal less the base.
base=$(awk '/^Ordinal Base/ { print $3 }' <<<"$dump")
got=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
           t && /^[[:space:]]*\[/ { i = $0; sub(/^[[:space:]]*\[ */, "", i); sub(/\].*/, "", i); print i + base, $NF; next }
           t { t = 0 }' <<<"$dump" | sort -n)
if [ "$want" != "$got" ]; then
  bad "exports differ from $def"
  echo "want:"; echo "$want"; echo "got:"; echo "$got"
fi
# Every address-table entry is a named function: no forwarders, no extras.
entries=$(awk '/^Export Address Table -- / { t = 1; next } t && /\+base\[/ { print } t && /^$/ { t = 0 }' <<<"$dump")
grep -q 'Forwarder RVA' <<<"$entries" && bad "forwarded exports present"
[ "$(grep -c 'Export RVA' <<<"$entries")" = "$(wc -l <<<"$want")" ] || bad "address table holds entries the name table does not"

imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | sort -u)
for dep in $imports; do
  case "${dep,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) bad "imports $dep" ;;
  esac
done

strings -a "$dll" | grep -x 'VELDARIN DLL' >/dev/null || bad 'description "VELDARIN DLL" missing'

echo "machine: $(sed -n 's/.*file format //p' <<<"$dump" | head -n1)"
echo "exports:"; echo "$got"
echo "imports: $(echo $imports)"
exit $fail
