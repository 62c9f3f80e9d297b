#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The whole native suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the library too, any report stops the test),
# then the thread stress test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan
