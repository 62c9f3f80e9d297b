#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and builds the consumer against
# it twice, through find_package(veldarin) and through pkg-config, then runs
# both. Usage: consume.sh BUILD_DIR SOURCE_DIR [TOOLCHAIN_FILE C_COMPILER RUNNER]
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
cmake "${cmake_args[@]}" >/dev/null || fail "find_package(veldarin) configure"
cmake --build "$work/cmake" >/dev/null || fail "CMake consumer build"
for exe in "$work"/cmake/consumer "$work"/cmake/consumer.exe "$work"/cmake/consumer_static; do
  [ -f "$exe" ] || continue
  run "$exe" "cmake $(basename "$exe")"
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
