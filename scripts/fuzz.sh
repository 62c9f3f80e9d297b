#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets and runs all of them side by side for SECONDS
# each (default 30), starting from the seed corpus in fuzz/corpus/<target>/,
# then prints each target's executions from libFuzzer's final stats. The
# targets are the six exports, the mask search and the tool's three readers
# (raw, PGM, PNG);
# a reader that asks for more than 32 MB in one allocation fails as a crash
# does. An input that breaks a target is copied to crashers/<target>/,
# where the native suite replays it from then on, and the run fails.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(mirror rotate smooth move sub add search raw_read pgm_read png_read)
targets+=(dicom)  # the tool's DICOM reader

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

work=build/fuzz/run
rm -rf "$work"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  limits=()
  case $t in *_read) limits=(-malloc_limit_mb=32) ;; esac
  # New inputs go to the scratch corpus; the checked-in seeds stay as they are.
  "build/fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "fuzz/corpus/$t" \
    >"$work/$t/log" 2>&1 &
  pids+=($!)
done

fail=0
printf '%-9s %12s %10s\n' target executions 'per second'
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$work/$t/log"
  if ! wait "${pids[$i]}"; then
    fail=1
    echo "FAIL: ${t}_fuzz; its log ends:"
    tail -n 40 "$log"
    mkdir -p "crashers/$t"
    cp "$work/$t/artifacts/"* "crashers/$t/" 2>/dev/null || true
    echo "kept: $(ls "crashers/$t")"
  fi
  execs=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$log")
  if [ -z "$execs" ]; then
    fail=1
    echo "FAIL: ${t}_fuzz printed no final stats"
  fi
  printf '%-9s %12s %10s\n' "$t" "${execs:-?}" "${rate:-?}"
done
exit $fail
