#!/usr/bin/env bash
# A manual page is well formed when man formats it without a single warning, and it names
# what it must (the paths this build was configured with, among them).
# usage: check_man.sh PAGE TEXT...
set -euo pipefail
page=$1
shift
export LC_ALL=C.UTF-8 # a locale every Debian has: man warns about one that is missing
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page: man warns:"
  echo "$warnings"
  exit 1
fi
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for want in "$@"; do
  if ! grep -qF -- "$want" <<<"$text"; then
    echo "$page does not mention: $want"
    exit 1
  fi
done
