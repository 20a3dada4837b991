#!/usr/bin/env bash
# Refreshes the README's pictures in docs/screenshots/ from a demonstration run: the real
# calibrate and caltest on Xvfb, touched by the simulator (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
shots=$(mktemp -d /tmp/touchcal-shots-XXXXXX)
trap 'rm -rf "$shots"' EXIT
bash scripts/demo.sh "$shots"
# The demo's picture -> the README's.
while read -r from to; do
  cp "$shots/$from.png" "docs/screenshots/$to.png"
done <<'PICTURES'
calibrate-1 waiting-for-target-1
calibrate-2 waiting-for-target-2
calibrate-3 waiting-for-target-3
calibrate-done saved
save-error-done save-error
caltest-done test-passed
caltest-skewed-done test-failed
PICTURES
echo "== docs/screenshots/ refreshed"
