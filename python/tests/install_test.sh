#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Python package where a user gets it, with no VELDARIN_LIBRARY:
#   prefix  installed by cmake --install into a fresh prefix, imported from
#           its share/veldarin/python
#   venv    pip install of a copy of the checkout (no build trees in it)
#           into a fresh venv with the system's site packages, offline, with
#           the README's command; the wheel is tagged py3-none-<platform>
# and in each the whole Python suite, and the package's version and library.
# Usage: install_test.sh prefix|venv PYTHON SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
mode=$1
python=$2
src=$3
build=$4
version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset VELDARIN_LIBRARY PYTHONPATH
# Away from the checkout and the build tree, so that neither copy of the
# package is imported by accident.
cd "$work"

case $mode in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    export PYTHONPATH=$work/prefix/share/veldarin/python
    run=$python
    home=$work/prefix
    want_lib=$(readlink -f "$work/prefix/lib/libveldarin.so")
    ;;
  venv)
    mkdir "$work/src"
    tar -C "$src" --exclude=./build --exclude=./.git --exclude=./out -cf - . | tar -C "$work/src" -xf -
    # The README's offline install, as a user types it: the build takes
    # setuptools and wheel from the system (--no-build-isolation) and
    # nothing from a package index.
    install="venv/bin/pip install --no-build-isolation --no-index ."
    grep -qF -- "$install" "$src/README.md" || fail "the README does not say: $install"
    (cd "$work/src" && "$python" -m venv --system-site-packages venv &&
      PIP_NO_CACHE_DIR=1 $install >"$work/pip.log" 2>&1) || { cat "$work/pip.log"; fail "pip install"; }
    tail -n 1 "$work/pip.log"
    run=$work/src/venv/bin/python
    home=$work/src/venv
    want_lib=$("$run" -c 'import os, veldarin; print(os.path.join(os.path.dirname(veldarin.__file__), "libveldarin.so.1"))')
    [ -f "$want_lib" ] || fail "the wheel carries no $want_lib"
    ;;
  *) fail "unknown mode $mode" ;;
esac

said=$("$run" -c 'import os, veldarin
print(os.path.realpath(veldarin.__file__))
print(os.path.realpath(veldarin.library_path()))
print(veldarin.__version__)') || fail "import: $said"
{ read -r module; read -r lib; read -r got_version; } <<<"$said"
echo "$mode: $module, $lib, version $got_version"
[[ $module == "$home"/* ]] || fail "veldarin imported from $module, not from $home"
[ "$lib" = "$want_lib" ] || fail "library $lib, want $want_lib"
[ "$got_version" = "$version" ] || fail "__version__ $got_version, want $version"
if [ "$mode" = venv ]; then
  meta=$("$run" -c 'import importlib.metadata as m; print(m.version("veldarin"))')
  [ "$meta" = "$version" ] || fail "the wheel's version $meta, want $version"
  # The library is loaded with ctypes: one wheel for every Python 3 here.
  tags=$("$run" -c 'import importlib.metadata as m
print(" ".join(l[5:] for l in m.distribution("veldarin").read_text("WHEEL").splitlines()
               if l.startswith("Tag: ")))')
  platform=$("$run" -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
  [ "$tags" = "py3-none-$platform" ] || fail "the wheel is tagged $tags, want py3-none-$platform"
  echo "venv: wheel tag $tags"
  # The licence travels with the wheel: named in its metadata, whole in its
  # files.
  licence=$("$run" -c 'import importlib.metadata as m
d = m.distribution("veldarin")
print(d.metadata["License"])
print(d.read_text("LICENSE") or "")' 2>&1) || fail "no licence in the wheel: $licence"
  [ "$(head -n 1 <<<"$licence")" = "BSD-3-Clause" ] || fail "the wheel's License is $(head -n 1 <<<"$licence")"
  [ "$(tail -n +2 <<<"$licence")" = "$(cat "$src/LICENSE")" ] || fail "the wheel's LICENSE is not the repository's"
  echo "venv: licence BSD-3-Clause, LICENSE as the repository's"
fi
"$run" -m unittest discover -s "$src/python/tests" -t "$src/python/tests"
