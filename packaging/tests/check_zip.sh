#!/usr/bin/env bash
# Checks the Windows zip: exactly the files of the distribution, the __cdecl
# DLL in cdecl/ with the same export table as the __stdcall one, and import
# libraries that name each export the way its convention decorates it.
# Then builds the consumer from each half of the zip alone (header, import
# library, DLL) and runs it under Wine.
# Usage: check_zip.sh ZIP VELDARIN.def check_exports.sh consumer.c CC WINE
set -euo pipefail
zip=$1
def=$2
check_exports=$3
consumer=$4
cc=$5
wine=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

unzip -q "$zip" -d "$work"
top=$(basename "$zip" .zip)
got=$(cd "$work/$top" && find . -type f | sed 's/^\.\///' | sort)
want=$(printf '%s\n' CALLING-CONVENTION.txt bin/VELDARIN.dll bin/veldarin.exe \
  include/veldarin.h lib/VELDARIN.def lib/VELDARIN.lib lib/libveldarin.dll.a \
  cdecl/VELDARIN.dll cdecl/VELDARIN.def cdecl/VELDARIN.lib cdecl/libveldarin.dll.a | sort)
echo "zip holds:"; echo "$got" | sed 's/^/  /'
[ "$got" = "$want" ] || { bad "files differ"; diff <(echo "$want") <(echo "$got") || true; }

for dll in bin/VELDARIN.dll cdecl/VELDARIN.dll; do
  echo "$dll:"
  bash "$check_exports" "$work/$top/$dll" "$def" | sed 's/^/  /' || bad "$dll export table"
done

# stdcall hosts reference RlRvsl@8, cdecl hosts plain RlRvsl.
for name in $(awk '$2 ~ /^@[0-9]+$/ { print $1 }' "$def"); do
  for lib in lib/libveldarin.dll.a lib/VELDARIN.lib; do
    llvm-nm "$work/$top/$lib" | grep -Eq " T _$name@[0-9]+\$" || bad "$lib lacks _$name@N"
  done
  for lib in cdecl/libveldarin.dll.a cdecl/VELDARIN.lib; do
    llvm-nm "$work/$top/$lib" | grep -Eq " T _$name\$" || bad "$lib lacks _$name"
  done
done
grep -q 'VELDARIN_USE_CDECL' "$work/$top/CALLING-CONVENTION.txt" || bad "text does not say how to pick __cdecl"

for half in stdcall cdecl; do
  dir=$work/run-$half
  mkdir -p "$dir"
  if [ $half = stdcall ]; then
    cp "$work/$top/bin/VELDARIN.dll" "$dir/"
    "$cc" "$consumer" -I"$work/$top/include" "$work/$top/lib/libveldarin.dll.a" -o "$dir/consumer.exe"
  else
    cp "$work/$top/cdecl/VELDARIN.dll" "$dir/"
    "$cc" -DVELDARIN_USE_CDECL "$consumer" -I"$work/$top/include" "$work/$top/cdecl/libveldarin.dll.a" -o "$dir/consumer.exe"
  fi
  # Through a file: Wine keeps a pipe open for seconds after the exit.
  (cd "$dir" && "$wine" consumer.exe >said.txt) || bad "$half consumer failed: $(cat "$dir/said.txt")"
  echo "$half consumer: $(tr -d '\r' <"$dir/said.txt")"
  grep -q '^consumer: ok' "$dir/said.txt" || bad "$half consumer did not say ok"
done
exit $fail
