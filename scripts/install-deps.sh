#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, if any is
# missing. Wine's 32-bit loader needs the i386 architecture.
set -euo pipefail
packages=(
  cmake make g++ clang libclang-rt-14-dev llvm-14 googletest libbenchmark-dev libopencv-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
  libpng-dev pkg-config zip unzip llvm python3 python3-numpy
)
missing=()
for p in "${packages[@]}"; do
  # A removed package can linger with its configuration files; only
  # "install ok installed" counts.
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo dpkg --add-architecture i386
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
