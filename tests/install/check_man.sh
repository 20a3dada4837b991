#!/usr/bin/env bash
# A manual page is well formed when man formats it without a single warning and mandoc's
# lint finds nothing to say, down to its style messages; and it names what it must: each
# TEXT somewhere (the paths this build was configured with, among them), each MESSAGE of
# the program as an entry of its DIAGNOSTICS section, at the start of a line there.
# usage: check_man.sh PAGE TEXT... [-- MESSAGE...]
set -euo pipefail
page=$1
shift
texts=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  texts+=("$1")
  shift
done
[ $# -gt 0 ] && shift
export LC_ALL=C.UTF-8 # a locale every Debian has: man warns about one that is missing
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page: man warns:"
  echo "$warnings"
  exit 1
fi
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 1; }
if ! lint=$(mandoc -Tlint "$page" 2>&1) || [ -n "$lint" ]; then
  echo "$page: mandoc -Tlint says:"
  echo "$lint"
  exit 1
fi
# Filled lines are justified, which may widen a blank inside a wanted text.
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | tr -s ' ')
for want in "${texts[@]}"; do
  if ! grep -qF -- "$want" <<<"$text"; then
    echo "$page does not mention: $want"
    exit 1
  fi
done
diagnostics=$(awk '/^[A-Z]/ { d = $0 == "DIAGNOSTICS" } d { sub(/^ +/, ""); print }' <<<"$text")
for want in "$@"; do
  if ! awk -v w="$want" 'index($0, w) == 1 { found = 1 } END { exit !found }' <<<"$diagnostics"
  then
    echo "$page: DIAGNOSTICS has no entry for: $want"
    exit 1
  fi
done
