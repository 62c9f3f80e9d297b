#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks of a built Windows image that no loader test sees.
#   check_pe.sh stripped OBJDUMP OBJCOPY IMAGE [DEBUG_FILE]
#     IMAGE has no symbol table and no .debug_* section; with DEBUG_FILE, a
#     .gnu_debuglink names that file's base name with its CRC-32, GDB finds
#     a source line of every export through it, and the file holds the
#     debug sections, which name the functions (RlRvsl among them).
#   check_pe.sh flags OBJDUMP i386|x86-64 IMAGE
#     DYNAMIC_BASE and NX_COMPAT set; for i386 NO_SEH too, which is true only
#     if no code installs a handler (writes %fs:0, the head of the x86
#     handler chain) and there is no SafeSEH table; for x86-64, whose
#     exceptions unwind from tables, HIGH_ENTROPY_VA.
set -euo pipefail
fail=0
bad() { echo "FAIL: $*"; fail=1; }

case $1 in
stripped)
  objdump=$2 objcopy=$3 image=$4 debug=${5:-}
  headers=$("$objdump" -h "$image")
  grep -q 'symbols stripped' <<<"$("$objdump" -p "$image")" || bad "$image has a symbol table"
  grep -q '^\[ *[0-9]*\]' <<<"$("$objdump" -t "$image" 2>/dev/null || true)" && bad "$image lists symbols"
  grep -Eq '^ *[0-9]+ \.debug_' <<<"$headers" && bad "$image has .debug_* sections"
  echo "$(basename "$image"): $(stat -c %s "$image") bytes, sections: $(awk '/^ *[0-9]+ \./ { printf "%s ", $2 }' <<<"$headers")"
  if [ -n "$debug" ]; then
    command -v gdb >/dev/null || { echo "FAIL: no gdb"; exit 1; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$image" "$work/image"
    "$objcopy" --dump-section .gnu_debuglink="$work/link" "$work/image" || bad "$image has no .gnu_debuglink"
    if [ -f "$work/link" ]; then
      # The section: the file name, NUL-padded to 4 bytes, then the CRC-32
      # of the debug file, little-endian.
      python3 - "$work/link" "$debug" <<'PY' || fail=1
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
(crc,) = struct.unpack_from("<I", link, len(link) - 4)
data = open(sys.argv[2], "rb").read()
print(f"debuglink: {name}, CRC {crc:08x}; {os.path.basename(sys.argv[2])}: {len(data)} bytes, CRC {zlib.crc32(data):08x}")
ok = name == os.path.basename(sys.argv[2]) and crc == zlib.crc32(data)
if not ok:
    print("FAIL: the debuglink does not name the debug file with its CRC")
sys.exit(0 if ok else 1)
PY
    fi
    # A debugger given the stripped image alone finds the file beside it: GDB
    # maps every export to a line of the source, named relative to the tree.
    mkdir "$work/beside"
    cp "$image" "$debug" "$work/beside/"
    for name in $(awk '$2 ~ /^@[0-9]+$/ { print $1 }' "$(dirname "$0")/../src/module/VELDARIN.def"); do
      line=$(gdb -batch -nx -ex "info line $name" "$work/beside/$(basename "$image")" 2>&1 || true)
      grep -Eq '^Line [0-9]+ of "src/[^"]+\.cpp"' <<<"$line" || bad "gdb finds no source line of $name: $line"
    done
    echo "gdb: $(gdb -batch -nx -ex 'info line RlRvsl' "$work/beside/$(basename "$image")" 2>&1 | cut -c1-60)"
    grep -Eq '^ *[0-9]+ \.debug_info' <<<"$("$objdump" -h "$debug")" || bad "$debug has no .debug_info"
    # The linker writes no COFF symbol table beside a PDB; the functions are
    # named in the DWARF, where GDB looks them up.
    names=$("$objdump" --dwarf=info "$debug" | awk '/DW_AT_name/ { print $NF }')
    grep -qx RlRvsl <<<"$names" || bad "$debug does not name RlRvsl in its debug information"
    echo "$(basename "$debug"): $(wc -l <<<"$names") names in .debug_info"
  fi
  ;;
flags)
  objdump=$2 machine=$3 image=$4
  dump=$("$objdump" -p "$image")
  flags=$(awk '/^DllCharacteristics/ { print $2 }' <<<"$dump")
  echo "DllCharacteristics 0x$flags: $(awk '/^DllCharacteristics/ { t = 1; next } t && /^\t\t/ { printf "%s ", $1; next } t { exit }' <<<"$dump")"
  has() { (((16#$flags & $1) != 0)); }
  has 0x0040 || bad "DYNAMIC_BASE clear"
  has 0x0100 || bad "NX_COMPAT clear"
  if [ "$machine" = i386 ]; then
    has 0x0400 || bad "NO_SEH clear"
    writes=$("$objdump" -d "$image" | grep -E ',%fs:(0x0)?$' || true)
    [ -z "$writes" ] || bad "code writes the handler chain head %fs:0: $writes"
    # A SafeSEH table is listed in the load configuration directory.
    grep -Eq 'SEHandlerTable +[0-9a-f]*[1-9a-f]' <<<"$dump" && bad "a SafeSEH table is present"
    echo "writes to %fs:0: none"
  else
    has 0x0020 || bad "HIGH_ENTROPY_VA clear"
    has 0x0400 && bad "NO_SEH set on x86-64"
  fi
  ;;
*)
  echo "usage: $0 stripped|flags ..." >&2
  exit 2
  ;;
esac
exit $fail
