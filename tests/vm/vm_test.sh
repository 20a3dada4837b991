#!/usr/bin/env bash
# The programs as the package installs them (the default build: /dev/input/qvusb,
# /etc/QV3Point.cal, /dev/ttyS0, /etc/QV3PointS.cal) against the kernel's own drivers: a
# Debian kernel under qemu with a uinput touch screen, a 16550 UART whose other end is a pty
# on this host, Xvfb, Xorg, sway and udev inside. Two boots: the main one runs the scenarios of
# guest_init.sh while this side plays the serial controller when the guest asks; the second
# puts /etc on a virtual disk and cuts the power over calibrate's save. This side prints each
# scenario's verdict, console output and files, and fails when one fails, gives no verdict
# or more than one, or misses its deadline.
# usage: bash tests/vm/vm_test.sh BUILD_DIR      (after the build of that directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: vm_test.sh BUILD_DIR}" && pwd)
bash scripts/deps.sh qemu-system-x86 busybox-static cpio xvfb xfonts-base x11-xkb-utils \
  xkb-data x11-utils strace e2fsprogs xz-utils zstd sway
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

# What is fetched for the guest lives outside the build tree, so that the next fresh clone on
# this machine boots without fetching it again: the kernel of Debian's linux-image-amd64
# (its boot image and the modules the guest loads, unpacked, never installed) and Xorg.
if [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/touchcal-vm
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/touchcal-vm
fi
mkdir -p "$cache"
exec {cache_lock}>"$cache/lock"
flock "$cache_lock" # a run beside this one fills the cache first
# The modules the guest loads (with what they need): the touch screen's, and the virtual
# disk's with its file system.
wanted_modules=(evdev uinput virtio_pci virtio_blk ext4 crc32c_generic)
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/.*Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1
}
# Unpacks what the guest needs of a kernel package into the cache: the boot image, also
# uncompressed (a boot without the emulated decompression is 6 s shorter), and the modules
# of a few directories, uncompressed, under their module names (wherever the package keeps
# them: /lib/modules or /usr/lib/modules, as .ko, .ko.xz or .ko.zst).
unpack_kernel() { # package file, release
  local dir=$cache/.unpack-$2 f name offset
  rm -rf "$dir"
  mkdir -p "$dir/modules"
  dpkg-deb --fsys-tarfile "$1" | tar -x -C "$dir" --wildcards --no-anchored "boot/vmlinuz-$2" \
    '*/kernel/drivers/input/*' '*/kernel/drivers/virtio/*' '*/kernel/drivers/block/virtio_blk.ko*' \
    '*/kernel/fs/ext4/*' '*/kernel/fs/jbd2/*' '*/kernel/fs/mbcache.ko*' '*/kernel/lib/*' \
    '*/kernel/crypto/*' 2>/dev/null || true
  [ -e "$dir/boot/vmlinuz-$2" ] || return 1
  while IFS= read -r -d '' f; do
    name=${f##*/}
    name=${name%%.ko*}
    case $f in
    *.ko.xz) xz -dc "$f" ;;
    *.ko.zst) zstd -dcq "$f" ;;
    *.ko.gz) gzip -dc "$f" ;;
    *) cat "$f" ;;
    esac >"$dir/modules/${name//-/_}.ko"
  done < <(find "$dir" -path "$dir/modules" -prune -o -name '*.ko*' -print0)
  rm -rf "$dir/lib" "$dir/usr"
  offset=$(LC_ALL=C grep -abo $'\xfd''7zXZ' "$dir/boot/vmlinuz-$2" | head -n 1 | cut -d: -f1)
  # xz stops at the payload's end: what follows it is not read.
  if [ -n "$offset" ] && { tail -c +$((offset + 1)) "$dir/boot/vmlinuz-$2" || true; } |
    xz -dcq --single-stream >"$dir/boot/vmlinux" 2>/dev/null &&
    [ "$(head -c 4 "$dir/boot/vmlinux")" = $'\x7fELF' ]; then :; else rm -f "$dir/boot/vmlinux"; fi
  rm -rf "$cache/kernel-$2"
  mv "$dir" "$cache/kernel-$2"
}
fetch_kernel() { # package name
  local tmp ok=1
  [ -n "$1" ] || return 1
  tmp=$(mktemp -d "$cache/.fetch-XXXXXX")
  chmod 755 "$tmp" # apt's own user writes the download
  (cd "$tmp" && apt-get download "$1" >/dev/null 2>&1) && unpack_kernel "$tmp"/*.deb "${1#linux-image-}" && ok=0
  rm -rf "$tmp"
  return $ok
}
cached() { [ -n "$1" ] && [ -e "$cache/kernel-${1#linux-image-}/boot/vmlinuz-${1#linux-image-}" ]; }
image=$(kernel_package)
if ! cached "$image" && ! fetch_kernel "$image"; then
  # Package lists that are stale (their kernel gone from the mirror) or missing: fresh ones,
  # and failing those, the newest kernel this machine has fetched before.
  apt-get -o DPkg::Lock::Timeout=600 update -qq || true
  image=$(kernel_package)
  if ! cached "$image" && ! fetch_kernel "$image"; then
    newest=$(find "$cache" -maxdepth 1 -name 'kernel-*' -printf '%f\n' | sort -V | tail -n 1)
    [ -n "$newest" ] || fail "no kernel image package found, and none fetched before in $cache"
    echo "vm: no kernel package to fetch; the newest one fetched before: ${newest#kernel-}"
    image=linux-image-${newest#kernel-}
  fi
fi
release=${image#linux-image-}
kernel=$cache/kernel-$release
boot_image=$kernel/boot/vmlinux
[ -e "$boot_image" ] || boot_image=$kernel/boot/vmlinuz-$release

# Debian's packages for the guest only, unpacked into one directory of the cache, never
# installed here; fetched once, unless the file that shows them unpacked is missing.
unpacked() { # directory, a file it must hold, packages...
  local dir=$1 holds=$2 tmp deb
  shift 2
  [ -x "$dir/$holds" ] && return
  tmp=$(mktemp -d "$cache/.fetch-XXXXXX")
  chmod 755 "$tmp" # apt's own user writes the download
  (cd "$tmp" && apt-get download "$@" >/dev/null 2>&1) || fail "cannot download $*"
  for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$tmp/unpacked"; done
  rm -rf "$dir"
  mv "$tmp/unpacked" "$dir"
  rm -rf "$tmp"
}
# Xorg with the dummy video driver and the libinput input driver (installing them here would
# bring udev and systemd).
xorg=$cache/xorg
unpacked "$xorg" usr/lib/xorg/Xorg xserver-xorg-core xserver-xorg-video-dummy \
  xserver-xorg-input-libinput libinput10 libinput-bin libevdev2 libmtdev1 libwacom9 \
  libwacom-common libxcvt0 libgudev-1.0-0 xinput xdotool libxdo3
# udev: its daemon and Debian's rules, with the package's rule beside them, link the touch
# screen as on a real kiosk.
udev=$cache/udev
unpacked "$udev" bin/udevadm udev
# seatd and wev: sway's seat, and a Wayland client that prints its touches.
wayland=$cache/wayland
unpacked "$wayland" usr/bin/wev seatd wev
flock -u "$cache_lock"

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
tools=(/usr/bin/Xvfb /usr/bin/xkbcomp /usr/bin/xdpyinfo /usr/bin/strace /usr/bin/sway
  /usr/bin/setpriv /usr/bin/stdbuf "$wayland/usr/bin/wev" "$wayland/usr/sbin/seatd")
binaries=("${programs[@]}" "${tools[@]}" "$udev/bin/udevadm")
cp "${tools[@]}" "$root/usr/bin/"
mkdir -p "$root/usr/libexec/coreutils"
cp /usr/libexec/coreutils/libstdbuf.so "$root/usr/libexec/coreutils/"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' \
  >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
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
# The modules, each after those it depends on (their .modinfo names them), in the order the
# guest loads them.
order=()
add_module() {
  local m=$1 d
  [[ " ${order[*]} " == *" $m "* ]] && return
  [ -e "$kernel/modules/$m.ko" ] || fail "kernel $release has no module $m"
  for d in $(tr '\0' '\n' <"$kernel/modules/$m.ko" | sed -n 's/^depends=//p' | tr , ' '); do
    add_module "$d"
  done
  cp "$kernel/modules/$m.ko" "$root/lib/modules/"
  order+=("$m")
}
for m in "${wanted_modules[@]}"; do add_module "$m"; done
echo "${order[*]}" >"$root/lib/modules/order"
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
# sway on the kiosk: one output, wev the one window, full screen, its words a line at a time.
cat >"$root/expected/sway.config" <<'CONF'
output HEADLESS-1 mode 1024x768 position 0 0
xwayland disable
default_border none
for_window [app_id="wev"] fullscreen enable
exec stdbuf -oL wev >/tmp/wl/wev 2>&1
CONF
# The scenarios of each boot, in order, each with its deadline in seconds by the guest's
# clock; each must give exactly one verdict.
main_scenarios=(calibrate:40 second-tap:40 unplug-during:45 unplug-after:45 unplug-read:50
  ttycalibrate:45 caltest:40 caltest-skewed:40 ttycaltest:45 two-runs-usb:30 two-runs-serial:30
  calcheck-device:30 libinput:120 sway:120 udev-other-devices:40 udev-local-rule:40)
power_cut_scenarios=(power-cut:90)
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
  echo "test_targets='${test_targets[*]}'"
  x_axis=${controller_range%,*} y_axis=${controller_range#*,}
  echo "x_units=$((${x_axis#*:} - ${x_axis%:*} + 1)) y_units=$((${y_axis#*:} - ${y_axis%:*} + 1))"
  echo "main_scenarios='${main_scenarios[*]}'"
  echo "power_cut_scenarios='${power_cut_scenarios[*]}'"
} >"$root/scenarios.env"
positions -2 "${calibration_targets[@]}"
serial_calibration=("${touches[@]}")
positions -2 "${test_targets[@]}"
serial_test=("${touches[@]}")


(cd "$root" && find . | cpio -o -H newc --quiet) >"$scratch/initrd"

# Boots the guest in the background for one set of scenarios, more qemu arguments after it:
# two CPUs under emulation; ttyS0 is the controller's line, whose other end is $line here,
# ttyS1 the console, kept in $console.
boot() { # set, qemu arguments...
  local set=$1 deadline
  shift
  console=$scratch/$set.console
  : >"$console"
  qemu-system-x86_64 -accel tcg -smp 2 -m 1536 -display none -monitor none -no-reboot \
    -kernel "$boot_image" -initrd "$scratch/initrd" \
    -append "console=ttyS1 panic=-1 quiet touchcal=$set" \
    -chardev pty,id=line -serial chardev:line -serial "file:$console" "$@" \
    >"$scratch/$set.qemu" 2>&1 &
  qemu=$!
  line=
  deadline=$((SECONDS + 15))
  until line=$(grep -o '/dev/pts/[0-9]*' "$scratch/$set.qemu" | head -n 1) && [ -n "$line" ]; do
    kill -0 "$qemu" 2>/dev/null || { cat "$scratch/$set.qemu"; fail "qemu did not start"; }
    [ $SECONDS -lt $deadline ] || fail "qemu named no pty within 15 s"
    sleep 0.1
  done
}
# The sum of a set's deadlines, for the host's own last resort.
deadlines() {
  local s sum=0
  for s in "$@"; do sum=$((sum + ${s#*:})); done
  echo $sum
}
unbooted() { # the guest has reached no scenario after 90 s
  ! grep -q '^@@ BEGIN' "$console" && [ $SECONDS -ge $boot_deadline ]
}
failed=0
failures=()
failure() { # scenario, why
  failed=$((failed + 1))
  failures+=("$1: $2")
  echo "-- $1: FAIL: $2"
}

# Prints each scenario of a boot with what it showed and its verdict. A scenario without
# exactly one well-formed verdict fails, as does a verdict of a scenario not asked for; a
# failed one's console lines are printed whole.
report() { # console, scenarios...
  local console=$1 text=$scratch/console.txt entry name n label data
  shift
  tr -d '\r' <"$console" >"$text"
  for entry in "$@"; do
    name=${entry%:*}
    echo "== $name"
    while read -r _ _ _ label data; do
      echo "-- $label:"
      { base64 -d <<<"$data" 2>/dev/null || echo "(not base64)"; } | sed 's/^/   /'
      echo
    done < <(grep "^@@ DATA $name " "$text")
    n=$(grep -c -x -E "@@ VERDICT $name (PASS|FAIL .+)" "$text" || true)
    if [ "$n" -ne 1 ]; then
      failure "$name" "$n verdict lines, not 1"
    elif grep -q -x "@@ VERDICT $name PASS" "$text"; then
      echo "-- $name: PASS"
      continue
    else
      failure "$name" "$(grep -x -E "@@ VERDICT $name FAIL .+" "$text" | cut -d' ' -f5-)"
    fi
    echo "-- $name: its console lines:"
    awk -v name="$name" '$0 == "@@ BEGIN " name { on = 1; next } /^@@ (BEGIN|DONE)/ { on = 0 }
      on && !/^@@ DATA / { print "   " $0 }' "$text"
    grep "@@ VERDICT $name" "$text" | grep -v -x -E "@@ VERDICT $name (PASS|FAIL .+)" |
      sed 's/^/   garbled: /' || true
  done
  while read -r _ _ name _; do
    [[ " $* " == *" $name:"* ]] || failure "$name" "a verdict of no scenario asked for"
  done < <(grep -E '^@@ VERDICT [^ ]+ (PASS|FAIL)' "$text")
}

# The main boot: plays the serial touches the guest asks for, until DONE.
start=$SECONDS
boot main
boot_deadline=$((SECONDS + 90))
deadline=$((boot_deadline + $(deadlines "${main_scenarios[@]}")))
served=0
while ! grep -q '^@@ DONE' "$console"; do
  kill -0 "$qemu" 2>/dev/null || break
  if unbooted; then
    tail -n 20 "$console"
    fail "the guest reached no scenario within 90 s"
  fi
  [ $SECONDS -lt $deadline ] || { tail -n 20 "$console"; fail "the guest is not done by its deadlines"; }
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
main_seconds=$((SECONDS - start))
wait "$qemu" || true
qemu=
report "$console" "${main_scenarios[@]}"
grep -q '^@@ DONE' "$console" || failure main "the guest ended before its last scenario"
tr -d '\r' <"$console" | sed -n 's/^@@ DATA calibrate file //p' | base64 -d >"$scratch/new.cal" || true

# The power cut. The guest's /etc is an ext4 file system on a disk of its own, holding the
# old calibration; its writes are slowed to a few a second, so that calibrate's save (the
# new file written and flushed, renamed over the old one, the directory flushed) takes
# seconds. From the third touch on, the machine is frozen every 0.1 s (SIGSTOP) while its
# disk is copied: what the disk holds then is what a power cut then would leave. At the
# restart request, the moment it appears, qemu is killed (SIGKILL). Each copy and the disk
# are then read as the next boot would: the journal replayed (e2fsck), then the file.
disk=$scratch/disk.img
mkdir -p "$scratch/etc" "$scratch/cuts"
cp "$root/expected/old.cal" "$scratch/etc/QV3Point.cal"
mkfs.ext4 -q -F -d "$scratch/etc" "$disk" 8M
start=$SECONDS
boot power-cut -drive "file=$disk,format=raw,if=virtio,cache=writeback,throttling.iops-total=2"
boot_deadline=$((SECONDS + 90))
deadline=$((boot_deadline + $(deadlines "${power_cut_scenarios[@]}")))
cut_error=
until grep -q '^touchsim: touch 3 at' "$console"; do
  if ! kill -0 "$qemu" 2>/dev/null || unbooted || [ $SECONDS -ge $deadline ]; then
    cut_error="the guest reached no third touch"
    break
  fi
  sleep 0.02
done
cuts=0
touched=$EPOCHREALTIME
while [ -z "$cut_error" ]; do
  if grep -q 'Please restart your computer' "$console"; then
    kill -KILL "$qemu"
    break
  fi
  if ! kill -0 "$qemu" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    cut_error="no restart request"
    break
  fi
  now=$EPOCHREALTIME
  if [ $(((${now/./} - ${touched/./}) / 100000)) -ge $cuts ]; then
    kill -STOP "$qemu"
    cuts=$((cuts + 1))
    cp --sparse=always "$disk" "$scratch/cuts/$cuts.img"
    echo "${now/./}" >"$scratch/cuts/$cuts.when"
    kill -CONT "$qemu"
  fi
  sleep 0.02
done
wait "$qemu" 2>/dev/null || true
qemu=
power_cut_seconds=$((SECONDS - start))
# What the next boot finds on a disk: the file as the old one, the new one or otherwise,
# and the new file left beside it.
disk_state() { # image
  local img=$scratch/read.img state status=0
  cp --sparse=always "$1" "$img"
  e2fsck -fy "$img" >/dev/null 2>&1 || status=$?
  [ $status -lt 4 ] || { echo "a file system that e2fsck cannot repair (status $status)"; return; }
  debugfs -R 'cat /QV3Point.cal' "$img" >"$scratch/read.cal" 2>/dev/null
  if ! debugfs -R 'ls -p /' "$img" 2>/dev/null | grep -q '/QV3Point\.cal/'; then
    state="no file"
  elif cmp -s "$scratch/read.cal" "$root/expected/old.cal"; then
    state="the old file"
  elif cmp -s "$scratch/read.cal" "$scratch/new.cal"; then
    state="the new file"
  elif [ ! -s "$scratch/read.cal" ]; then
    state="an empty file"
  else
    state="$(wc -c <"$scratch/read.cal") bytes of neither: $(head -c 84 "$scratch/read.cal")"
  fi
  debugfs -R 'ls -p /' "$img" 2>/dev/null | grep -q '/QV3Point\.cal\.new-' &&
    state="$state, a new file beside it"
  echo "$state"
}
echo "== power-cut"
tr -d '\r' <"$console" | grep -E '^(@@ |touchsim|calibrate|Please)' | sed 's/^/   /'
while read -r _ _ name why; do
  failure "$name" "$why"
done < <(tr -d '\r' <"$console" | grep '^@@ VERDICT ')
if [ -n "$cut_error" ]; then
  failure power-cut "$cut_error"
  tail -n 20 "$console"
elif [ ! -s "$scratch/new.cal" ]; then
  failure power-cut "no new calibration known: the main boot's calibrate gave no file"
else
  state=$(disk_state "$disk")
  echo "-- killed at the restart request: $state"
  if [ "$state" = "the new file" ]; then echo "-- power-cut: PASS"; else failure power-cut "$state"; fi
fi
echo "== power-cuts"
if [ -z "$cut_error" ] && [ -s "$scratch/new.cal" ]; then
  bad=0
  beside=0
  for ((k = 1; k <= cuts; k++)); do
    state=$(disk_state "$scratch/cuts/$k.img")
    when=$(($(cat "$scratch/cuts/$k.when") - ${touched/./}))
    printf -- '-- cut %d, %d.%02d s after the third touch: %s\n' $k $((when / 1000000)) \
      $((when % 1000000 / 10000)) "$state"
    case $state in
    "the old file" | "the new file") ;;
    "the old file, a new file beside it") beside=$((beside + 1)) ;;
    *) bad=$((bad + 1)) ;;
    esac
  done
  # At least 20 cuts over the save, some of them between its flushes.
  if [ "$bad" -gt 0 ]; then
    failure power-cuts "$bad of $cuts cuts leave a file that is neither the old nor the new one"
  elif [ "$cuts" -lt 20 ]; then
    failure power-cuts "only $cuts cuts before the restart request, not 20"
  elif [ "$beside" -eq 0 ]; then
    failure power-cuts "no cut fell between the new file's flush and the directory's"
  else
    echo "-- power-cuts: PASS ($cuts cuts, $beside of them between the two flushes)"
  fi
else
  failure power-cuts "no cuts: ${cut_error:-no new calibration known}"
fi

if [ "$failed" -gt 0 ]; then
  printf 'vm: failed: %s\n' "${failures[@]}" >&2
  fail "$failed failed; boots of $main_seconds s and $power_cut_seconds s"
fi
echo "vm: all $((${#main_scenarios[@]} + 2)) scenarios passed; boots of $main_seconds s (main) and $power_cut_seconds s (power cut)"
