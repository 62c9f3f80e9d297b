#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs install-deps.sh against stand-ins for dpkg-query, dpkg, apt-get and
# sudo that answer from a made-up package state and log what they are asked,
# and checks what it would install for each case.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query -W -f='${Status}' PKG: the state file's last line for PKG, if
# any.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for p; do :; done
line=$(grep "^$p " "$STATE" | tail -n1)
[ -n "$line" ] || exit 1
printf '%s' "${line#* }"
EOF
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/sh
case $1 in
  --print-foreign-architectures) cat "$FOREIGN" ;;
  *) echo "dpkg $*" >>"$LOG" ;;
esac
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STATE=$work/state LOG=$work/log FOREIGN=$work/foreign

failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Sets the state: each argument is PKG=STATUS, a later one overriding an
# earlier; the rest are not known.
state() {
  : >"$STATE"
  : >"$FOREIGN"
  local kv
  for kv; do echo "${kv%%=*} ${kv#*=}" >>"$STATE"; done
}
# Runs install-deps.sh with the given profiles; sets rc and installs (the
# packages of its apt-get install, one a line, sorted).
run() {
  rc=0
  : >"$LOG"
  bash "$here/install-deps.sh" "$@" >"$work/out" 2>&1 || rc=$?
  installs=$(sed -n 's/^apt-get install -y --no-install-recommends //p' "$LOG" | tr ' ' '\n' | sort)
}
ok="install ok installed"
native_all=("cmake=$ok" "make=$ok" "g++=$ok" "libpng-dev=$ok")
native_all+=("libgdcm-dev=$ok")  # the tool links GDCM for DICOM

# Usage errors install nothing.
state
run
[ $rc -eq 2 ] || bad "no profile: exit $rc, not 2"
run native bogus
[ $rc -eq 2 ] || bad "unknown profile: exit $rc, not 2"
[ -s "$LOG" ] && bad "unknown profile still ran: $(cat "$LOG")"

# Nothing missing: no apt-get at all, not even an update.
state "${native_all[@]}"
run native
[ $rc -eq 0 ] || bad "native, all installed: exit $rc: $(cat "$work/out")"
[ -s "$LOG" ] && bad "native, all installed, still ran: $(cat "$LOG")"

# A package removed but for its configuration files, or half installed,
# is missing; the rest of the profile is not installed again.
for status in "deinstall ok config-files" "install ok half-configured" "install ok unpacked"; do
  state "${native_all[@]}" libpng-dev="$status"
  run native
  [ $rc -eq 0 ] || bad "native, libpng-dev $status: exit $rc"
  [ "$installs" = libpng-dev ] || bad "native, libpng-dev $status: installs [$installs]"
  [ "$(head -n1 "$LOG")" = "apt-get update" ] || bad "native, libpng-dev $status: no update first: $(cat "$LOG")"
done

# The native profile alone: none of the other profiles' packages, and no
# i386 architecture.
state
run native
grep -q add-architecture "$LOG" && bad "native added an architecture"
for p in cmake make g++ libpng-dev; do
  grep -qx -- "$p" <<<"$installs" || bad "native does not install $p"
done
for p in googletest wine wine32:i386 g++-mingw-w64-i686 clang libopencv-dev libbenchmark-dev python3 \
         debhelper lintian debootstrap; do
  grep -qx -- "$p" <<<"$installs" && bad "native installs $p"
done

# Windows on a machine without i386: the architecture first, then the
# update, then the install.
state "${native_all[@]}"
run windows
order=$(sed 's/ .*-recommends .*/ install/' "$LOG")
[ "$order" = $'dpkg --add-architecture i386\napt-get update\napt-get install' ] \
  || bad "windows without i386: ran [$order]"
grep -qx 'wine32:i386' <<<"$installs" || bad "windows does not install wine32:i386"
# ... and with i386 already there, or with the loader installed, no new
# architecture.
state "${native_all[@]}"
echo i386 >"$FOREIGN"
run windows
grep -q add-architecture "$LOG" && bad "windows with i386 present added it again"
state "${native_all[@]}" wine32:i386="$ok"
run windows
grep -q add-architecture "$LOG" && bad "windows with wine32:i386 installed added i386"

# A package in two named profiles, or a profile named twice, is asked for
# once; "all" is every profile together.
state
union=""
for p in native tests windows sanitize bench debian; do
  run "$p"
  union+="$installs"$'\n'
done
union=$(sort -u <<<"$union" | sed '/^$/d')
run all
[ "$installs" = "$union" ] || bad "all is not every profile: [$installs] vs [$union]"
run native native sanitize windows
dups=$(uniq -d <<<"$installs")
[ -z "$dups" ] || bad "asked twice for: $dups"

if [ $failures -ne 0 ]; then
  echo "install-deps.sh: $failures failed"
  exit 1
fi
echo "install-deps.sh: every case as expected"
