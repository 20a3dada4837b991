#!/bin/sh
# The test machine's init: the scenarios, each ending in a verdict line that the host reads
# from the console ("@@ VERDICT name PASS" or "FAIL why"), with what the programs printed and
# wrote as "@@ DATA name label base64" lines. The touch positions come from /scenarios.env.
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /dev/shm
mount -t tmpfs tmp /tmp
insmod /lib/modules/evdev.ko
insmod /lib/modules/uinput.ko
. /scenarios.env
# udev as on a kiosk: Debian's rules and the package's link the touch screen; its messages
# go to a log, not among the verdicts.
mkdir -p /run
mount -t tmpfs run /run
/lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=20

say() { echo "@@ $*"; }
begin() {
  scenario=$1
  problems=
  # What the scenario before left to udev (a device's removal, its link's) is done.
  udevadm settle --timeout=10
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
# Polls a command every 50 ms until it holds, for at most $1 seconds.
wait_for() {
  n=$(($1 * 20))
  shift
  until "$@"; do
    n=$((n - 1))
    [ $n -gt 0 ] || return 1
    sleep 0.05
  done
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

Xvfb :1 -screen 0 1024x768x24 -fp /usr/share/fonts/X11/misc -nolisten tcp -noreset \
  >/tmp/xvfb.log 2>&1 &
wait_for 20 [ -e /tmp/.X11-unix/X1 ] || { cat /tmp/xvfb.log; say VERDICT xvfb FAIL "Xvfb did not start"; poweroff -f; }
export DISPLAY=:1

# (a) calibrate on the uinput touch screen, which the package's udev rule alone links at
# /dev/input/qvusb (touchsim checks that the link leads to its node), three touches.
begin calibrate
rm -f /etc/QV3Point.cal
start_on_device calibrate
touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 $usb_touches >/tmp/sim 2>&1 &
sim=$!
wait $pid
status=$?
wait $sim
check "touchsim failed: $(cat /tmp/sim)" [ $? -eq 0 ]
saved_as_shown calibrate /etc/QV3Point.cal "$usb_checks"
cp /etc/QV3Point.cal /tmp/calibrate.cal

# (a2) A second tap on the first target, 25 px off and a hand's pace later: the kernel's axis
# ranges put it on the screen, so it is no touch for the second target and the three real
# touches give the same file as (a).
begin second-tap
rm -f /etc/QV3Point.cal
set -- $usb_touches
tap="$((${1%,*} + 100)),$((${1#*,} - 75))"
start_on_device calibrate
touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 --delay 0.4 $1 $tap $2 $3 >/tmp/sim 2>&1 &
sim=$!
wait $pid
status=$?
wait $sim
check "touchsim failed: $(cat /tmp/sim)" [ $? -eq 0 ]
check "the file is not the one of the three real touches" same /etc/QV3Point.cal /tmp/calibrate.cal
saved_as_shown calibrate /etc/QV3Point.cal "$usb_checks"

# (b) The device unplugged while the finger is down, and between touches: the run counts
# down and ends by its timeout, the file as it was, the X server free again.
for when in during after; do
  begin "unplug-$when"
  cp /expected/old.cal /tmp/old.cal
  cp /expected/old.cal /etc/QV3Point.cal
  start_on_device calibrate
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 --unplug-$when 1 $usb_touches \
    >/tmp/sim 2>&1 &
  sim=$!
  wait_for 20 grep -q unplugged /tmp/sim
  unplugged=$(date +%s)
  wait $pid
  status=$?
  ended=$(date +%s)
  wait $sim
  check "status $status, not 0" [ $status -eq 0 ]
  check "standard output is not empty" empty /tmp/out
  check "standard error is not empty" empty /tmp/err
  check "the old file changed" same /etc/QV3Point.cal /tmp/old.cal
  check "ended $((ended - unplugged)) s after the unplug, not within the 15 s timeout" \
    [ $((ended - unplugged)) -le 17 ]
  check "the X server is not free" wait_for 2 x_free
  show stdout /tmp/out
  show stderr /tmp/err
  show touchsim /tmp/sim
  end
done
cp /tmp/calibrate.cal /etc/QV3Point.cal

# (c) ttycalibrate on the machine's 16550 UART, the controller's packets coming from the
# host through the other end of the line, with noise, split packets and damaged reports.
serial_run() { # name, program and arguments: runs it while the host plays the touches
  name=$1
  shift
  "$@" >/tmp/out 2>/tmp/err &
  pid=$!
  wait_for 20 armed $pid /dev/ttyS0 && say SERIAL "$name"
  wait $pid
  status=$?
}
begin ttycalibrate
rm -f /etc/QV3PointS.cal
serial_run ttycalibrate ttycalibrate
saved_as_shown ttycalibrate /etc/QV3PointS.cal "$serial_checks"

# (d) The test programs on the files just written: good; and on calibrate's file with xa 5 %
# larger: off.
test_run() { # name, status wanted, file
  begin "$1"
  start_on_device caltest --file "$3"
  touchsim uinput /dev/input/qvusb --udev --pid $pid --moves 3 $usb_test_touches >/tmp/sim 2>&1 &
  sim=$!
  wait $pid
  status=$?
  wait $sim
  check "status $status, not $2" [ $status -eq "$2" ]
  check "standard error is not empty" empty /tmp/err
  show stdout /tmp/out
  show stderr /tmp/err
  end
}
test_run caltest 0 /etc/QV3Point.cal
IFS=, read -r det xa rest </etc/QV3Point.cal || true
printf '%s,%s,%s' "$det" "$((xa * 21 / 20))" "$rest" >/etc/skewed.cal
test_run caltest-skewed 1 /etc/skewed.cal
begin ttycaltest
serial_run ttycaltest ttycaltest
check "status $status, not 0" [ $status -eq 0 ]
check "standard error is not empty" empty /tmp/err
show stdout /tmp/out
end

# (e) Two runs at once on the real devices: the second refuses to start.
begin two-runs-usb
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
begin two-runs-serial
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

# (f) calcheck reads the real device's axes and name through EVIOCGABS.
begin calcheck-device
touchsim uinput /dev/input/qvusb --udev --start 60 2048,2048 >/tmp/sim 2>&1 &
sim=$!
wait_for 10 [ -e /dev/input/qvusb ]
calcheck --libinput --device /dev/input/qvusb --screen 1024x768 /etc/QV3Point.cal >/tmp/out 2>/tmp/err
status=$?
check "status $status, not 0" [ $status -eq 0 ]
check "the device's name is not named" grep -q "touchcal virtual touch screen" /tmp/out
# The axes read from the device give the matrix that the axes given by hand give.
calcheck --libinput --range 0:4095,0:4095 --screen 1024x768 /etc/QV3Point.cal >/tmp/range
grep LIBINPUT_CALIBRATION_MATRIX= /tmp/out >/tmp/m1
grep LIBINPUT_CALIBRATION_MATRIX= /tmp/range >/tmp/m2
check "the device's axes give another matrix than 0:4095,0:4095" same /tmp/m1 /tmp/m2
check "no matrix" [ -s /tmp/m1 ]
kill $sim
wait $sim
show stdout /tmp/out
show stderr /tmp/err
end

# (g) The matrix proven against libinput itself: Xorg with the libinput driver takes the
# uinput touch screen, calcheck's xinput line is applied, and each calibration touch puts
# the X pointer on its target (the server floors libinput's position: a pixel allowed).
pointer_at() { # x y
  eval "$(DISPLAY=:2 xdotool getmouselocation --shell 2>/dev/null)"
  [ "${X:-}" ] && [ $((X - $1)) -ge -1 ] && [ $((X - $1)) -le 1 ] && [ $((Y - $2)) -ge -1 ] &&
    [ $((Y - $2)) -le 1 ]
}
begin libinput
rm -f /tmp/go-*
touchsim uinput /dev/input/qvusb --udev --wait-for /tmp/go --moves 0 --start 0 --hold 2 $usb_touches \
  >/tmp/sim 2>&1 &
sim=$!
wait_for 10 [ -e /dev/input/qvusb ]
node=$(readlink -f /dev/input/qvusb)
mkdir -p /var/log
sed "s|@NODE@|$node|" /expected/xorg.conf >/tmp/xorg.conf
/usr/lib/xorg/Xorg :2 -config /tmp/xorg.conf -noreset -nolisten tcp -logfile /tmp/Xorg.log \
  -novtswitch -sharevts >/tmp/xorg.out 2>&1 &
xorg=$!
check "Xorg did not start" wait_for 60 xdpyinfo -display :2
calcheck --libinput --device /dev/input/qvusb --screen 1024x768 /etc/QV3Point.cal >/tmp/matrix
set_prop=$(grep '^xinput set-prop' /tmp/matrix)
DISPLAY=:2 eval "$set_prop"
check "xinput set-prop failed: $set_prop" [ $? -eq 0 ]
k=0
: >/tmp/pointer
for t in $calibration_targets; do
  k=$((k + 1))
  touch /tmp/go-$k
  wait_for 5 pointer_at ${t%,*} ${t#*,}
  at=$?
  eval "$(DISPLAY=:2 xdotool getmouselocation --shell 2>/dev/null)"
  echo "target $k at $t: pointer at ${X:-?},${Y:-?}" >>/tmp/pointer
  check "touch $k put the pointer at ${X:-?},${Y:-?}, not within a pixel of $t" [ $at -eq 0 ]
done
wait $sim
kill $xorg
wait $xorg
show pointer /tmp/pointer
show matrix /tmp/matrix
[ -z "$problems" ] || show Xorg.log /tmp/Xorg.log
end

# (h) udev links no other input device: a mouse, a keyboard and a touchpad (whose axes and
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
begin udev-other-devices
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

# (i) Two touch screens and a local rule of the package's rule's name that names one of
# them: the link leads to that one, though the other came last.
begin udev-local-rule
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

say DONE
poweroff -f
