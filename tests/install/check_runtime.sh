#!/usr/bin/env bash
# The programs need no C++ run-time library: calibrate, ttycalibrate, caltest and ttycaltest
# name Xlib and the C library alone among the shared libraries they need, calcheck the C
# library alone. For any other library the symbols that pulled it in are listed.
# usage: check_runtime.sh BUILD_DIR
set -euo pipefail
build=$1
status=0
# Names without their versions, sorted.
names() { awk '{print $NF}' | sed 's/@.*//' | sort -u; }
check() {
  local program=$1 needed lib path
  shift
  [ -f "$program" ] || { echo "$program: not built"; status=1; return; }
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p')
  echo "$program needs:" $needed
  for lib in $needed; do
    [[ " $* " == *" $lib "* ]] && continue
    status=1
    path=$(ldd "$program" | awk -v l="$lib" '$1 == l {print $3}')
    echo "  $lib, not only $*, for:" $(comm -12 <(nm -D --undefined-only "$program" | names) \
      <(nm -D --defined-only "$path" | names))
  done
}
for program in calibrate ttycalibrate caltest ttycaltest; do
  check "$build/$program" libX11.so.6 libc.so.6
done
check "$build/tools/calcheck" libc.so.6
exit $status
