#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Time per frame of `sub --auto-shift R` on one thread, for R = 8 and 32:
# the angiography run that libgdcm3.0 ships (4 frames), repeated to FRAMES
# frames (default 256), with the time of the same subtraction without a
# search taken off. Pin it to one processor for steadier figures:
#   taskset -c 13 bash scripts/auto-shift-time.sh [TOOL]
# (TOOL: default build/native/bin/veldarin; VELDARIN_ISA picks the table).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/native/bin/veldarin}
run=$(dpkg -L libgdcm3.0 | grep '/00191113\.dcm$')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" move "$run" -o "$work/run.raw"
frames=${FRAMES:-256}
for _ in $(seq $((frames / 4))); do cat "$work/run.raw"; done >"$work/runs.raw"
# Best of five runs, in seconds.
best() {
  local b=
  for _ in 1 2 3 4 5; do
    local s e t
    s=$(date +%s.%N)
    "$tool" sub --mask-frame 0 --threads 1 "$@" "$work/runs.raw" -o "$work/out.raw" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
base=$(best)
for r in 8 32; do
  t=$(best --auto-shift "$r")
  printf 'auto-shift R = %2d: %7.2f ms per frame (one thread, %d frames, search only)\n' \
    "$r" "$(echo "($t - $base) * 1000 / $frames" | bc -l)" "$frames"
done
