#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Time per frame of `sub --auto-shift R` on one thread, for R = 8 and 32:
# the angiography run that libgdcm3.0 ships, made 16 frames long, with the
# time of the same subtraction without a search taken off.
#   bash scripts/auto-shift-time.sh [TOOL]   (default build/native/bin/veldarin)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/native/bin/veldarin}
run=$(dpkg -L libgdcm3.0 | grep '/00191113\.dcm$')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" move "$run" -o "$work/run.raw"
for _ in 1 2 3 4; do cat "$work/run.raw"; done >"$work/run16.raw"
frames=16
# Best of three runs, in seconds.
best() {
  local b=
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    "$tool" sub --mask-frame 0 --threads 1 "$@" "$work/run16.raw" -o "$work/out.raw" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
base=$(best)
for r in 8 32; do
  t=$(best --auto-shift "$r")
  printf 'auto-shift R = %2d: %7.1f ms per frame (one thread, %d frames, search only)\n' \
    "$r" "$(echo "($t - $base) * 1000 / $frames" | bc -l)" "$frames"
done
