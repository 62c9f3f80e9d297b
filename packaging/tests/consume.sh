#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs a build tree into a fresh prefix and builds the consumer against
# it twice, through find_package(veldarin) and through pkg-config, then runs
# both. Natively it does the same with the static library, in a program and
# inside a plugin (a shared library that a host loads with dlopen).
# Usage: consume.sh BUILD_DIR SOURCE_DIR [TOOLCHAIN_FILE C_COMPILER RUNNER]
# (the last three for the Windows build: MinGW and Wine).
set -euo pipefail
build=$1
src=$2
toolchain=${3:-}
cc=${4:-cc}
runner=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed:"
(cd "$prefix" && find . -type f -o -type l | sort | sed 's/^\.\//  /')
for f in include/veldarin.h lib/cmake/veldarin/veldarinConfig.cmake \
         lib/cmake/veldarin/veldarinConfigVersion.cmake lib/pkgconfig/veldarin.pc; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done

# Runs a consumer and insists on its "consumer: ok".
run() {
  local exe=$1 what=$2 said
  if [ -n "$runner" ]; then
    cp "$prefix/bin/VELDARIN.dll" "$(dirname "$exe")/"
    # Through a file: Wine keeps a pipe open for seconds after the exit.
    $runner "$exe" >"$work/said" || fail "$what: $(cat "$work/said")"
    said=$(tr -d '\r' <"$work/said")
  else
    said=$(LD_LIBRARY_PATH="$prefix/lib" "$exe") || fail "$what: $said"
  fi
  [ "$said" = "consumer: ok" ] || fail "$what: $said"
  echo "$what: $said"
}

if [ -z "$runner" ]; then
  # The installed tool finds the installed library by itself.
  version=$("$prefix/bin/veldarin" --version) || fail "installed tool: $version"
  echo "installed tool: $version"
fi

cmake_args=(-S "$src/packaging/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix"
            -DCMAKE_BUILD_TYPE=Release)
[ -n "$toolchain" ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${cmake_args[@]}" >"$work/log" 2>&1 || fail "find_package(veldarin) configure: $(cat "$work/log")"
if [ -n "$runner" ]; then
  programs=(consumer)
else
  programs=(consumer consumer_static)
fi
cmake --build "$work/cmake" --target "${programs[@]}" >"$work/log" 2>&1 \
  || fail "CMake consumer build: $(tail -n 20 "$work/log")"
for exe in "${programs[@]}"; do
  [ -n "$runner" ] && exe=$exe.exe
  [ -f "$work/cmake/$exe" ] || fail "CMake consumer build made no $exe"
  run "$work/cmake/$exe" "cmake $exe"
done

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs veldarin) || fail "pkg-config veldarin"
echo "pkg-config: $flags"
out=$work/pc/consumer
[ -n "$runner" ] && out=$out.exe
mkdir -p "$work/pc"
# shellcheck disable=SC2086
$cc "$src/packaging/consumer/main.c" $flags -o "$out" || fail "pkg-config consumer build"
run "$out" "pkg-config consumer"

[ -n "$runner" ] && exit 0

# The static library inside a plugin. The checks below go on after a fault
# so that one run shows every one of them.
problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }

# ar x, and tools that merge archives by extracting them, keep only one
# member of each name.
dups=$(ar t "$prefix/lib/libveldarin.a" | sort | uniq -d | tr '\n' ' ')
[ -z "$dups" ] || problem "libveldarin.a has more than one member named: $dups"

host=$work/cmake/plugin_host
cmake --build "$work/cmake" --target plugin_host >"$work/log" 2>&1 \
  || fail "plugin host build: $(tail -n 20 "$work/log")"
plugins=()
if cmake --build "$work/cmake" --target veldarin_plugin >"$work/log" 2>&1; then
  plugins+=("$work/cmake/libveldarin_plugin.so")
else
  problem "CMake plugin linked with veldarin::veldarin_static: $(grep -m3 -E 'error|recompile' "$work/log" || tail -n 20 "$work/log")"
fi
# The same from the pkg-config flags; the static archive is picked out of the
# same directory as the shared library with -Bstatic.
static_flags=$(pkg-config --static --libs veldarin) || fail "pkg-config --static veldarin"
echo "pkg-config --static: $static_flags"
# shellcheck disable=SC2046,SC2086
if $cc -shared -fPIC -Wl,-z,defs "$src/packaging/consumer/plugin.c" $(pkg-config --cflags veldarin) \
     -Wl,-Bstatic $static_flags -Wl,-Bdynamic -o "$work/pc/libveldarin_plugin.so" >"$work/log" 2>&1; then
  plugins+=("$work/pc/libveldarin_plugin.so")
else
  problem "pkg-config plugin linked with the static flags: $(grep -m3 -E 'error|recompile' "$work/log" || tail -n 20 "$work/log")"
fi

# The host loads each plugin with no libveldarin.so to be found: the
# library must be inside the plugin, position-independent.
hidden=$work/hidden
mkdir "$hidden"
mv "$prefix"/lib/libveldarin.so* "$hidden/"
for plugin in "${plugins[@]}"; do
  what="plugin ${plugin#"$work"/}"
  dynamic=$(readelf -d "$plugin") || { problem "$what: readelf"; continue; }
  grep -q 'NEEDED.*libveldarin' <<<"$dynamic" && problem "$what needs libveldarin.so"
  grep -q 'TEXTREL' <<<"$dynamic" && problem "$what has text relocations"
  if said=$(env -u LD_LIBRARY_PATH "$host" "$plugin") && [ "$said" = "consumer: ok" ]; then
    echo "$what: $said"
  else
    problem "$what: $said"
  fi
done
mv "$hidden"/* "$prefix/lib/"
[ $problems -eq 0 ] || fail "$problems of the static library's checks"
