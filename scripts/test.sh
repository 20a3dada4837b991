#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: packages, build, every test; the
# demonstration that runs both programs end to end from a build of their own; the same
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer; then a minute of
# fuzzing for each touch reader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev libgtest-dev libpng-dev \
  xvfb xserver-xephyr xfonts-base xdotool strace valgrind man-db dpkg-dev file \
  lintian devscripts
jobs=$(nproc)

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

bash scripts/demo.sh

# Sanitizers halt the program at the first error, which fails the test that ran it.
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$asan" -j "$jobs" --output-on-failure

bash scripts/fuzz.sh
