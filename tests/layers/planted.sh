#!/usr/bin/env bash
# The include check can fail: on a copy of the sources with core/calfile.cpp including
# screen/paint.h it must name that include and end with status 1.
# usage: planted.sh SOURCE_DIR
set -euo pipefail
src=$1
copy=$(mktemp -d /tmp/touchcal-layers-XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/tests"
cp -r "$src"/{core,screen,input,programs,run,tools} "$copy/"
cp -r "$src/tests/support" "$copy/tests/"
echo '#include "screen/paint.h"' >>"$copy/core/calfile.cpp"
status=0
out=$(bash "$src/scripts/layers.sh" "$copy") || status=$?
line=$(wc -l <"$src/core/calfile.cpp")
want="core/calfile.cpp:$((line + 1)): includes \"screen/paint.h\": core/ may include only core/"
if [ $status -ne 1 ] || [ "$out" != "$want" ]; then
  echo "the planted include gave status $status and:"
  echo "$out"
  exit 1
fi
echo "the planted include is found: $out"
