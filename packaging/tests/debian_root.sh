#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages with apt-get into a clean Debian root, uses
# them there as a user would (the consumer built through CMake and through
# pkg-config, the tool's demo, the Python package), purges them and checks
# that nothing of theirs is left.
# The root is debootstrap's minbase (the required packages and apt) with the
# compiler, make, CMake and pkgconf that the consumer's builds need; it is
# made once in CACHE/base and copied for every run, and the packages apt
# fetches for ours are kept in CACHE/archives. It needs root (chroot),
# debootstrap and Debian's mirror, and fails without them.
# Usage: debian_root.sh DEB_DIR SOURCE_DIR [CACHE_DIR]   (default: build/debian-root)
set -euo pipefail
debs=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
cache=${3:-$src/build/debian-root}
suite=bookworm
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "the clean-root test needs root, for debootstrap and chroot"
command -v debootstrap >/dev/null || fail "no debootstrap (bash scripts/install-deps.sh debian)"
packages=(libveldarin1 libveldarin-dev veldarin python3-veldarin)
for p in "${packages[@]}"; do
  compgen -G "$debs/${p}_*.deb" >/dev/null || fail "no ${p}_*.deb in $debs (bash scripts/debian.sh)"
done

mkdir -p "$cache/archives"
base=$cache/base
if [ ! -e "$base/.complete" ]; then
  echo "making the clean $suite root in $base"
  rm -rf "$base"
  debootstrap --variant=minbase --include=gcc,libc6-dev,make,cmake,pkgconf \
    "$suite" "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || fail "debootstrap: $(tail -n 20 "$cache/debootstrap.log")"
  cat >"$base/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
  chroot "$base" apt-get clean
  touch "$base/.complete"
fi

root=$cache/run
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"
cp -a "$base" "$root"
rm "$root/.complete"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mkdir "$root/tmp/debs"
cp "$debs"/*.deb "$root/tmp/debs/"
cp -r "$src/packaging/consumer" "$root/tmp/consumer"
cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

cat >"$root/tmp/inside.sh" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
fail() { echo "FAIL: $*" >&2; exit 1; }
packages=(libveldarin1 libveldarin-dev veldarin python3-veldarin)
# Everything of ours has the name in its path; /proc and the test's own
# files in /tmp aside.
ours() { find / -xdev \( -path /proc -o -path /tmp \) -prune -o -iname '*veldarin*' -print; }
[ -z "$(ours)" ] || fail "the clean root already holds: $(ours)"

installed_dev() {
  dpkg-query -W -f='${Package} ${Status}\n' | sed -n 's/^\([^ ]*-dev\) install ok installed$/\1/p'
}
installed_dev >/tmp/dev-before
apt-get update -q >/tmp/apt.log 2>&1 || fail "apt-get update: $(tail -n 20 /tmp/apt.log)"
(cd /tmp/debs && apt-get install -y ./*.deb) >/tmp/apt.log 2>&1 \
  || fail "apt-get install ./*.deb: $(tail -n 30 /tmp/apt.log)"
echo "apt-get install ./*.deb: $(grep -c '^Setting up' /tmp/apt.log) packages set up"
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p")" = "install ok installed" ] || fail "$p is not installed"
done
# Ours need the runtime packages of what they use, not their -dev.
dev=$(installed_dev | grep -vxFf /tmp/dev-before | grep -vx libveldarin-dev || true)
[ -z "$dev" ] || fail "installing the packages brought in: $dev"

# Runs a consumer and insists on its "consumer: ok", with no help finding
# the library.
run() {
  local said
  said=$(env -u LD_LIBRARY_PATH "$@") || fail "$*: $said"
  [ "$said" = "consumer: ok" ] || fail "$*: $said"
  echo "$*: $said"
}
cmake -S /tmp/consumer -B /tmp/cmake -DCMAKE_BUILD_TYPE=Release >/tmp/build.log 2>&1 \
  || fail "find_package(veldarin): $(cat /tmp/build.log)"
cmake --build /tmp/cmake >/tmp/build.log 2>&1 || fail "CMake consumer build: $(tail -n 20 /tmp/build.log)"
run /tmp/cmake/consumer
run /tmp/cmake/consumer_static
run /tmp/cmake/plugin_host /tmp/cmake/libveldarin_plugin.so
flags=$(pkg-config --cflags --libs veldarin) || fail "pkg-config veldarin"
echo "pkg-config: $flags"
# shellcheck disable=SC2086
cc /tmp/consumer/main.c $flags -o /tmp/pc-consumer || fail "pkg-config consumer build"
run /tmp/pc-consumer

veldarin --version
veldarin demo --out /tmp/demo >/tmp/demo.log 2>&1 || fail "veldarin demo: $(cat /tmp/demo.log)"
for f in index.html contact-sheet.png; do
  [ -s "/tmp/demo/$f" ] || fail "veldarin demo wrote no $f"
done
echo "veldarin demo: $(find /tmp/demo -type f | wc -l) files"
# DICOM through GDCM's runtime: the demo's rotation again, written as
# JPEG-LS and read back, equals the one the demo wrote through libpng.
crc() { veldarin info "$1" | grep -o 'crc32 [0-9a-f]\+'; }
veldarin rotate /tmp/demo/source.raw -o /tmp/rotate.dcm --compress jpeg-ls || fail "veldarin writing DICOM"
dicom=$(crc /tmp/rotate.dcm) || fail "veldarin info rotate.dcm"
png=$(crc /tmp/demo/rotate.png) || fail "veldarin info rotate.png"
[ "$dicom" = "$png" ] || fail "rotate.dcm: $dicom, rotate.png: $png"
echo "veldarin: JPEG-LS DICOM and PNG of the rotation agree ($dicom)"

python3 - <<'PY' || fail "the Python package"
import numpy as np
import veldarin

frame = np.arange(512 * 512, dtype=np.int64).reshape(512, 512) % 8191 - 4095
frame = frame.astype(np.int16)
assert np.array_equal(veldarin.mirror(frame), frame[:, ::-1]), "mirror"
path = veldarin.library_path()
assert path == "libveldarin.so.1", "loaded " + path + ", not the system's libveldarin.so.1"
print("python3: veldarin", veldarin.__version__, "from", veldarin.__file__, "with", path)
PY

# What each package put down, for the check after the purge.
for p in "${packages[@]}"; do dpkg -L "$p"; done | grep -vx '/\.' | sort -u >/tmp/installed
apt-get purge -y --autoremove "${packages[@]}" >/tmp/apt.log 2>&1 \
  || fail "apt-get purge: $(tail -n 20 /tmp/apt.log)"
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case $status in ""|*" not-installed") ;; *) fail "$p after the purge: $status" ;; esac
done
left=""
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder that other packages still use stays.
  [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=" $path"
done </tmp/installed
[ -z "$left" ] || fail "left after the purge:$left"
[ -z "$(ours)" ] || fail "left after the purge: $(ours)"
if ldconfig -p | grep -q veldarin; then fail "the loader's cache still names libveldarin"; fi
echo "purged: nothing of the packages is left"
INSIDE

start=$SECONDS
chroot "$root" /bin/bash /tmp/inside.sh
# Keep what apt fetched for the next run.
cp -n "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
echo "clean-root install, use and purge: ok ($((SECONDS - start)) s in the root)"
