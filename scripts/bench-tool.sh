#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sequences at the speed of the disk: times `dd bs=512K` copying a 2048-frame
# (1 GiB) .raw sequence and `veldarin mirror` and `veldarin smooth --level 3`
# on the same file, in the same run, ROUNDS times (default 5) in turn, with
# the input in the page cache and every output removed and the disk synced
# before each timing. It also times the kernels alone on one thread (a
# small program over the library), and prints the medians against the
# goals: mirror within 1.3 x of dd; smooth within 1.3 x of the larger of dd
# and the kernel time divided by the threads the tool used. A benchmark,
# not a test: it prints, and fails only if a command fails.
#   bash scripts/bench-tool.sh [DIR] [ROUNDS]
# DIR (default build/bench-tool) holds the 1 GiB input and, in turn, each
# output: it must have 2 GiB free, on the disk to be measured.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench-tool}
rounds=${2:-5}
frames=2048
frame_bytes=524288

# The preset configures the suites too, hence the tests profile.
bash scripts/install-deps.sh native tests
cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target veldarin_tool veldarin >/dev/null
tool=$PWD/build/native/bin/veldarin
mkdir -p "$dir"
input=$dir/seq.raw
output=$dir/out.raw

if [ "$(stat -c %s "$input" 2>/dev/null || echo 0)" != $((frames * frame_bytes)) ]; then
  echo "making $input: $frames frames of random pixels"
  head -c $((frames * frame_bytes)) /dev/urandom >"$input"
fi

# The kernels alone: each operation over one frame, frame after frame, on
# one thread, the same work the tool's threads share.
cat >"$dir/kernel_time.c" <<'EOF'
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "veldarin.h"

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 2048;
  int16_t* src = malloc(IMG_PIXELS * sizeof *src);
  int16_t* dst = malloc(IMG_PIXELS * sizeof *dst);
  for (int i = 0; i < IMG_PIXELS; ++i) src[i] = (int16_t)(rand() % 8192 - 4096);
  double start = Now();
  for (int f = 0; f < frames; ++f) RlRvsl(dst, src);
  const double mirror = Now() - start;
  start = Now();
  for (int f = 0; f < frames; ++f) SmthSharp(dst, src, SMTH_SMOOTH, 3);
  const double smooth = Now() - start;
  printf("%.0f %.0f\n", mirror * 1000, smooth * 1000);
  free(src);
  free(dst);
  return 0;
}
EOF
cc -O2 -std=gnu11 -Iinclude "$dir/kernel_time.c" -Lbuild/native/lib -lveldarin \
  -Wl,-rpath,"$PWD/build/native/lib" -o "$dir/kernel_time"
read -r kernel_mirror kernel_smooth < <("$dir/kernel_time" "$frames")

# Milliseconds that "$@" takes, its output to $dir/last.log.
timed() {
  rm -f "$output"
  sync
  cat "$input" >/dev/null
  local start end
  start=$(date +%s%N)
  "$@" >"$dir/last.log" 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The largest resident size, in KB, of "$@" run once more, untimed: VmHWM
# read until it ends.
peak_rss() {
  rm -f "$output"
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 kb
  while kill -0 "$pid" 2>/dev/null; do
    kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.01
  done
  wait "$pid"
  echo "$peak"
}

dd_ms=() mirror_ms=() smooth_ms=()
threads=0
printf '%-6s %8s %8s %8s   (ms, %d frames, %d MiB)\n' round dd mirror smooth "$frames" $((frames / 2))
for round in $(seq "$rounds"); do
  dd_ms+=("$(timed dd if="$input" of="$output" bs=512K status=none)")
  mirror_ms+=("$(timed "$tool" mirror "$input" -o "$output")")
  smooth_ms+=("$(timed "$tool" smooth --level 3 "$input" -o "$output")")
  threads=$(sed -n 's/.* on \([0-9]*\) threads$/\1/p' "$dir/last.log")
  printf '%-6s %8s %8s %8s\n' "$round" "${dd_ms[-1]}" "${mirror_ms[-1]}" "${smooth_ms[-1]}"
done
peak_kb=$(peak_rss "$tool" smooth --level 3 "$input" -o "$output")
rm -f "$output"

dd=$(median "${dd_ms[@]}")
mirror=$(median "${mirror_ms[@]}")
smooth=$(median "${smooth_ms[@]}")
floor=$((kernel_smooth / threads > dd ? kernel_smooth / threads : dd))
echo
echo "kernels alone, one thread: mirror ${kernel_mirror} ms, smooth --level 3 ${kernel_smooth} ms"
echo "the tool used ${threads} threads; smooth's largest resident size ${peak_kb} KB" \
  "(${threads} x 3 frames is $((threads * 3 * 512)) KB; the rest is the program and its libraries)"
awk -v dd="$dd" -v m="$mirror" -v s="$smooth" -v f="$floor" 'BEGIN {
  printf "median: dd %d ms, mirror %d ms, smooth %d ms\n", dd, m, s
  printf "mirror / dd              = %.2f (goal 1.30: %s)\n", m / dd, m / dd <= 1.3 ? "met" : "missed"
  printf "smooth / max(dd, kernel / threads = %d ms) = %.2f (goal 1.30: %s)\n", f, s / f, s / f <= 1.3 ? "met" : "missed"
}'
