#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: packages, build, every test, and the
# demonstration that runs both programs end to end from a build of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev libgtest-dev libpng-dev \
  xvfb xserver-xephyr xfonts-base xdotool strace man-db dpkg-dev file
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
bash scripts/demo.sh
