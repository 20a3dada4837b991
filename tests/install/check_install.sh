#!/usr/bin/env bash
# cmake --install into a staging directory: the two programs and the checker in bin/, a
# manual page for each in share/man/man1/, nothing else.
# usage: check_install.sh BUILD_DIR CALIBRATE_DEVICE TTYCALIBRATE_DEVICE
set -euo pipefail
build=$1
stage=$(mktemp -d /tmp/touchcal-stage-XXXXXX)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
files=$(cd "$stage" && find . ! -type d | sort)
expected="./usr/bin/calcheck
./usr/bin/calibrate
./usr/bin/ttycalibrate
./usr/share/man/man1/calcheck.1
./usr/share/man/man1/calibrate.1
./usr/share/man/man1/ttycalibrate.1"
if [ "$files" != "$expected" ]; then
  echo "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$files") || true
  exit 1
fi
# The programs themselves, not the tests' copies whose paths are relative.
grep -qaF "$2" "$stage/usr/bin/calibrate" || { echo "calibrate lacks $2"; exit 1; }
grep -qaF "$3" "$stage/usr/bin/ttycalibrate" || { echo "ttycalibrate lacks $3"; exit 1; }
"$stage/usr/bin/calcheck" --help | grep -q '^usage: calcheck'
echo "installed:"
echo "$files"
