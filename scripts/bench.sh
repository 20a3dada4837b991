#!/usr/bin/env bash
# Measures calibrate and ttycalibrate beside the peer calibrator xinput_calibrator on an Xvfb
# of the benchmark's own and prints the figures; its arguments go to the benchmark
# (-r ROUNDS, the idle runs of each: 5; --help).
# It reports and does not judge: it fails only when something could not be measured.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev x11proto-dev libgtest-dev libpng-dev \
  xvfb xfonts-base valgrind xinput-calibrator
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench
"$build/bench/bench" "$@"
