#!/bin/sh
# The test machine's init. Booted (as process 1) it sets the machine up and runs the scenarios
# that the host names in /scenarios.env, for the boot that the kernel's command line asks for
# (touchcal=main or touchcal=power-cut), each in a process group of its own with its own
# deadline. "/init scenario NAME" is one scenario: it ends in a verdict line that the host
# reads from the console ("@@ VERDICT name PASS" or "FAIL why"), with what the programs
# printed and wrote as "@@ DATA name label base64" lines. A new scenario is a function
# scenario_NAME here (dashes in NAME as underscores) and NAME:DEADLINE in its boot's list in
# vm_test.sh.
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
. /scenarios.env

say() { echo "@@ $*"; }
begin() {
  scenario=$1
  problems=
  # What the scenario before left to udev (a device's removal, its link's) is done.
  [ ! -e /run/udev/control ] || udevadm settle --timeout=10
  say BEGIN "$scenario"
}
check() { # what went wrong if the command fails, the command
  what=$1
  shift
  "$@" || problems="$problems; $what"
}
show() { # label file
  [ -e "$2" ] && say DATA "$scenario" "$1" "$(base64 "$2" | tr -d '\n')"
}
end() {
  if [ -z "$problems" ]; then say VERDICT "$scenario" PASS; else say VERDICT "$scenario" FAIL "${problems#; }"; fi
}
# The clock in hundredths of a second since boot, in $now; no process started for it.
clock() {
  read -r up _ </proc/uptime
  f=${up#*.}
  now=$((${up%.*} * 100 + ${f#0}))
}
# Runs a command every 50 ms until it holds, for at most $1 seconds by the clock.
wait_for() {
  clock
  limit=$((now + $1 * 100))
  shift
  until "$@"; do
    clock
    [ $now -lt $limit ] || return 1
    sleep 0.05
  done
}
seconds() { # hundredths -> seconds, for messages
  printf '%d.%02d' $(($1 / 100)) $(($1 % 100))
}
ended() { # pid: the process has ended (a zombie has too)
  state=
  read -r _ _ state _ 2>/dev/null </proc/$1/stat
  [ -z "$state" ] || [ "$state" = Z ]
}
# Whether process $1 has the device at $2 open with I/O signals on: its touch input armed.
armed() {
  dev=$(readlink -f "$2") || return 1
  for fd in /proc/$1/fd/*; do
    [ "$(readlink "$fd")" = "$dev" ] || continue
    flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$1/fdinfo/${fd##*/}")
    [ $((0$flags & 020000)) -ne 0 ] && return 0
  done
  return 1
}
same() { cmp -s "$1" "$2"; }
empty() { [ ! -s "$1" ]; }
x_free() { xdpyinfo -display :1 >/dev/null 2>&1; }
# A calibration run that ended as a save does: status 0, the program's restart request, a
# file that calcheck finds on every target. Ends the scenario. Program, file, calcheck's touches.
saved_as_shown() {
  check "status $status, not 0" [ $status -eq 0 ]
  check "standard output is not the restart request" same /tmp/out "/expected/$1.out"
  check "standard error is not empty" empty /tmp/err
  calcheck "$2" $3 >/tmp/check 2>&1
  check "calcheck finds a target missed" [ $? -eq 0 ]
  show stdout /tmp/out
  show stderr /tmp/err
  show file "$2"
  show calcheck /tmp/check
  end
}
# Starts a program once udev has linked the touch screen that touchsim made, as a kiosk
# starts it.
start_on_device() {
  (
    wait_for 10 [ -e /dev/input/qvusb ]
    exec "$@"
  ) >/tmp/out 2>/tmp/err &
  pid=$!
}
# touchsim's status, with what it said when it failed.
sim_ok() {
  wait $sim
  check "touchsim: status $?: $(cat /tmp/sim)" [ $? -eq 0 ]
}
# The test program's line for each of the four targets, in order: each target where the
# screen puts it and, when a limit is given, its error below that limit. Output, limit or "".
target_lines() {
  awk -v targets="$test_targets" -v limit="$2" '
    BEGIN { n = split(targets, t, " ") }
    /^Target [0-9] / {
      k++
      at = $0; sub(/.* at /, "", at); sub(/:.*/, "", at)
      err = $0; sub(/.*error /, "", err); sub(/ px$/, "", err)
      if ($2 != k || at != t[k]) { print "line " k " is for another target: " $0; bad = 1 }
      else if (limit != "" && !(err + 0 < limit + 0)) { print "target " k " off by " err " px"; bad = 1 }
    }
    END { if (k != n) { print k + 0 " target lines, not " n; bad = 1 } exit bad }' "$1" >/tmp/lines
}

# (a) calibrate on the uinput touch screen, which the package's udev rule alone links at
# /dev/input/qvusb (touchsim checks that the link leads to its node), three touches.
scenario_calibrate() {
  rm -f /etc/QV3Point.cal
  start_on_device calibrate
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 $usb_touches >/tmp/sim 2>&1 &
  sim=$!
  wait $pid
  status=$?
  sim_ok
  cp /etc/QV3Point.cal /tmp/calibrate.cal
  saved_as_shown calibrate /etc/QV3Point.cal "$usb_checks"
}

# (a2) A second tap on the first target, 25 px off and a hand's pace later: the kernel's axis
# ranges put it on the screen, so it is no touch for the second target and the three real
# touches give the same file as (a).
scenario_second_tap() {
  rm -f /etc/QV3Point.cal
  set -- $usb_touches
  tap="$((${1%,*} + 100)),$((${1#*,} - 75))"
  start_on_device calibrate
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 --delay 0.4 $1 $tap $2 $3 >/tmp/sim 2>&1 &
  sim=$!
  wait $pid
  status=$?
  sim_ok
  check "the file is not the one of the three real touches" same /etc/QV3Point.cal /tmp/calibrate.cal
  saved_as_shown calibrate /etc/QV3Point.cal "$usb_checks"
}

# (b) The device unplugged while the finger is down or after a touch: the run counts down and
# ends by its timeout, 15 s after the last touch it took (the start, when it took none), the
# file as it was, the X server free again. Times by the clock, in hundredths of a second:
# $since, when the idle clock started as the guest saw it, and $slack, time the program was
# stopped and could not count.
unplug_ends() {
  wait $pid
  status=$?
  clock
  took=$((now - since))
  sim_ok
  check "the device did not go away" [ ! -e "$node" ]
  check "status $status, not 0" [ $status -eq 0 ]
  check "standard output is not empty" empty /tmp/out
  check "standard error is not empty" empty /tmp/err
  check "the old file changed" same /etc/QV3Point.cal /expected/old.cal
  # The program's clock ticks by its timer: a tick the loaded machine delays is late, never
  # early, so the end is never before 15 s (less the half second the guest may see the start
  # late) and comes at most a few seconds after.
  check "ended $(seconds $took) s after the last touch taken, before the 15 s timeout" \
    [ $took -ge 1450 ]
  check "ended $(seconds $took) s after the last touch taken, long after the 15 s timeout" \
    [ $took -le $((1800 + slack)) ]
  check "the X server is not free" wait_for 2 x_free
  echo "ended $(seconds $took) s after the last touch taken" >>/tmp/sim
  show stdout /tmp/out
  show stderr /tmp/err
  show touchsim /tmp/sim
  cp /tmp/calibrate.cal /etc/QV3Point.cal
}
unplug() { # during|after: the unplug comes with or after touch 1; the device polls hung up
  cp /expected/old.cal /etc/QV3Point.cal
  start_on_device calibrate
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 --unplug-$1 1 $usb_touches \
    >/tmp/sim 2>&1 &
  sim=$!
  check "the run did not arm" wait_for 20 armed $pid /dev/input/qvusb
  clock
  since=$now
  node=$(readlink -f /dev/input/qvusb)
  check "touchsim did not unplug the device" wait_for 20 grep -q "unplugged $1 touch 1" /tmp/sim
  # After touch 1 the idle clock starts again when the finger lifts, just before the unplug.
  [ "$1" = during ] || { clock; since=$now; }
  slack=0
  unplug_ends
  end
}
scenario_unplug_during() { unplug during; }
scenario_unplug_after() { unplug after; }
# A device that goes away with records still unread: it polls readable for ever and every
# read fails with ENODEV. The program is stopped while the finger comes down and the device
# goes, so the records wait for it.
scenario_unplug_read() {
  cp /expected/old.cal /etc/QV3Point.cal
  rm -f /tmp/go-*
  set -- $usb_touches
  touchsim uinput /dev/input/qvusb --udev --wait-for /tmp/go --start 0 --hold 0 --moves 3 \
    --unplug-during 1 $1 >/tmp/sim 2>&1 &
  sim=$!
  start_on_device calibrate
  check "the run did not arm" wait_for 20 armed $pid /dev/input/qvusb
  clock
  since=$now
  node=$(readlink -f /dev/input/qvusb)
  strace -qq -e trace=read -e signal=none -o /tmp/trace -p $pid 2>/tmp/strace.err &
  tracer=$!
  check "strace did not attach" wait_for 10 grep -q "^TracerPid:[[:space:]]*[1-9]" /proc/$pid/status
  kill -STOP $pid
  clock
  stopped=$now
  touch /tmp/go-1
  check "touchsim did not unplug the device" wait_for 20 grep -q "unplugged during touch 1" /tmp/sim
  check "the device did not go away" wait_for 5 [ ! -e "$node" ]
  kill -CONT $pid
  clock
  slack=$((now - stopped))
  # Traced, each read costs the program more than its clock allows for: strace lets go once
  # the first read has failed so.
  check "no read of the dead device failed with ENODEV" wait_for 10 grep -q '= -1 ENODEV' /tmp/trace
  kill $tracer
  wait $tracer
  grep -m 1 ENODEV /tmp/trace >/tmp/reads
  show enodev-read /tmp/reads
  unplug_ends
  end
}

# (c) ttycalibrate on the machine's 16550 UART, the controller's packets coming from the
# host through the other end of the line, with noise, split packets and damaged reports.
# Once the program holds the line, the line is as the controller needs it: its speed, 8 data
# bits, no parity, the receiver on, and raw (no line editing, signals, echo or translation).
line_settings='speed 9600 baud cs8 -parenb cread -icanon -isig -iexten -echo -icrnl -inlcr -igncr -istrip -ixon'
line_is_set() { # what is not as it should be, if anything, in /tmp/stty.why
  : >/tmp/stty.why
  # The port's window size is no serial setting: stty's complaint about it is left out.
  stty -F /dev/ttyS0 -a >/tmp/stty 2>/dev/null
  set -- $line_settings
  tr ' ;' '\n\n' </tmp/stty | grep -v '^$' >/tmp/stty.words
  grep -q "^speed $2 baud;" /tmp/stty || echo "not $2 baud" >>/tmp/stty.why
  shift 3
  for w in "$@"; do
    grep -qx -- "$w" /tmp/stty.words || echo "not $w" >>/tmp/stty.why
  done
  [ ! -s /tmp/stty.why ]
}
serial_run() { # name, program and arguments: runs it while the host plays the touches
  name=$1
  shift
  "$@" >/tmp/out 2>/tmp/err &
  pid=$!
  check "the run did not arm" wait_for 20 armed $pid /dev/ttyS0
  line_is_set
  check "the line is not set as the controller needs: $(echo $(cat /tmp/stty.why))" [ $? -eq 0 ]
  show line-settings /tmp/stty
  say SERIAL "$name"
  wait $pid
  status=$?
}
scenario_ttycalibrate() {
  rm -f /etc/QV3PointS.cal
  serial_run ttycalibrate ttycalibrate
  saved_as_shown ttycalibrate /etc/QV3PointS.cal "$serial_checks"
}

# (d) The test programs on the files just written: good, each target's error below half a
# pixel; and on calibrate's file with xa 5 % larger: off.
test_run() { # status wanted, file, the error's limit or ""
  start_on_device caltest --file "$2"
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 $usb_test_touches >/tmp/sim 2>&1 &
  sim=$!
  wait $pid
  status=$?
  sim_ok
  check "status $status, not $1" [ $status -eq "$1" ]
  check "standard error is not empty" empty /tmp/err
  check "the lines per target: $(cat /tmp/lines)" target_lines /tmp/out "$3"
  show stdout /tmp/out
  show stderr /tmp/err
  end
}
scenario_caltest() { test_run 0 /tmp/calibrate.cal 0.5; }
scenario_caltest_skewed() {
  IFS=, read -r det xa rest </tmp/calibrate.cal || true
  printf '%s,%s,%s' "$det" "$((xa * 21 / 20))" "$rest" >/tmp/skewed.cal
  test_run 1 /tmp/skewed.cal ""
}
scenario_ttycaltest() {
  serial_run ttycaltest ttycaltest
  check "status $status, not 0" [ $status -eq 0 ]
  check "standard error is not empty" empty /tmp/err
  check "the lines per target: $(cat /tmp/lines)" target_lines /tmp/out 0.5
  show stdout /tmp/out
  end
}

# (e) Two runs at once on the real devices: the second refuses to start.
scenario_two_runs_usb() {
  touchsim uinput /dev/input/qvusb --udev --start 60 2048,2048 >/tmp/sim 2>&1 &
  sim=$!
  start_on_device calibrate
  check "the first run did not arm" wait_for 20 armed $pid /dev/input/qvusb
  calibrate >/tmp/out2 2>/tmp/err2
  status=$?
  check "the second run: status $status, not 1" [ $status -eq 1 ]
  check "the second run's message" same /tmp/err2 /expected/calibrate.busy
  check "the first run ended" kill -0 $pid
  kill $pid $sim
  wait $pid $sim
  show stderr /tmp/err2
  end
}
scenario_two_runs_serial() {
  ttycalibrate >/tmp/out 2>/tmp/err &
  pid=$!
  check "the first run did not arm" wait_for 20 armed $pid /dev/ttyS0
  ttycalibrate >/tmp/out2 2>/tmp/err2
  status=$?
  check "the second run: status $status, not 1" [ $status -eq 1 ]
  check "the second run's message" same /tmp/err2 /expected/ttycalibrate.busy
  check "the first run ended" kill -0 $pid
  kill $pid
  wait $pid
  show stderr /tmp/err2
  end
}

# (f) calcheck reads the real device's axes and name through EVIOCGABS.
scenario_calcheck_device() {
  touchsim uinput /dev/input/qvusb --udev --start 60 2048,2048 >/tmp/sim 2>&1 &
  sim=$!
  wait_for 10 [ -e /dev/input/qvusb ]
  calcheck --libinput --device /dev/input/qvusb --screen 1024x768 /tmp/calibrate.cal >/tmp/out 2>/tmp/err
  status=$?
  check "status $status, not 0" [ $status -eq 0 ]
  check "the device's name is not named" grep -q "touchcal virtual touch screen" /tmp/out
  # The axes read from the device give the matrix that the axes given by hand give.
  calcheck --libinput --range 0:4095,0:4095 --screen 1024x768 /tmp/calibrate.cal >/tmp/range
  grep LIBINPUT_CALIBRATION_MATRIX= /tmp/out >/tmp/m1
  grep LIBINPUT_CALIBRATION_MATRIX= /tmp/range >/tmp/m2
  check "the device's axes give another matrix than 0:4095,0:4095" same /tmp/m1 /tmp/m2
  check "no matrix" [ -s /tmp/m1 ]
  kill $sim
  wait $sim
  show stdout /tmp/out
  show stderr /tmp/err
  end
}

# touchsim's uinput touch screen with the seven touches, the calibration's and the test's,
# each waiting for /tmp/go-K; returns once udev has linked it.
start_held_touches() {
  rm -f /tmp/go-*
  touchsim uinput /dev/input/qvusb --udev --wait-for /tmp/go --moves 0 --start 0 --hold 2 \
    $usb_touches $usb_test_touches >/tmp/sim 2>&1 &
  sim=$!
  wait_for 10 [ -e /dev/input/qvusb ]
}
# Lets the touches go one by one, each once the one before was seen. Counter of the touches
# seen (given K, whether K were), what one is called.
play_touches() {
  k=0
  for t in $usb_touches $usb_test_touches; do
    k=$((k + 1))
    touch /tmp/go-$k
    check "touch $k at $t: no $2" wait_for 10 "$1" $k
  done
}
# Where the file puts each touch, beside where it landed ("x y" a line on standard input):
# libinput's truncation to a whole unit, then the server's scale (1 for a compositor that
# hands libinput's position on unscaled), and each landing within 0.1 px of that. Scale.
landings() {
  IFS=, read -r det xa xb xc ya yb yc _ </tmp/calibrate.cal
  awk -v touches="$usb_touches $usb_test_touches" -v xu=$x_units -v yu=$y_units -v s="$1" \
    -v targets="$calibration_targets $test_targets" \
    -v det=$det -v xa=$xa -v xb=$xb -v xc=$xc -v ya=$ya -v yb=$yb -v yc=$yc '
    # The landing of a file position f on a screen side of size pixels and an axis of units,
    # of the two truncations the one nearer to the landing r.
    function landing(f, size, units, r,   u, a, b) {
      u = f * units / size
      a = int(u - 0.01) * size / units * scale
      b = int(u + 0.01) * size / units * scale
      return (r - a) * (r - a) <= (r - b) * (r - b) ? a : b
    }
    BEGIN { n = split(touches, t, " "); split(targets, g, " "); split(s, q, "/"); scale = q[1] / (q[2] ? q[2] : 1) }
    {
      k++; split(t[k], p, ","); split(g[k], c, ",")
      fx = (xa * p[1] + xb * p[2] + xc) / det; fy = (ya * p[1] + yb * p[2] + yc) / det
      lx = landing(fx, 1024, xu, $1); ly = landing(fy, 768, yu, $2)
      dx = $1 - lx; dy = $2 - ly
      printf "touch %d at %s (target %s): the file puts it at %.4f,%.4f, libinput%s at %.4f,%.4f; landed at %s,%s, off by %+.3f,%+.3f px\n", k, t[k], g[k], fx, fy, s == 1 ? "" : " and the server", lx, ly, $1, $2, dx, dy
      if (!(dx * dx + dy * dy < 0.01)) bad = 1
    }
    END { if (k != n) { print k + 0 " touches seen, not " n; bad = 1 } exit bad }'
}

# (g) The matrix proven against libinput itself, to the sub-pixel: Xorg with the libinput
# driver takes the uinput touch screen, calcheck's xinput line is applied, and each touch,
# the three calibration targets' and the four test targets', must land where libinput and
# the X server put the position that the file gives it. Both move a correct landing a
# little, always down, and neither is the file's or the matrix's fault:
# - libinput applies the matrix to the device's units and keeps a whole unit (truncates), so
#   a landing lies on a grid of 1024/4096 = 0.25 px in x and 768/4096 = 0.1875 px in y;
# - the driver hands the server that unit over the range as 0..65535, and the server maps
#   65536 steps onto the screen: x 65535/65536, 0.003 px short at 170, 0.013 px at 853.
# Together the correct matrix puts the calibration touch of 170,128 at 169.747,127.873 (and
# XQueryPointer's floor at 169,127). libinput's matrix is 32-bit floating point: where the
# file's position lies within a hundredth of a unit of the grid, either neighbour is its
# truncation. What is left after all that must be below 0.1 px.
xi2_touches() { # the root positions of the touches begun so far, one "x y" a line
  # The touch screen's own events, not their copies from the master device.
  awk '/TouchBegin/ { begun = 1 }
    begun && /^ *device:/ { gsub(/[()]/, ""); if ($2 != $3) begun = 0 }
    begun && /^ *root:/ { split($2, p, "/"); print p[1], p[2]; begun = 0 }' /tmp/xi2
}
touches_seen() { [ "$(xi2_touches | wc -l)" -ge "$1" ]; }
scenario_libinput() {
  start_held_touches
  node=$(readlink -f /dev/input/qvusb)
  mkdir -p /var/log
  sed "s|@NODE@|$node|" /expected/xorg.conf >/tmp/xorg.conf
  /usr/lib/xorg/Xorg :2 -config /tmp/xorg.conf -noreset -nolisten tcp -logfile /tmp/Xorg.log \
    -novtswitch -sharevts >/tmp/xorg.out 2>&1 &
  xorg=$!
  check "Xorg did not start" wait_for 60 xdpyinfo -display :2
  calcheck --libinput --device /dev/input/qvusb --screen 1024x768 /tmp/calibrate.cal >/tmp/matrix
  set_prop=$(grep '^xinput set-prop' /tmp/matrix)
  DISPLAY=:2 eval "$set_prop"
  check "xinput set-prop failed: $set_prop" [ $? -eq 0 ]
  DISPLAY=:2 xinput test-xi2 --root >/tmp/xi2 2>&1 &
  xi2=$!
  check "xinput test-xi2 did not start" wait_for 10 grep -q . /tmp/xi2
  play_touches touches_seen "XI2 touch event"
  sim_ok
  kill $xi2 $xorg
  wait $xi2 $xorg
  xi2_touches | landings 65535/65536 >/tmp/landings
  check "a touch is 0.1 px or more from where the file puts it (landings)" [ $? -eq 0 ]
  show landings /tmp/landings
  show matrix /tmp/matrix
  [ -z "$problems" ] || show Xorg.log /tmp/Xorg.log
  [ -z "$problems" ] || show xi2 /tmp/xi2
  end
}

# (h) The matrix applied by a Wayland compositor: the udev rule that calcheck prints for the
# touch screen, saved and triggered as README says; then sway, as user nobody, takes the
# device through its libinput back-end with the seat from seatd, and wev, the one window,
# full screen, prints each touch as sway hands it to a Wayland client: in 1/256 px, where
# libinput put it (no server scale on the way). Each must land within 0.1 px of where the
# file puts it, as on X.
wayland_touches() { # the positions of the touches begun so far, one "x y" a line
  sed -n 's/.*wl_touch\] down: .*x, y: \([-0-9.]*\), \([-0-9.]*\)$/\1 \2/p' /tmp/wl/wev
}
wayland_touches_seen() { [ "$(wayland_touches | wc -l)" -ge "$1" ]; }
# wev's window is sway's and full screen, and its seat can touch.
wev_ready() {
  grep -q 'capabilities:.*touch' /tmp/wl/wev 2>/dev/null &&
    grep -A1 'configure: width: 1024; height: 768' /tmp/wl/wev | grep -q fullscreen
}
scenario_sway() {
  start_held_touches
  calcheck --libinput --device /dev/input/qvusb --screen 1024x768 /tmp/calibrate.cal >/tmp/matrix
  grep '^ACTION==' /tmp/matrix >/etc/udev/rules.d/99-touchscreen-calibration.rules
  udevadm control --reload && udevadm trigger --subsystem-match=input
  udevadm settle --timeout=20
  matrix=$(sed -n 's/^LIBINPUT_CALIBRATION_MATRIX="\(.*\)"$/\1/p' /tmp/matrix)
  udevadm info -q property -n /dev/input/qvusb >/tmp/udev-entry
  check "the touch screen's udev entry has no LIBINPUT_CALIBRATION_MATRIX=$matrix" \
    grep -qx "LIBINPUT_CALIBRATION_MATRIX=$matrix" /tmp/udev-entry
  SEATD_VTBOUND=0 seatd -u nobody -g nogroup >/tmp/seatd.log 2>&1 &
  seatd=$!
  check "seatd did not start" wait_for 10 [ -S /run/seatd.sock ]
  mkdir -p /tmp/wl
  cp /expected/sway.config /tmp/wl/config
  chown nobody:nogroup /tmp/wl
  chmod 700 /tmp/wl
  # util-linux's setpriv by its path: busybox's own applet, which the shell prefers, has no ids.
  /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR=/tmp/wl HOME=/tmp/wl \
    WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman LIBSEAT_BACKEND=seatd \
    sway -c /tmp/wl/config >/tmp/sway.log 2>&1 &
  sway=$!
  check "wev is not up full screen with a touch screen on its seat" wait_for 60 wev_ready
  play_touches wayland_touches_seen "Wayland touch event"
  sim_ok
  kill $sway
  wait $sway
  kill $seatd
  wait $seatd
  rm /etc/udev/rules.d/99-touchscreen-calibration.rules
  udevadm control --reload
  wayland_touches | landings 1 >/tmp/landings
  check "a touch is 0.1 px or more from where the file puts it (landings)" [ $? -eq 0 ]
  show landings /tmp/landings
  show matrix /tmp/matrix
  [ -z "$problems" ] || show udev /tmp/udev-entry
  [ -z "$problems" ] || show sway.log /tmp/sway.log
  [ -z "$problems" ] || show seatd.log /tmp/seatd.log
  [ -z "$problems" ] || show wev /tmp/wl/wev
  end
}

# (i) udev links no other input device: a mouse, a keyboard and a touchpad (whose axes and
# touch button are those of a touch screen but for the pointer property) get no link, though
# udev knows each for what it is.
node_named() { # the event node of the input device with this name
  for e in /sys/class/input/event*; do
    [ "$(cat "$e/device/name" 2>/dev/null)" = "$1" ] && echo "/dev/input/${e##*/}" && return 0
  done
  return 1
}
classed() { # kind property
  n=$(node_named "touchcal virtual $1") && udevadm info -q property -n "$n" | grep -qx "$2=1"
}
scenario_udev_other_devices() {
  sims=
  for kind in mouse keyboard touchpad; do
    touchsim uinput /dev/input/qvusb --as $kind --name "touchcal virtual $kind" --hold 60 \
      >/tmp/sim-$kind 2>&1 &
    sims="$sims $!"
  done
  for kind in mouse keyboard touchpad; do
    check "no $kind was made" wait_for 10 node_named "touchcal virtual $kind"
  done
  udevadm settle --timeout=20
  check "udev does not know the mouse" classed mouse ID_INPUT_MOUSE
  check "udev does not know the keyboard" classed keyboard ID_INPUT_KEYBOARD
  check "udev does not know the touchpad" classed touchpad ID_INPUT_TOUCHPAD
  check "/dev/input/qvusb is linked to $(readlink /dev/input/qvusb)" [ ! -e /dev/input/qvusb ]
  kill $sims
  wait $sims
  end
}

# (j) Two touch screens and a local rule of the package's rule's name that names one of
# them: the link leads to that one, though the other came last.
scenario_udev_local_rule() {
  cat >/etc/udev/rules.d/60-touchcal.rules <<'RULE'
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{name}=="touchcal touch screen B", SYMLINK+="input/qvusb"
RULE
  udevadm control --reload
  touchsim uinput /dev/input/qvusb --udev --name "touchcal touch screen B" --hold 60 >/tmp/sim-b 2>&1 &
  sim_b=$!
  check "B was not made" wait_for 10 node_named "touchcal touch screen B"
  touchsim uinput /dev/input/qvusb --name "touchcal touch screen A" --hold 60 >/tmp/sim-a 2>&1 &
  sim_a=$!
  check "A was not made" wait_for 10 node_named "touchcal touch screen A"
  udevadm settle --timeout=20
  b=$(node_named "touchcal touch screen B")
  check "the link leads to $(readlink -f /dev/input/qvusb), not to B at $b" \
    [ "$(readlink -f /dev/input/qvusb)" = "$b" ]
  kill $sim_a $sim_b
  wait $sim_a $sim_b
  rm /etc/udev/rules.d/60-touchcal.rules
  udevadm control --reload
  show touchsim-b /tmp/sim-b
  end
}

# The power cut: calibrate saves onto /etc on the virtual disk, whose writes the host slows,
# while the host freezes the machine to copy the disk at points over the save and kills it at
# the restart request. Both programs' words go straight to the console, where the host waits
# for them; nothing here says a verdict, the host does from the disk.
scenario_power_cut() {
  check "the old file is not on the disk" same /etc/QV3Point.cal /expected/old.cal
  [ -z "$problems" ] || { end; return; }
  sync # the set-up's changes committed: the journal's next commit is the save's own
  rm -f /tmp/go-*
  touchsim uinput /dev/input/qvusb --wait-for /tmp/go --moves 3 --delay 0.3 $usb_touches \
    2>&1 &
  sim=$!
  (
    wait_for 10 [ -e /dev/input/qvusb ]
    exec calibrate
  ) 2>/tmp/err &
  pid=$!
  wait_for 20 armed $pid /dev/input/qvusb
  touch /tmp/go-1 /tmp/go-2 /tmp/go-3
  wait $pid
  say VERDICT "$scenario" FAIL "the run ended before the power cut: status $?, $(cat /tmp/err)"
}

# One scenario, in a process group of its own, with its deadline in seconds; at the deadline
# the group is killed and the scenario reported hung, with what its programs had said.
run_scenario() {
  setsid sh /init scenario "$1" &
  group=$!
  if ! wait_for "$2" ended $group; then
    kill -KILL -$group 2>/dev/null
    scenario=$1
    say VERDICT "$1" FAIL "hung: no verdict within $2 s; its group killed"
    for f in out err sim xi2 xorg.out; do show "$f" /tmp/$f; done
  fi
  wait $group 2>/dev/null
  # What a killed scenario left: its X server's lock (its devices went with touchsim).
  rm -f /tmp/.X2-lock /tmp/.X11-unix/X2
}

if [ "${1:-}" = scenario ]; then
  begin "$2"
  export DISPLAY=:1
  "scenario_$(echo "$2" | tr - _)"
  exit
fi

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /dev/shm
mount -t tmpfs tmp /tmp
mount -t tmpfs -o mode=1777 shm /dev/shm # sway's buffers, as nobody's
for m in $(cat /lib/modules/order); do insmod "/lib/modules/$m.ko"; done
if [ "${touchcal:-}" = power-cut ]; then
  # Only the program's own flushes put its file on the disk before the journal's commit,
  # 5 s on: no flush of replaced files' data at the rename.
  mount -t ext4 -o noauto_da_alloc,noatime /dev/vda /etc || say VERDICT power-cut FAIL "cannot mount /dev/vda"
fi

# udev as on a kiosk: Debian's rules and the package's link the touch screen; its messages
# go to a log, not among the verdicts. The power cut's boot does without it (touchsim links
# the touch screen itself): it proves the save, and udev's start costs it half its time.
mkdir -p /run
mount -t tmpfs run /run
if [ "${touchcal:-}" != power-cut ]; then
  /lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1
  udevadm trigger --action=add >/dev/null 2>&1
  udevadm settle --timeout=20
fi

Xvfb :1 -screen 0 1024x768x24 -fp /usr/share/fonts/X11/misc -nolisten tcp -noreset \
  >/tmp/xvfb.log 2>&1 &
wait_for 20 [ -e /tmp/.X11-unix/X1 ] || { cat /tmp/xvfb.log; say VERDICT xvfb FAIL "Xvfb did not start"; poweroff -f; }

eval "set -- \$$(echo "${touchcal:-main}" | tr - _)_scenarios"
for s in "$@"; do
  run_scenario "${s%:*}" "${s#*:}"
done
say DONE
poweroff -f
