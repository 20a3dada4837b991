#!/usr/bin/env bash
# The programs as the package installs them (the default build: /dev/input/qvusb,
# /etc/QV3Point.cal, /dev/ttyS0, /etc/QV3PointS.cal) against the kernel's own drivers: a
# Debian kernel under qemu with a uinput touch screen, a 16550 UART whose other end is a pty
# on this host, and Xvfb inside. The guest runs the scenarios of guest_init.sh; this side
# plays the serial controller when the guest asks, prints each scenario's verdict, console
# output and files, and fails when one fails, is missing, or the guest misses its deadline.
# usage: bash tests/vm/vm_test.sh BUILD_DIR      (after the build of that directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: vm_test.sh BUILD_DIR}" && pwd)
bash scripts/deps.sh qemu-system-x86 busybox-static cpio xvfb xfonts-base x11-xkb-utils \
  xkb-data x11-utils
width=1024
height=768
# shellcheck source=scripts/glass.sh
. scripts/glass.sh

scratch=$(mktemp -d /tmp/touchcal-vm-XXXXXX)
qemu=
cleanup() {
  [ -z "$qemu" ] || kill "$qemu" 2>/dev/null || true
  [ -z "$qemu" ] || wait "$qemu" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() {
  echo "vm: $*" >&2
  exit 1
}

# The kernel of Debian's linux-image-amd64, unpacked here and kept for the next run; never
# installed.
cache=$build/vm-cache
mkdir -p "$cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/.*Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1
}
image=$(kernel_package)
if [ -z "$image" ]; then # a machine that had every package and no package lists
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  image=$(kernel_package)
fi
[ -n "$image" ] || fail "no kernel image package found"
release=${image#linux-image-}
kernel=$cache/$release
if [ ! -e "$kernel/boot/vmlinuz-$release" ]; then
  (cd "$cache" && apt-get download "$image" >/dev/null)
  mkdir -p "$kernel"
  dpkg-deb --fsys-tarfile "$cache/${image}_"*.deb | tar -x -C "$kernel" ./boot \
    "./lib/modules/$release/kernel/drivers/input/evdev.ko" \
    "./lib/modules/$release/kernel/drivers/input/misc/uinput.ko"
fi

# Xorg with the dummy video driver and the libinput input driver, for the guest only:
# unpacked from Debian's packages, not installed here (installing them brings udev and
# systemd).
xorg_packages=(xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-input-libinput
  libinput10 libinput-bin libevdev2 libmtdev1 libwacom9 libwacom-common libxcvt0
  libgudev-1.0-0 xinput xdotool libxdo3)
xorg=$cache/xorg
if [ ! -x "$xorg/usr/lib/xorg/Xorg" ]; then
  rm -rf "$cache/debs" "$xorg"
  mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download "${xorg_packages[@]}" >/dev/null 2>&1) ||
    fail "cannot download ${xorg_packages[*]}"
  for deb in "$cache/debs"/*.deb; do dpkg -x "$deb" "$xorg"; done
fi

# udev, for the guest only as Xorg: its daemon and Debian's rules, with the package's rule
# beside them, link the touch screen as on a real kiosk.
udev=$cache/udev
if [ ! -x "$udev/bin/udevadm" ]; then
  rm -rf "$cache/udev-debs" "$udev"
  mkdir -p "$cache/udev-debs"
  (cd "$cache/udev-debs" && apt-get download udev >/dev/null 2>&1) || fail "cannot download udev"
  dpkg -x "$cache/udev-debs"/udev_*.deb "$udev"
fi

# The guest's root: busybox, the programs and everything they and Xvfb load.
root=$scratch/root
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,lib/modules,tmp,proc,sys,dev,expected}
cp /bin/busybox "$root/bin/"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
programs=("$build/calibrate" "$build/ttycalibrate" "$build/caltest" "$build/ttycaltest"
  "$build/tools/calcheck" "$build/tools/touchsim")
cp "${programs[@]}" "$root/usr/bin/"
binaries=("${programs[@]}" /usr/bin/Xvfb /usr/bin/xkbcomp /usr/bin/xdpyinfo "$udev/bin/udevadm")
cp /usr/bin/Xvfb /usr/bin/xkbcomp /usr/bin/xdpyinfo "$root/usr/bin/"
cp -a "$xorg/usr" "$root/"
mapfile -t xorg_binaries < <(find "$xorg/usr/lib/xorg" "$xorg/usr/bin" -type f \( -name Xorg -o \
  -name '*.so' -o -name xinput -o -name xdotool \))
# What they load from this machine; what the packages bring is in the root already.
{ LD_LIBRARY_PATH=$xorg/usr/lib/x86_64-linux-gnu ldd "${binaries[@]}" "${xorg_binaries[@]}" \
  2>/dev/null || true; } | grep -v ':$' | grep -o '/[^ ]*\.so[^ ]*' | sort -u | while read -r lib; do
  [[ $lib == "$xorg"/* ]] && continue
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
mkdir -p "$root/usr/share/X11" "$root/usr/share/fonts/X11" "$root/usr/lib/xorg"
cp -r /usr/share/X11/xkb "$root/usr/share/X11/"
cp -r /usr/share/fonts/X11/misc "$root/usr/share/fonts/X11/"
cp "$kernel/lib/modules/$release/kernel/drivers/input/evdev.ko" \
  "$kernel/lib/modules/$release/kernel/drivers/input/misc/uinput.ko" "$root/lib/modules/"
cp tests/vm/guest_init.sh "$root/init"
mkdir -p "$root/lib/systemd" "$root/lib/udev" "$root/etc/udev/rules.d" "$root/run"
rm -f "$root/bin/udevadm"
cp "$udev/bin/udevadm" "$root/bin/udevadm"
ln -sf /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp -r "$udev/lib/udev/rules.d" "$root/lib/udev/"
# Where the package puts its rule (dh_installudev).
cp debian/touchcal.udev "$root/lib/udev/rules.d/60-touchcal.rules"

# What the programs must say, and where the touches go: the calibration's targets and the
# test's, through the glass of the demonstration (1.5 degrees askew for the USB controller,
# -2 for the serial one).
printf '\n\n                   Please restart your computer or restartx!\n\n\n' \
  >"$root/expected/calibrate.out"
printf '\n\n              Please restart your computer or restartx!\n\n\n' \
  >"$root/expected/ttycalibrate.out"
printf 'calibrate: cannot open /dev/input/qvusb: Device or resource busy (another run holds it)\nCannot open device file!\n' \
  >"$root/expected/calibrate.busy"
printf "Can't Open Serial Port: Device or resource busy\nCannot open device file!\nA other programe is using the ttyS0!\n" \
  >"$root/expected/ttycalibrate.busy"
printf '111,222,333,444,555,666,777,' >"$root/expected/old.cal"
# The touch screen is named here, by its kernel name as X names a device it adds itself;
# libinput reads what udev knows of it.
cat >"$root/expected/xorg.conf" <<'CONF'
Section "ServerFlags"
    Option "AutoAddDevices" "false"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 16384
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5-200
    VertRefresh 5-200
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
        Virtual 1024 768
    EndSubSection
EndSection
Section "InputDevice"
    Identifier "touchcal virtual touch screen"
    Driver "libinput"
    Option "Device" "@NODE@"
EndSection
Section "ServerLayout"
    Identifier "kiosk"
    Screen "screen"
    InputDevice "touchcal virtual touch screen" "CorePointer"
EndSection
CONF
calibration_targets=("$((width / 6)),$((height / 6))" "$((5 * width / 6)),$((height / 6))"
  "$((width / 6)),$((5 * height / 6))")
test_targets=("$((width / 2)),$((height / 2))" "$((5 * width / 6)),$((5 * height / 6))"
  "$((width / 2)),$((height / 6))" "$((width / 6)),$((height / 2))")
positions() { # angle target... -> the touches, and TOUCH=TARGET for calcheck in checked
  local angle=$1 t
  shift
  touches=() checked=()
  for t in "$@"; do
    touches+=("$(controller_position "${t%,*}" "${t#*,}" "$angle")")
    checked+=("${touches[-1]}=$t")
  done
}
{
  positions 1.5 "${calibration_targets[@]}"
  echo "usb_touches='${touches[*]}'"
  echo "usb_checks='${checked[*]}'"
  positions 1.5 "${test_targets[@]}"
  echo "usb_test_touches='${touches[*]}'"
  positions -2 "${calibration_targets[@]}"
  echo "serial_checks='${checked[*]}'"
  echo "calibration_targets='${calibration_targets[*]}'"
} >"$root/scenarios.env"
positions -2 "${calibration_targets[@]}"
serial_calibration=("${touches[@]}")
positions -2 "${test_targets[@]}"
serial_test=("${touches[@]}")

(cd "$root" && find . | cpio -o -H newc --quiet) >"$scratch/initrd"

# Two CPUs under emulation; ttyS0 is the controller's line, a pty here, ttyS1 the console.
console=$scratch/console.log
: >"$console"
start=$SECONDS
qemu-system-x86_64 -accel tcg -smp 2 -m 1536 -display none -monitor none -no-reboot \
  -kernel "$kernel/boot/vmlinuz-$release" -initrd "$scratch/initrd" \
  -append "console=ttyS1 panic=-1 quiet" \
  -chardev pty,id=line -serial chardev:line -serial "file:$console" \
  >"$scratch/qemu.log" 2>&1 &
qemu=$!
line=
deadline=$((SECONDS + 15))
until line=$(grep -o '/dev/pts/[0-9]*' "$scratch/qemu.log" | head -n 1) && [ -n "$line" ]; do
  kill -0 "$qemu" 2>/dev/null || { cat "$scratch/qemu.log"; fail "qemu did not start"; }
  [ $SECONDS -lt $deadline ] || fail "qemu named no pty within 15 s"
  sleep 0.1
done

# Follows the console: plays the serial touches the guest asks for, until DONE.
boot_deadline=$((SECONDS + 90))
deadline=$((SECONDS + 400))
served=0
while ! grep -q '^@@ DONE' "$console"; do
  kill -0 "$qemu" 2>/dev/null || break
  if ! grep -q '^@@ BEGIN' "$console" && [ $SECONDS -ge $boot_deadline ]; then
    tail -n 20 "$console"
    fail "the guest reached no scenario within 90 s"
  fi
  [ $SECONDS -lt $deadline ] || { tail -n 20 "$console"; fail "the guest is not done after 400 s"; }
  mapfile -t asks < <(grep '^@@ SERIAL ' "$console" | tr -d '\r')
  while [ "$served" -lt "${#asks[@]}" ]; do
    case ${asks[$served]#@@ SERIAL } in
    ttycalibrate) touches=("${serial_calibration[@]}") ;;
    *) touches=("${serial_test[@]}") ;;
    esac
    "$build/tools/touchsim" tty "$line" --start 0.3 --delay 0.5 --moves 2 --noise 3 --split \
      --bad --hold 0 "${touches[@]}" >/dev/null || fail "touchsim could not play the line"
    served=$((served + 1))
  done
  sleep 0.1
done
seconds=$((SECONDS - start))
wait "$qemu" || true
qemu=

# The verdicts, with what each scenario showed.
failed=0
passed=0
while IFS= read -r l; do
  l=${l%$'\r'}
  case $l in
  '@@ BEGIN '*) echo "== ${l#@@ BEGIN }" ;;
  '@@ DATA '*)
    read -r _ _ name label data <<<"$l"
    echo "-- $label:"
    base64 -d <<<"$data" | sed 's/^/   /'
    echo
    ;;
  '@@ VERDICT '*)
    read -r _ _ name verdict why <<<"$l"
    echo "-- $name: $verdict${why:+: $why}"
    if [ "$verdict" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    ;;
  esac
done <"$console"
grep -q '^@@ DONE' "$console" || { tail -n 20 "$console"; fail "the guest ended before its last scenario"; }
[ "$failed" -eq 0 ] || fail "$failed of $((passed + failed)) scenarios failed"
echo "vm: all $passed scenarios passed, in $seconds s from boot to power-off"
