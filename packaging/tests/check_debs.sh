#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the Debian packages that scripts/debian.sh built: each holds exactly
# its share of the install, the runtime package is named after the
# library's soname, each depends on the runtime packages of the libraries
# its programs load (never a -dev package), each carries the changelog and
# the machine-readable BSD-3-Clause copyright file, and lintian finds no
# error (its warnings are printed).
# Usage: check_debs.sh DEB_DIR SOURCE_DIR
set -euo pipefail
debs=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }
command -v lintian >/dev/null || { echo "FAIL: no lintian (bash scripts/install-deps.sh debian)"; exit 1; }

version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -S Version)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$ma
# Each package's files besides its usr/share/doc folder, as shell patterns;
# every file must match one and every pattern a file.
declare -A holds=(
  [libveldarin1]="$lib/libveldarin.so.1 $lib/libveldarin.so.${version%-*}"
  [libveldarin-dev]="usr/include/veldarin.h $lib/libveldarin.so $lib/libveldarin.a
                     $lib/pkgconfig/veldarin.pc $lib/cmake/veldarin/veldarinConfig.cmake
                     $lib/cmake/veldarin/veldarinConfigVersion.cmake
                     $lib/cmake/veldarin/veldarinTargets.cmake $lib/cmake/veldarin/veldarinTargets-*.cmake
                     usr/share/veldarin/VELDARIN.def"
  [veldarin]="usr/bin/veldarin usr/share/man/man1/veldarin.1.gz"
  [python3-veldarin]="usr/lib/python3/dist-packages/veldarin/__init__.py
                      usr/lib/python3/dist-packages/veldarin/dask.py
                      usr/lib/python3/dist-packages/veldarin/_build.py"
)
# What each must depend on besides what its programs load; the Python
# package is pure Python and so for every architecture.
declare -A needs=(
  [libveldarin-dev]="libveldarin1 (= $version)"
  [python3-veldarin]="libveldarin1 python3-numpy python3"
)
declare -A arch=([libveldarin1]=any [libveldarin-dev]=any [veldarin]=any [python3-veldarin]=all)

# The libraries that the programs load are found where this machine's loader
# finds them.
loader_cache=$(ldconfig -p)
for p in "${!holds[@]}"; do
  deb=$(compgen -G "$debs/${p}_${version}_*.deb") || { problem "no ${p}_${version}_*.deb in $debs"; continue; }
  tree=$work/$p
  dpkg-deb -x "$deb" "$tree"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$p: Depends: $depends"
  # The packages it names, one a line, and each one's entry.
  entries=$(tr ',|' '\n' <<<"$depends" | sed 's/^ *//')
  names=$(sed 's/[ :].*//' <<<"$entries")

  [ "$(dpkg-deb -f "$deb" Architecture)" = "${arch[$p]/any/$(dpkg --print-architecture)}" ] \
    || problem "$p is for $(dpkg-deb -f "$deb" Architecture)"
  files=$(cd "$tree" && find . \( -type f -o -type l \) ! -path "./usr/share/doc/$p/*" | sed 's|^\./||' | sort)
  for f in $files; do
    matched=""
    for pattern in ${holds[$p]}; do
      # shellcheck disable=SC2053
      [[ $f == $pattern ]] && matched=1
    done
    [ -n "$matched" ] || problem "$p holds $f"
  done
  for pattern in ${holds[$p]}; do
    grep -q "^${pattern//\*/.*}\$" <<<"$files" || problem "$p lacks $pattern"
  done

  # The copyright file, machine-readable, the same in every package.
  copyright=$tree/usr/share/doc/$p/copyright
  if cmp -s "$copyright" "$src/packaging/debian/copyright"; then
    head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
      || problem "$p: copyright is not in the machine-readable format"
    # The Files: * paragraph names the licence and the holders.
    stanza=$(awk '/^Files: \*$/,/^$/' "$copyright")
    grep -qx 'License: BSD-3-Clause' <<<"$stanza" || problem "$p: Files: * is not under BSD-3-Clause"
    grep -qx 'Copyright: 2026 the VELDARIN authors' <<<"$stanza" || problem "$p: Files: * names other holders"
    grep -q 'Neither the name of the copyright holder' "$copyright" || problem "$p: no BSD-3-Clause text"
  else
    problem "$p: usr/share/doc/$p/copyright is not packaging/debian/copyright"
  fi
  changelog=$tree/usr/share/doc/$p/changelog.Debian.gz
  [ "$(zcat "$changelog" 2>/dev/null | head -n1)" = "$(head -n1 "$src/packaging/debian/changelog")" ] \
    || problem "$p: changelog.Debian.gz is not packaging/debian/changelog"

  grep -q -- '-dev$' <<<"$names" && problem "$p depends on a -dev package: $depends"
  # ${needs[$p]} holds "name (relation)" entries: split on the names.
  for want in $(sed 's/ ([^)]*)//g' <<<"${needs[$p]:-}"); do
    entry=$(grep -E "^$want( |:|$)" <<<"$entries" || true)
    [ -n "$entry" ] || { problem "$p does not depend on $want"; continue; }
    relation=$(grep -o "$want ([^)]*)" <<<"${needs[$p]}" || true)
    [ -z "$relation" ] || [ "$entry" = "$relation" ] || problem "$p: $entry, not $relation"
  done
  # Each library a program loads, by the package that ships it here.
  while IFS= read -r -d '' elf; do
    for needed in $(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}'); do
      if [ "$needed" = libveldarin.so.1 ]; then
        owner=libveldarin1
      else
        path=$(awk -v n="$needed" -v ma="/$ma/" '$1 == n && index($NF, ma) && !found {print $NF; found = 1}' \
               <<<"$loader_cache")
        # dpkg knows a file by one of its names under the merged /usr.
        path=${path#/usr}
        owner=$({ dpkg-query -S "$path" || dpkg-query -S "/usr$path"; } 2>/dev/null | sed -n '1s/:.*//p')
        [ -n "$owner" ] || { problem "$p: no package ships $needed"; continue; }
      fi
      grep -qxF "$owner" <<<"$names" || problem "$p loads $needed but does not depend on $owner"
    done
  done < <(find "$tree" -type f \( -name '*.so*' -o -path '*/bin/*' \) -print0)
done

# The runtime package is the soname's.
soname=$(objdump -p "$work/libveldarin1/$lib/libveldarin.so.${version%-*}" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libveldarin.so.1 ] || problem "libveldarin1 holds a library whose soname is $soname"

# lintian with no error; what it warns of is shown.
if lintian --fail-on error --display-info "$debs"/*.deb >"$work/lintian" 2>&1; then
  echo "lintian: no errors, $(grep -c '^W:' "$work/lintian" || true) warnings"
else
  problem "lintian reports errors"
fi
grep -E '^[EWI]:' "$work/lintian" || true

[ $problems -eq 0 ] || { echo "$problems problems with the Debian packages"; exit 1; }
echo "Debian packages: contents, dependencies, copyright, changelog and lintian as expected"
