#!/usr/bin/env bash
# Try it without a kiosk: builds the programs with their device and calibration file in a
# scratch directory and runs them on a virtual X server against a simulated touch
# controller: calibrate, then caltest on the file it wrote; ttycalibrate, then ttycaltest on
# its file. It prints each calibration file, checks with calcheck that it maps every touch
# onto its target and prints it converted for libinput; each test must find its calibration
# good. Then caltest once more on calibrate's file skewed on purpose, which it must find off,
# and calibrate once more with a calibration file that cannot be written, for the picture of
# the save error. Every run leaves a screenshot of every phase.
# usage: bash scripts/demo.sh [SCREENSHOT_DIR]    (default: build-demo/screenshots)
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: one per CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev x11proto-dev libpng-dev xvfb xfonts-base

build=${DEMO_BUILD_DIR:-build-demo}
shots=${1:-$build/screenshots}
width=1024
height=768
scratch=$(mktemp -d /tmp/touchcal-demo-XXXXXX)

# Processes are judged by what bash learns when they end (wait), not by looking at /proc: a
# process seen there is only a moment's picture, and a pid already reaped may belong to
# someone else by then.
cleanup() {
  local pids
  # Jobs not reaped yet, so their pids are still this script's children.
  pids=$(jobs -rp)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
  fi
  wait
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "demo: $*" >&2
  exit 1
}

echo "== Building calibrate, ttycalibrate, caltest and ttycaltest into $build, their device"
echo "   and calibration file in $scratch"
if ! { cmake -S . -B "$build" -DBUILD_TESTING=OFF -DBUILD_TOUCHSIM=ON \
  -DCALIBRATE_DEVICE="$scratch/dev/qvusb" -DCALIBRATE_FILE="$scratch/etc/QV3Point.cal" \
  -DTTYCALIBRATE_DEVICE="$scratch/dev/ttyS0" -DTTYCALIBRATE_FILE="$scratch/etc/QV3PointS.cal" &&
  cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target calibrate ttycalibrate caltest ttycaltest touchsim calcheck; } \
  >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  fail "the build failed"
fi
mkdir -p "$scratch/dev" "$scratch/etc" "$scratch/fb" "$shots"

# The virtual X server picks a free display and names it once it accepts connections. Read
# through a FIFO, the name comes the moment it is written, and end of file says that Xvfb
# ended without one.
mkfifo "$scratch/display"
Xvfb -displayfd 9 -screen 0 "${width}x${height}x24" -fbdir "$scratch/fb" -nolisten tcp \
  -noreset 9>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
display=""
got=0
read -r -t 10 display <"$scratch/display" || got=$?
if [ -z "$display" ]; then
  [ "$got" -le 128 ] || fail "Xvfb did not start within 10 s"
  status=0
  wait "$xvfb" || status=$?
  cat "$scratch/xvfb.log"
  fail "Xvfb did not start: it ended with status $status"
fi
DISPLAY=":$display"
export DISPLAY
echo "== Xvfb on display $DISPLAY, ${width}x${height}"

# The calibration's targets, one sixth of the screen in from its edges: top left, top
# right, bottom left. The test's, which the calibration never used: the centre, bottom
# right, top centre, left centre. Read by name, through run's references.
# shellcheck disable=SC2034
{
  calibration_targets=("$((width / 6)),$((height / 6))" "$((5 * width / 6)),$((height / 6))"
    "$((width / 6)),$((5 * height / 6))")
  test_targets=("$((width / 2)),$((height / 2))" "$((5 * width / 6)),$((5 * height / 6))"
    "$((width / 2)),$((height / 6))" "$((width / 6)),$((height / 2))")
}

# shellcheck source=scripts/glass.sh
. scripts/glass.sh

# The controller of each kiosk: its kind, its device, the degrees it is mounted askew, and
# how it touches (touchsim's options). A calibration and its test use the same one.
# shellcheck disable=SC2034
{
  usb=(usb "$scratch/dev/qvusb" 1.5 --moves 3)
  serial=(serial "$scratch/dev/ttyS0" -2 --moves 2 --noise 3 --split --bad)
}

# run SHOTS CONTROLLER TARGETS STATUS PROGRAM [ARGUMENT]...
# Runs PROGRAM while CONTROLLER (usb or serial) touches each of TARGETS (calibration_targets
# or test_targets) in turn, and prints its console; it must end with STATUS. The screenshots
# are SHOTS-1.png, ... and SHOTS-done.png. Leaves "controller x,y=screen x,y" for each touch
# in touched.
run() {
  local name=$1 wanted=$4 program=$5
  local -n controller=$2 targets=$3
  shift 5
  local kind=${controller[0]} device=${controller[1]} angle=${controller[2]} t
  touched=()
  for t in "${targets[@]}"; do
    touched+=("$(controller_position "${t%,*}" "${t#*,}" "$angle")=$t")
  done
  echo
  echo "== $program${*:+ $*}, with a $kind controller at $device ($angle degrees askew)"
  rm -f "$device" # a FIFO left from an earlier run would be opened before touchsim makes its own
  # The program opens its device at once; touchsim makes it, then waits until the
  # program has armed its touch input before it touches.
  (
    deadline=$((SECONDS + 10))
    until [ -e "$device" ]; do
      [ $SECONDS -lt $deadline ] || { echo "demo: touchsim made no $device within 10 s"; exit 1; }
      sleep 0.02
    done
    exec "$build/$program" "$@"
  ) >"$scratch/$name.out" 2>&1 &
  local pid=$!
  "$build/tools/touchsim" "$kind" "$device" --pid "$pid" \
    --framebuffer "$scratch/fb/Xvfb_screen0" --shots "$shots/$name" "${controller[@]:3}" \
    "${touched[@]%%=*}" &
  local sim=$!
  # A run ends two seconds after its last touch, or by the idle timeout 15 s after it. The
  # timer is the run's deadline.
  local limit=35
  sleep "$limit" >/dev/null 2>&1 &
  local timer=$!

  # Whichever ends first (wait -n -p: bash 5.1). touchsim ends once every touch is played
  # and the program has ended, so it may end before the program is reaped here; its status
  # says whether it failed.
  local status="" sim_status="" ended code waiting
  while [ -z "$status" ] || [ -z "$sim_status" ]; do
    waiting=()
    [ -n "$status" ] || waiting+=("$pid")
    [ -n "$sim_status" ] || waiting+=("$sim")
    code=0
    wait -n -p ended "${waiting[@]}" "$timer" || code=$?
    case $ended in
    "$pid") status=$code ;;
    "$sim")
      sim_status=$code
      [ "$code" -eq 0 ] || break
      ;;
    *) # the timer
      [ -n "$status" ] || fail "$program still runs after $limit s"
      fail "touchsim did not end within $limit s, though $program ended with status $status"
      ;;
    esac
  done
  kill "$timer" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  if [ "$sim_status" -ne 0 ]; then
    if [ -n "$status" ]; then
      echo "-- $program ended with status $status; its console:"
    else
      echo "-- $program's console so far:"
    fi
    cat "$scratch/$name.out"
    fail "touchsim failed with status $sim_status"
  fi
  echo "-- $program ended with status $status; its console:"
  cat "$scratch/$name.out"
  [ "$status" -eq "$wanted" ] || fail "$program ended with status $status, not $wanted"
}

# calibration SHOTS CONTROLLER PROGRAM FILE
# A calibration run, then its FILE printed and checked with calcheck. A FILE that is a
# directory cannot be written: then the run must end by its idle timeout with the file as
# it was and status 2, which says that nothing was saved.
calibration() {
  local name=$1 controller=$2 program=$3 file=$4
  local unwritable=false
  [ ! -d "$file" ] || unwritable=true
  run "$name" "$controller" calibration_targets "$($unwritable && echo 2 || echo 0)" "$program"
  if $unwritable; then
    if [ ! -d "$file" ] || [ -n "$(ls -A "$file")" ]; then
      fail "$program changed $file"
    fi
    echo "-- nothing was saved: $file is still an empty directory"
    return
  fi
  [ -f "$file" ] || fail "$program wrote no $file"
  echo "-- $file:"
  cat "$file"
  echo
  echo "-- calcheck $file ${touched[*]}"
  "$build/tools/calcheck" "$file" "${touched[@]}" || fail "calcheck rejects $file"
  local convert=(--libinput --screen "${width}x${height}" --range "$controller_range" "$file")
  echo "-- calcheck ${convert[*]}"
  "$build/tools/calcheck" "${convert[@]}" || fail "calcheck cannot convert $file for libinput"
}

calibration calibrate usb calibrate "$scratch/etc/QV3Point.cal"
run caltest usb test_targets 0 caltest
calibration ttycalibrate serial ttycalibrate "$scratch/etc/QV3PointS.cal"
run ttycaltest serial test_targets 0 ttycaltest

# calibrate's file with xa, the weight of the controller's x in screen x, 5 % too large: the
# picture stretched sideways, the more the further right the touch.
IFS=, read -r -a c <"$scratch/etc/QV3Point.cal" || true # no line break ends the file
[ ${#c[@]} -eq 7 ] || fail "$scratch/etc/QV3Point.cal does not hold seven numbers"
c[1]=$((c[1] * 21 / 20))
printf '%s,' "${c[@]}" >"$scratch/etc/skewed.cal"
echo
echo "== $scratch/etc/skewed.cal, calibrate's file with its second number (xa) 5 % larger:"
cat "$scratch/etc/skewed.cal"
echo
run caltest-skewed usb test_targets 1 caltest --file "$scratch/etc/skewed.cal"

# calibrate's file, replaced by a directory: the picture of the save error.
rm "$scratch/etc/QV3Point.cal"
mkdir "$scratch/etc/QV3Point.cal"
echo
echo "== $scratch/etc/QV3Point.cal is now a directory, which calibrate cannot save to"
calibration save-error usb calibrate "$scratch/etc/QV3Point.cal"

kill "$xvfb"
wait "$xvfb" || true
left=$(jobs -rp)
[ -z "$left" ] || fail "processes still running: ${left//$'\n'/ }"
echo
echo "== Both calibrations check out and pass their tests, and the skewed file fails its"
echo "   test, in $SECONDS s. Screenshots (before each touch, and after the last):"
ls "$shots"/*.png
