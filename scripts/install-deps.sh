#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages of the named profiles that are missing.
#   bash scripts/install-deps.sh PROFILE...     (or "all")
#   native    the library and the veldarin tool, without tests or benchmarks
#             (what scripts/demo.sh builds)
#   tests     what a preset that configures the suites needs: GoogleTest's
#             sources, Python for the tool, module and packaging tests,
#             pkg-config for the install-and-consume test
#   windows   VELDARIN.dll, built by clang and lld over MinGW-w64's
#             headers, CRT and libstdc++, run under Wine; VELDARIN.lib and
#             the zip; the 64-bit DLL under 64-bit Wine; llvm-pdbutil for
#             the PDBs, gdb for the DLLs' debug files
#   sanitize  the clang builds under the sanitizers and libFuzzer
#   bench     the native benchmark's comparisons
#   debian    the Debian packages (scripts/debian.sh), lintian, and the
#             clean Debian root their install test makes
set -euo pipefail

declare -A profile=(
  [native]="cmake make g++ libpng-dev"
  [tests]="googletest python3 python3-numpy python3-png pkg-config"
  [windows]="g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 llvm zip unzip g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 clang lld gdb"
  # llvm puts llvm-symbolizer on PATH, where the sanitizer runtimes look.
  [sanitize]="clang libclang-rt-14-dev llvm-14 llvm"
  [bench]="libbenchmark-dev libopencv-dev"
  [debian]="dpkg-dev debhelper dh-python help2man lintian debootstrap"
)
# The Python package: its offline pip build in a fresh venv, its Dask path
# on a local cluster and the DICOM example.
profile[tests]+=" python3-setuptools python3-wheel python3-venv python3-pip python3-dask python3-distributed python3-pydicom"
# DICOM: the tool links GDCM; the tests read real files that pydicom and
# GDCM ship and check the tool against pydicom, dcmtk, GDCM's own tools and
# dicom3tools.
profile[native]+=" libgdcm-dev"
profile[tests]+=" python3-pydicom libgdcm3.0 libgdcm-tools dcmtk dicom3tools"
order=(native tests windows sanitize bench debian)

usage() {
  echo "usage: $0 PROFILE...  (profiles: ${order[*]}, or all)" >&2
  exit 2
}
[ $# -gt 0 ] || usage
names=()
for n in "$@"; do
  if [ "$n" = all ]; then
    names+=("${order[@]}")
  elif [ -n "${profile[$n]+set}" ]; then
    names+=("$n")
  else
    echo "unknown profile: $n" >&2
    usage
  fi
done

declare -A seen=()
missing=()
for n in "${names[@]}"; do
  for p in ${profile[$n]}; do
    [ -z "${seen[$p]+set}" ] || continue
    seen[$p]=1
    # A removed package can linger with its configuration files; only
    # "install ok installed" counts.
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing (${names[*]}): ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# Wine's 32-bit loader is the only i386 package; only it needs the architecture.
for p in "${missing[@]}"; do
  if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    break
  fi
done
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
