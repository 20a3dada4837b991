#!/usr/bin/env bash
# Builds the fuzz targets of the touch readers with clang and runs each for a bounded time on
# a copy of the seed corpus; any finding fails the run and leaves its input in the build dir.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake make clang libclang-rt-14-dev libx11-dev x11proto-dev
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTOUCHCAL_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)" --target serial_fuzz event_device_fuzz

status=0
for target in serial event_device; do
  work=$build/fuzz/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp tests/fuzz/corpus/$target/* "$work/corpus/"
  echo "== ${target}_fuzz: $seconds s"
  rc=0
  "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  # The seed count, the final figures, and everything libFuzzer says about a finding.
  grep -E '^INFO: seed corpus|^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$work/log" || true
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
    echo "${target}_fuzz: finding (exit status $rc); its input: $(ls "$work/findings")"
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)' "$work/log" | tail -n 60
    status=1
  fi
  echo "corpus after the run: $(ls "$work/corpus" | wc -l) inputs"
done
exit $status
