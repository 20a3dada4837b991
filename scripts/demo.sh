#!/usr/bin/env bash
# Try it without a kiosk: builds both programs with their device and calibration file in a
# scratch directory, runs each on a virtual X server against a simulated touch controller,
# prints the calibration file it wrote, checks that the file maps every touch onto its
# target, and saves a screenshot of every phase; then runs calibrate once more with a
# calibration file that cannot be written, for the picture of the save error.
# usage: bash scripts/demo.sh [SCREENSHOT_DIR]    (default: build-demo/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make pkg-config libx11-dev libpng-dev xvfb xfonts-base

build=${DEMO_BUILD_DIR:-build-demo}
shots=${1:-$build/screenshots}
width=1024
height=768
scratch=$(mktemp -d /tmp/touchcal-demo-XXXXXX)
started=() # every process this script starts, stopped on the way out

running() { # true while process $1 runs (a zombie waiting to be reaped has ended)
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ $stat != Z* ]]
}

cleanup() {
  local pid
  for pid in "${started[@]}"; do
    if running "$pid"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "demo: $*" >&2
  exit 1
}

echo "== Building calibrate and ttycalibrate into $build, their device and calibration"
echo "   file in $scratch"
if ! { cmake -S . -B "$build" -DBUILD_TESTING=OFF -DBUILD_TOUCHSIM=ON \
  -DCALIBRATE_DEVICE="$scratch/dev/qvusb" -DCALIBRATE_FILE="$scratch/etc/QV3Point.cal" \
  -DTTYCALIBRATE_DEVICE="$scratch/dev/ttyS0" -DTTYCALIBRATE_FILE="$scratch/etc/QV3PointS.cal" &&
  cmake --build "$build" -j "$(nproc)" --target calibrate ttycalibrate touchsim calcheck; } \
  >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  fail "the build failed"
fi
mkdir -p "$scratch/dev" "$scratch/etc" "$scratch/fb" "$shots"

# The virtual X server picks a free display and names it once it accepts connections.
Xvfb -displayfd 9 -screen 0 "${width}x${height}x24" -fbdir "$scratch/fb" -nolisten tcp \
  -noreset 9>"$scratch/display" 2>"$scratch/xvfb.log" &
started+=($!)
xvfb=$!
deadline=$((SECONDS + 10))
until [ "$(wc -l <"$scratch/display")" -ge 1 ]; do
  running "$xvfb" || { cat "$scratch/xvfb.log"; fail "Xvfb did not start"; }
  [ $SECONDS -lt $deadline ] || fail "Xvfb did not start within 10 s"
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY
echo "== Xvfb on display $DISPLAY, ${width}x${height}"

# The targets: one sixth of the screen in from its edges, top left, top right, bottom left.
target_x=($((width / 6)) $((5 * width / 6)) $((width / 6)))
target_y=($((height / 6)) $((height / 6)) $((5 * height / 6)))

# A plausible controller: 0 to 4095 on both axes over a glass a little larger than the
# picture, its y axis running upward, mounted ANGLE degrees askew.
controller_position() { # screen x, screen y, angle -> controller x,y
  awk -v sx="$1" -v sy="$2" -v deg="$3" -v w="$width" -v h="$height" 'BEGIN {
    a = deg * atan2(0, -1) / 180
    u = sx / w - 0.5; v = sy / h - 0.5
    ru = cos(a) * u - sin(a) * v; rv = sin(a) * u + cos(a) * v
    printf "%d,%d", int(2048 + 3900 * ru + 0.5), int(2048 - 3900 * rv + 0.5)
  }'
}

# run SHOTS PROGRAM CONTROLLER DEVICE FILE ANGLE [TOUCHSIM OPTION]...
# A FILE that is a directory cannot be written: then the run must end by its idle timeout
# with the file as it was.
run() {
  local name=$1 program=$2 controller=$3 device=$4 file=$5 angle=$6
  shift 6
  local unwritable=false
  [ ! -d "$file" ] || unwritable=true
  local touches=() checks=() i t
  for i in 0 1 2; do
    t=$(controller_position "${target_x[i]}" "${target_y[i]}" "$angle")
    touches+=("$t")
    checks+=("$t=${target_x[i]},${target_y[i]}")
  done
  echo
  echo "== $program, with a $controller controller at $device ($angle degrees askew)"
  $unwritable && echo "   and its calibration file $file a directory"
  rm -f "$device" # a FIFO left from an earlier run would be opened before touchsim makes its own
  # The program opens its device at once; touchsim makes it, then waits until the
  # program has armed its touch input before it touches.
  (
    until [ -e "$device" ]; do sleep 0.02; done
    exec "$build/$program"
  ) >"$scratch/$program.out" 2>&1 &
  local pid=$!
  started+=("$pid")
  "$build/tools/touchsim" "$controller" "$device" --pid "$pid" \
    --framebuffer "$scratch/fb/Xvfb_screen0" --shots "$shots/$name" "$@" "${touches[@]}" &
  local sim=$!
  started+=("$sim")

  # A calibration ends two seconds after the third touch; the idle timeout takes 15.
  local limit=25
  $unwritable && limit=35
  local deadline=$((SECONDS + limit))
  while running "$pid"; do
    [ $SECONDS -lt $deadline ] || fail "$program still runs after $limit s"
    # touchsim stays until the program has ended, unless it failed.
    running "$sim" || { wait "$sim" || true; fail "touchsim gave up"; }
    sleep 0.05
  done
  local status=0
  wait "$pid" || status=$?
  wait "$sim" || fail "touchsim failed"
  echo "-- $program ended with status $status; its console:"
  cat "$scratch/$program.out"
  [ "$status" -eq 0 ] || fail "$program ended with status $status"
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
  echo "-- calcheck $file ${checks[*]}"
  "$build/tools/calcheck" "$file" "${checks[@]}" || fail "calcheck rejects $file"
}

run calibrate calibrate usb "$scratch/dev/qvusb" "$scratch/etc/QV3Point.cal" 1.5 --moves 3
run ttycalibrate ttycalibrate serial "$scratch/dev/ttyS0" "$scratch/etc/QV3PointS.cal" -2 \
  --moves 2 --noise 3 --split --bad
# calibrate's file, replaced by a directory: the picture of the save error.
rm "$scratch/etc/QV3Point.cal"
mkdir "$scratch/etc/QV3Point.cal"
run save-error calibrate usb "$scratch/dev/qvusb" "$scratch/etc/QV3Point.cal" 1.5 --moves 3

kill "$xvfb"
wait "$xvfb" || true
for pid in "${started[@]}"; do
  ! running "$pid" || fail "process $pid is still running"
done
echo
echo "== Both calibrations check out, in $SECONDS s. Screenshots (before each touch, and"
echo "   after the last):"
ls "$shots"/*.png
