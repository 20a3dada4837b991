#!/usr/bin/env bash
# CPack builds the Debian package: it holds the installed files under /usr and depends on
# Xlib's run-time library.
# usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d /tmp/touchcal-deb-XXXXXX)
trap 'rm -rf "$out"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { echo "no .deb made"; cat "$out/cpack.log"; exit 1; }
deb=${debs[0]}
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
if ! grep -qE '(^|, )libx11-6( |,|$)' <<<"$depends"; then
  echo "Depends lacks libx11-6: $depends"
  exit 1
fi
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/calibrate ./usr/bin/ttycalibrate ./usr/bin/calcheck \
  ./usr/share/man/man1/calibrate.1 ./usr/share/man/man1/ttycalibrate.1 \
  ./usr/share/man/man1/calcheck.1; do
  grep -qxF "$f" <<<"$contents" || { echo "package lacks $f"; echo "$contents"; exit 1; }
done
if grep -q touchsim <<<"$contents"; then
  echo "the test tool touchsim must not be packaged"
  exit 1
fi
