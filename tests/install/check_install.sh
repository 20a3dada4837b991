#!/usr/bin/env bash
# cmake --install into a staging directory: the two programs, their two test programs and the
# checker in bin/, a manual page for each in share/man/man1/, nothing else.
# usage: check_install.sh BUILD_DIR CALIBRATE_DEVICE TTYCALIBRATE_DEVICE
set -euo pipefail
build=$1
stage=$(mktemp -d /tmp/touchcal-stage-XXXXXX)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
files=$(cd "$stage" && find . ! -type d | sort)
programs="calcheck calibrate caltest ttycalibrate ttycaltest"
expected=$(for p in $programs; do echo "./usr/bin/$p"; done
  for p in $programs; do echo "./usr/share/man/man1/$p.1"; done)
if [ "$files" != "$expected" ]; then
  echo "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$files") || true
  exit 1
fi
# The programs themselves, not the tests' copies whose paths are relative, each under its own
# name: a test program says which it is.
for p in calibrate:$2 caltest:$2 ttycalibrate:$3 ttycaltest:$3; do
  program=${p%%:*} device=${p#*:}
  [ -x "$stage/usr/bin/$program" ] || { echo "$program is not executable"; exit 1; }
  grep -qaF "$device" "$stage/usr/bin/$program" || { echo "$program lacks $device"; exit 1; }
done
for program in caltest ttycaltest; do
  version=$("$stage/usr/bin/$program" --version)
  [[ $version == "$program (touchcal) "* ]] || { echo "$program --version: $version"; exit 1; }
done
"$stage/usr/bin/calcheck" --help | grep -q '^usage: calcheck'
echo "installed:"
echo "$files"
