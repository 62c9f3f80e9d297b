#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages of this checkout into build/debian:
# libveldarin1, libveldarin-dev, veldarin and python3-veldarin, the
# .changes and the .buildinfo; the detached debug symbols' -dbgsym packages
# go to build/debian/dbgsym, so that build/debian/*.deb is what a user
# installs.
# The checkout's files (tracked ones, and new ones that are not ignored) are
# copied to build/debian/src with packaging/debian as debian/, since
# dpkg-buildpackage builds inside the tree and writes beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh native debian

# The packages' version is the header's, with a Debian revision.
header=$(sed -n 's/^#define VELDARIN_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\)$/\2/p' include/veldarin.h \
         | paste -sd.)
version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "${version%-*}" != "$header" ]; then
  echo "packaging/debian/changelog is at $version, include/veldarin.h at $header: add a changelog entry" >&2
  exit 1
fi

out=build/debian
src=$out/src
tree=$src/veldarin-$header
rm -rf "$src"
mkdir -p "$tree"
rm -rf "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out/dbgsym"
git ls-files -z --cached --others --exclude-standard \
  | tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$tree"
cp -r packaging/debian "$tree/debian"

(cd "$tree" && dpkg-buildpackage --build=binary --no-sign --jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
mkdir "$out/dbgsym"
mv "$src"/*-dbgsym_*.deb "$out/dbgsym/"
mv "$src"/*.deb "$src"/*.changes "$src"/*.buildinfo "$out/"
rm -rf "$src"
echo "built into $out:"
(cd "$out" && ls -1 ./*.deb dbgsym/*.deb | sed 's|^\./||; s|^|  |')
