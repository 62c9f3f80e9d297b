#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks a Windows zip as a host developer meets it, unpacked in an empty
# folder with nothing else: exactly the files of the distribution; each DLL's
# export table, version resource (variant and version, equal to the header
# and to the zip's own CMake package and .pc file), stripping, debug file
# and PDB; import libraries that name each export the way its convention
# decorates it. Then, for each DLL in it, builds a host three ways from the
# zip alone and runs it under Wine: through the zip's CMake package, through
# its .pc file, and MSVC-style (clang-cl and lld-link against VELDARIN.lib,
# no C runtime).
# Usage: check_zip.sh ZIP SOURCE_DIR TOOLCHAIN_FILE CC WINE OBJDUMP OBJCOPY
set -euo pipefail
zip=$1
src=$2
toolchain=$3
cc=$4
wine=$5
objdump=$6
objcopy=$7
def=$src/src/module/VELDARIN.def
# clang-cl is clang in its cl driver mode; Debian's clang package has no
# clang-cl link, clang-tools has.
if c=$(command -v clang-cl || command -v clang-cl-14); then
  clang_cl=("$c")
elif c=$(command -v clang || command -v clang-14); then
  clang_cl=("$c" --driver-mode=cl)
else
  echo "FAIL: no clang-cl and no clang"
  exit 1
fi
lld_link=$(command -v lld-link || command -v lld-link-14) || { echo "FAIL: no lld-link"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

top=$(basename "$zip" .zip)
case $top in
  *-win32) arch=win32 machine=i386 ;;
  *-win64) arch=win64 machine=x86-64 ;;
  *) echo "FAIL: $top is neither win32 nor win64"; exit 1 ;;
esac
mkdir "$work/empty"
unzip -q "$zip" -d "$work/empty"
[ "$(ls "$work/empty")" = "$top" ] || bad "the zip's top folder is not $top alone"
dir=$work/empty/$top

# The tree of one build: its DLL, libraries, header and package files.
sdk() {
  printf "$1%s\n" bin/VELDARIN.dll bin/VELDARIN.dll.debug bin/VELDARIN.pdb include/veldarin.h \
    lib/VELDARIN.def lib/VELDARIN.lib lib/libveldarin.dll.a \
    lib/cmake/veldarin/veldarinConfig.cmake lib/cmake/veldarin/veldarinConfigVersion.cmake \
    lib/cmake/veldarin/veldarinTargets.cmake lib/cmake/veldarin/veldarinTargets-release.cmake \
    lib/pkgconfig/veldarin.pc
}
want=$( (sdk ""; printf '%s\n' README.txt LICENSE.txt CHANGELOG.md docs/filter.md examples/windows_host.c bin/veldarin.exe; printf 'python/veldarin/%s\n' __init__.py _build.py dask.py
         if [ $arch = win32 ]; then sdk cdecl/; fi) | LC_ALL=C sort)
got=$(cd "$dir" && find . -type f | sed 's/^\.\///' | LC_ALL=C sort)
echo "zip holds:"; echo "$got" | sed 's/^/  /'
[ "$got" = "$want" ] || { bad "files differ"; diff <(echo "$want") <(echo "$got") || true; }
for f in LICENSE:LICENSE.txt CHANGELOG.md:CHANGELOG.md docs/filter.md:docs/filter.md examples/windows_host.c:examples/windows_host.c; do
  cmp -s "$src/${f%%:*}" "$dir/${f#*:}" || bad "${f#*:} is not the repository's ${f%%:*}"
done
(cd "$(dirname "$zip")" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match the zip"
# The entries in name order, one time for all.
listed=$(unzip -Z1 "$zip")
[ "$listed" = "$(LC_ALL=C sort <<<"$listed")" ] || bad "entries are not in name order"
times=$(unzip -Z -T "$zip" | awk '$2 ~ /^[0-9.]+$/ && NF >= 8 { print $7 }' | sort -u)
[ "$(wc -l <<<"$times")" = 1 ] && [ -n "$times" ] || bad "entries differ in time: $times"

# An MSVC-style build of one C file (the half's variables at the call say
# which): clang-cl compiles, lld-link links VELDARIN.lib and a kernel32
# import library of the functions named that llvm-dlltool makes, nothing
# else. Usage: msvc_build SOURCE OUTDIR ENTRY EXE FUNCTION...
msvc_build() {
  local source=$1 outdir=$2 entry=$3 exe=$4
  shift 4
  printf 'LIBRARY KERNEL32.dll\nEXPORTS\n' >"$outdir/kernel32.def"
  printf '  %s\n' "$@" >>"$outdir/kernel32.def"
  llvm-dlltool -m $dllmachine $kill -d "$outdir/kernel32.def" -D KERNEL32.dll -l "$outdir/kernel32.lib" &&
    "${clang_cl[@]}" --target=$triple /nologo /c /O2 /GS- /W4 /WX "${cdefs[@]}" "-I$prefix/include" \
      "/Fo$outdir/host.obj" -- "$source" >"$out/log" 2>&1 &&
    "$lld_link" /nologo /machine:$linkmachine /subsystem:console /entry:$entry /nodefaultlib \
      "/out:$outdir/$exe" "$outdir/host.obj" "$prefix/lib/VELDARIN.lib" "$outdir/kernel32.lib" >>"$out/log" 2>&1
}

# Runs a sample host beside a copy of DLL and insists on its one line and
# exit code (0 unless given).
run_sample() {
  local exe=$1 dll=$2 want=$3 what=$4 code=${5:-0} said status=0
  cp "$dll" "$(dirname "$exe")/"
  (cd "$(dirname "$exe")" && "$wine" "$(basename "$exe")" >said.txt 2>&1) || status=$?
  said=$(tr -d '\r' <"$(dirname "$exe")/said.txt")
  if [ "$said" = "$want" ] && [ $status = "$code" ]; then
    echo "  $what: $said"
  else
    bad "$what: exit $status: $said"
  fi
}

if [ $arch = win32 ]; then
  halves="stdcall cdecl"
else
  halves="x64"
fi
for half in $halves; do
  prefix=$dir
  variant=x86
  [ $half = cdecl ] && prefix=$dir/cdecl variant=x86-cdecl
  [ $half = x64 ] && variant=x64
  echo "== $half (${prefix#"$work"/empty/})"
  bash "$src/tests/check_exports.sh" "$prefix/bin/VELDARIN.dll" "$def" $machine "$objdump" | sed 's/^/  /' \
    || bad "$half export table"
  python3 "$src/packaging/tests/check_version.py" "$prefix/bin/VELDARIN.dll" "$prefix/include/veldarin.h" $variant \
    "$prefix/lib/cmake/veldarin/veldarinConfigVersion.cmake" "$prefix/lib/pkgconfig/veldarin.pc" \
    | grep -E 'FAIL|FileDescription|SpecialBuild|: [0-9]' | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" = 0 ] || bad "$half version resource"
  bash "$src/tests/check_pe.sh" stripped "$objdump" "$objcopy" "$prefix/bin/VELDARIN.dll" "$prefix/bin/VELDARIN.dll.debug" \
    | sed 's/^/  /' || bad "$half stripping"
  python3 "$src/tests/check_pdb.py" "$prefix/bin/VELDARIN.dll" "$prefix/bin/VELDARIN.pdb" "$def" $half "$src" \
    | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" = 0 ] || bad "$half PDB"
  cmp -s "$prefix/include/veldarin.h" "$src/include/veldarin.h" || bad "$half header is not the source's"

  # stdcall hosts reference _RlRvsl@8, cdecl hosts _RlRvsl, x86-64 RlRvsl.
  for name in $(awk '$2 ~ /^@[0-9]+$/ { print $1 }' "$def"); do
    case $half in
      stdcall) pattern="_$name@[0-9]+" ;;
      cdecl) pattern="_$name" ;;
      x64) pattern="$name" ;;
    esac
    for lib in libveldarin.dll.a VELDARIN.lib; do
      llvm-nm "$prefix/lib/$lib" | grep -Eq " T $pattern\$" || bad "$half $lib lacks $pattern"
    done
  done
  if [ $half = cdecl ]; then
    grep -q VELDARIN_USE_CDECL "$prefix/lib/cmake/veldarin/veldarinTargets.cmake" || bad "cdecl CMake package does not define VELDARIN_USE_CDECL"
    grep -q -- '-DVELDARIN_USE_CDECL' "$prefix/lib/pkgconfig/veldarin.pc" || bad "cdecl .pc does not define VELDARIN_USE_CDECL"
  fi

  # Runs a host beside a copy of the DLL and insists on its "consumer: ok".
  run() {
    local exe=$1 what=$2 said
    cp "$prefix/bin/VELDARIN.dll" "$(dirname "$exe")/"
    # Through a file: Wine keeps a pipe open for seconds after the exit.
    if (cd "$(dirname "$exe")" && "$wine" "$(basename "$exe")" >said.txt 2>&1); then
      said=$(tr -d '\r' <"$(dirname "$exe")/said.txt")
      [ "$said" = "consumer: ok" ] && { echo "  $what: $said"; return; }
    fi
    bad "$half $what: $(tr -d '\r' <"$(dirname "$exe")/said.txt")"
  }

  out=$work/$half
  mkdir -p "$out/pc" "$out/cl"
  if cmake -S "$src/packaging/consumer" -B "$out/cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >"$out/log" 2>&1 &&
     cmake --build "$out/cmake" --target consumer >>"$out/log" 2>&1; then
    run "$out/cmake/consumer.exe" "CMake host"
  else
    bad "$half CMake host build: $(tail -n 20 "$out/log")"
  fi

  if flags=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs veldarin) &&
     $cc "$src/packaging/consumer/main.c" $flags -o "$out/pc/consumer.exe" 2>"$out/log"; then
    echo "  pkg-config: $flags"
    run "$out/pc/consumer.exe" "pkg-config host"
  else
    bad "$half pkg-config host build: $(cat "$out/log")"
  fi

  # MSVC-style builds (msvc_build) for this half's machine and convention.
  case $half in
    x64) triple=x86_64-pc-windows-msvc linkmachine=x64 dllmachine=i386:x86-64 k32="GetStdHandle WriteFile ExitProcess" kill=""
      k32_resources="GetModuleHandleA FindResourceA LoadResource LockResource SizeofResource" ;;
    *) triple=i686-pc-windows-msvc linkmachine=x86 dllmachine=i386 k32="GetStdHandle@4 WriteFile@20 ExitProcess@4" kill=-k
      k32_resources="GetModuleHandleA@4 FindResourceA@12 LoadResource@8 LockResource@4 SizeofResource@8" ;;
  esac
  cdefs=()
  [ $half = cdecl ] && cdefs=(/DVELDARIN_USE_CDECL)
  if msvc_build "$src/packaging/consumer/msvc_host.c" "$out/cl" HostStart consumer.exe $k32; then
    imports=$("$objdump" -p "$out/cl/consumer.exe" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')
    echo "  clang-cl host imports: $imports"
    run "$out/cl/consumer.exe" "clang-cl host"
  else
    bad "$half clang-cl host build: $(cat "$out/log")"
  fi

  # The zip's sample host, from the zip alone: it must accept its own variant
  # (MinGW with its C runtime, clang-cl and lld-link without one).
  sample=$dir/examples/windows_host.c
  mkdir -p "$out/sample-gcc" "$out/sample-cl"
  gdefs=()
  [ $half = cdecl ] && gdefs=(-DVELDARIN_USE_CDECL)
  if $cc -Wall -Wextra -Werror "${gdefs[@]}" "-I$prefix/include" "$sample" "$prefix/lib/libveldarin.dll.a" \
       -o "$out/sample-gcc/host.exe" 2>"$out/log"; then
    run_sample "$out/sample-gcc/host.exe" "$prefix/bin/VELDARIN.dll" "host: ok" "sample host (MinGW)"
  else
    bad "$half sample host build (MinGW): $(cat "$out/log")"
  fi
  if msvc_build "$sample" "$out/sample-cl" main host.exe $k32 $k32_resources; then
    run_sample "$out/sample-cl/host.exe" "$prefix/bin/VELDARIN.dll" "host: ok" "sample host (clang-cl)"
  else
    bad "$half sample host build (clang-cl): $(cat "$out/log")"
  fi
done

# The __stdcall sample beside the __cdecl DLL: it must refuse before any call.
if [ $arch = win32 ]; then
  mkdir -p "$work/mismatch"
  cp "$work/stdcall/sample-gcc/host.exe" "$work/mismatch/"
  run_sample "$work/mismatch/host.exe" "$dir/cdecl/bin/VELDARIN.dll" \
    'host: the loaded DLL is "VELDARIN DLL (x86, __cdecl)", this host is built for "VELDARIN DLL (x86, __stdcall)"' \
    "__stdcall sample host refusing the __cdecl DLL" 1
fi

for text in find_package pkg-config clang-cl VELDARIN_VERSION_MAJOR "$(sed -n 's/^Version: //p' "$dir/lib/pkgconfig/veldarin.pc")"; do
  grep -qF -- "$text" "$dir/README.txt" || bad "README.txt does not mention $text"
done
if [ $arch = win32 ]; then
  grep -q 'VELDARIN_USE_CDECL' "$dir/README.txt" || bad "README.txt does not say how to pick __cdecl"
fi
exit $fail
