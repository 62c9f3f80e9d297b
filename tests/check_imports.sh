#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks that each Windows program imports only system DLLs and VELDARIN.dll,
# so it runs with nothing but the DLL beside it.
# Usage: check_imports.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
fail=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u)
  for dep in $imports; do
    case "${dep,,}" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | veldarin.dll) ;;
      *) echo "FAIL: $(basename "$exe") imports $dep"; fail=1 ;;
    esac
  done
  echo "$(basename "$exe"): $(echo $imports)"
done
exit $fail
