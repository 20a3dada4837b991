#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: packages, build, every test (the programs
# on real X servers and under Wayland compositors through Xwayland among them); the product
# code compiled once more with clang and -Werror; the programs as the package installs them,
# by the package's own autopkgtest in a clean Debian chroot and on this machine, and the
# package's install, remove and purge by piuparts; the programs in a virtual machine against the kernel's
# own drivers; the arithmetic again in a 32-bit build, compared with this one; the
# demonstration that runs both programs end to end from a build of their own; the same suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer; then a minute of fuzzing for
# each touch reader. A test that skips for a reason that cannot hold on this machine and
# build fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev x11proto-dev libgtest-dev libpng-dev \
  xvfb xserver-xephyr xfonts-base xdotool strace valgrind man-db mandoc dpkg-dev file \
  lintian blhc devscripts python3 debhelper clang
# The Wayland kiosks' suite: sway and weston with their Xwayland; grim takes sway's picture,
# wtype types into it and swaymsg lists its keyboard; xhost admits root to its Xwayland.
bash scripts/deps.sh sway weston xwayland grim wtype x11-xserver-utils
jobs=$(nproc)

# Whether an input event device has absolute x and y axes (bits 0 and 1 of its abs
# capabilities), as calcheck's --device test needs; a machine without input devices has none.
absolute_axes_device() {
  local abs
  for abs in /sys/class/input/event*/device/capabilities/abs; do
    [ -r "$abs" ] && (((0x$(awk '{print $NF}' "$abs") & 3) == 3)) && return 0
  done
  return 1
}
# The reasons to skip that may hold on this machine: no device for calcheck to read (the
# virtual kiosk below reads a real one then). CI runs the suite as root: a reason of root,
# mounts or device nodes hides a broken set-up there.
allowed_skips=()
absolute_axes_device || allowed_skips+=('^this machine has no readable input event device with absolute x and y axes ')

# ctest, then the tests it skipped: each must have a reason allowed here (the arguments).
run_ctest() {
  local dir=$1 junit
  shift
  junit=$(realpath "$dir")/ctest-junit.xml
  rm -f "$junit"
  # The output of passed and skipped tests kept whole: a skip's reason is at its end.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-junit "$junit" \
    --test-output-size-passed 1048576 --test-output-size-failed 1048576
  bash scripts/skips.sh "$junit" "$@"
}

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"
run_ctest "$build" "${allowed_skips[@]}"

# The product code compiles cleanly under clang as well: its warnings (C99 array designators,
# say) are errors there for anyone who builds with -Werror.
clang_build=${CLANG_BUILD_DIR:-build-clang}
cmake -S . -B "$clang_build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  -DBUILD_TESTING=OFF
cmake --build "$clang_build" -j "$jobs" --target calibrate ttycalibrate caltest ttycaltest calcheck

# The package's own test, as Debian runs it: the installed programs at their installed paths,
# in a clean chroot and here; piuparts in the same chroot.
bash scripts/autopkgtest.sh

# The same programs, as the package installs them, against the kernel's own input and serial
# drivers and real X servers (Xvfb, and Xorg with libinput) in a virtual machine.
bash tests/vm/vm_test.sh "$build"

# 32-bit x86 (i386) has no 128-bit integer type. Both programs link for it, the coefficient,
# refusal, saving and calcheck tests pass, and it prints what this build prints.
bash scripts/deps.sh g++-multilib libx11-dev:i386 libgtest-dev:i386 libpng-dev:i386
b32=${I386_BUILD_DIR:-build-i386}
cmake -S . -B "$b32" -DBUILD_TESTING=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
cmake --build "$b32" -j "$jobs" --target calibrate ttycalibrate caltest ttycaltest calcheck \
  unit_calibration unit_calfile unit_wide arith_table
for program in calibrate ttycalibrate caltest ttycaltest tools/calcheck; do
  file -L "$b32/$program" | grep -q 'ELF 32-bit.*Intel 80386' || { echo "$b32/$program: not i386"; exit 1; }
done
# No C++ run-time library there either.
bash tests/install/check_runtime.sh "$b32"
"$b32/tests/unit/unit_calibration" --gtest_filter='Coefficients.*:Refusal.*'
"$b32/tests/unit/unit_calfile"
"$b32/tests/unit/unit_wide"
cal=$(mktemp -d)
trap 'rm -rf "$cal"' EXIT
printf '%s' 8585200,2001190,-10245,345067050,10240,1500160,178073600, >"$cal/example.cal"
printf '%s' 1,-2147483648,-2147483648,2147483647,0,0,7, >"$cal/wide.cal"
printf '%s' -4,8,0,0,0,-2,4, >"$cal/negative.cal"
# The table of coefficients, verdicts and mappings, and calcheck's output for three files.
outputs() {
  "$1/tests/unit/arith_table"
  for f in "$cal"/*.cal; do
    "$1/tools/calcheck" "$f" 560,610=170,128 3490,590 0,0 -2147483648,-2147483648 \
      2147483647,-2147483648 -1,-1 2>&1 || echo "exit status $?"
  done
}
outputs "$build" >"$b32/outputs.native"
outputs "$b32" >"$b32/outputs.i386"
if ! cmp -s "$b32/outputs.native" "$b32/outputs.i386"; then
  echo "the i386 build prints otherwise than $build:"
  diff "$b32/outputs.native" "$b32/outputs.i386" | head -n 20
  exit 1
fi
echo "i386: the same $(wc -l <"$b32/outputs.i386") lines of coefficients, verdicts and mappings"

bash scripts/demo.sh

# Sanitizers halt the program at the first error, which fails the test that ran it.
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "$asan" "${allowed_skips[@]}" \
  '^a sanitizer build cannot run under valgrind$'

bash scripts/fuzz.sh
