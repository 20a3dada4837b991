#!/usr/bin/env bash
# The package's autopkgtest (debian/tests) with autopkgtest's own runner and piuparts, as a
# Debian maintainer runs them: the packages built as the README does, then
# - the autopkgtest in a fresh copy of the clean Debian 12 testbed (scripts/testbed.sh) with
#   the chroot runner, which has no isolation: it must pass; again with the chroot's root no
#   mount point, where the test may not mount: it must skip;
# - piuparts in the same testbed: install, remove and purge, with and without Recommends;
# - the autopkgtest on this machine with the null runner, which installs the package here:
#   it is purged again, and the machine's packages must be as they were.
# As root. Every mount made for the testbeds lives in a private mount namespace of this run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "$0: run it as root (chroot, mounts, the null runner)"; exit 1; }
if [ -z "${TOUCHCAL_OWN_MOUNTS:-}" ]; then
  TOUCHCAL_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
bash scripts/deps.sh autopkgtest piuparts mmdebstrap debhelper dpkg-dev cmake g++ \
  libx11-dev x11proto-dev python3 xvfb xfonts-base mount apt-utils
work=$(mktemp -d /tmp/touchcal-autopkgtest-XXXXXX)
trap 'umount -R "$work/testbed" 2>/dev/null || true; rm -rf "$work"' EXIT
# The package's own tests ran in the package checks (Install.DebianPackage).
DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS=nocheck bash tests/install/build_package.sh "$PWD" "$work"
deb=$(echo "$work"/touchcal_*_"$(dpkg --print-architecture)".deb)
tarball=$(bash scripts/testbed.sh)

# Runs autopkgtest, which must end with the exit status given (0 all passed, 8 all skipped)
# and a summary line for the test that starts as given.
# usage: expect_autopkgtest STATUS SUMMARY AUTOPKGTEST_ARGUMENTS...
expect_autopkgtest() {
  local want=$1 summary=$2 status=0
  shift 2
  autopkgtest "$@" 2>&1 | tee "$work/autopkgtest.log" || status=${PIPESTATUS[0]}
  if [ "$status" -ne "$want" ] || ! grep -q "^$summary" "$work/autopkgtest.log"; then
    echo "autopkgtest $*: exit status $status and no summary \"$summary\"; wanted $want"
    exit 1
  fi
}

# The testbed unpacked into a tmpfs, with /proc and a /dev/pts of its own as schroot mounts
# them; its root a bind mount of itself, so a mount point as in a runner's chroot.
bed=$work/testbed
root=$bed/root
mkdir -p "$bed"
mount -t tmpfs -o mode=755 testbed "$bed"
mkdir "$root"
tar -C "$root" -xzf "$tarball"
chroot_mounts() {
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
}
mount --bind "$root" "$root"
chroot_mounts
echo "== autopkgtest in a clean Debian 12 chroot (chroot runner)"
expect_autopkgtest 0 'installed-programs *PASS' -U "$deb" "$work/src/" -- chroot "$root"
# The same chroot as a bare directory: no private mount namespace there, so the test skips.
umount -R "$root"
chroot_mounts
echo "== autopkgtest in a chroot whose root is no mount point: it must skip"
expect_autopkgtest 8 'installed-programs *SKIP exit status 77' "$deb" "$work/src/" -- chroot "$root"
umount -R "$bed"

# piuparts unpacks the same testbed for each run; both run side by side.
echo "== piuparts: install, remove and purge, without and with Recommends"
piuparts_run() {
  piuparts -d bookworm -b "$tarball" --keep-sources-list -t "$work" "${@:2}" "$deb" \
    >"$work/$1" 2>&1
}
piuparts_run piuparts.log &
plain=$!
piuparts_run piuparts-recommends.log --install-recommends &
recommends=$!
status=0
for run in "$plain:piuparts.log" "$recommends:piuparts-recommends.log"; do
  if wait "${run%%:*}"; then
    grep -h 'INFO: PASS' "$work/${run#*:}"
  else
    echo "piuparts ($(grep -m1 -o 'Command line arguments: .*' "$work/${run#*:}")) failed:"
    tail -n 40 "$work/${run#*:}"
    status=1
  fi
done
[ $status -eq 0 ] || exit 1

# On this machine too, as before; it leaves the machine's packages as it found them.
if dpkg-query -W -f='${Status}' touchcal 2>/dev/null | grep -q 'ok installed'; then
  echo "== touchcal is installed on this machine: the null runner would replace it, so it" \
    "does not run here (the chroot's run above stands)"
  exit 0
fi
packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
packages >"$work/packages.before"
trap 'apt-get purge -y -qq touchcal >/dev/null 2>&1 || true
  umount -R "$work/testbed" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "== autopkgtest on this machine (null runner)"
expect_autopkgtest 0 'installed-programs *PASS' "$deb" "$work/src/" -- null
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq touchcal >/dev/null
if ! packages | diff "$work/packages.before" - >"$work/packages.diff"; then
  echo "the machine's packages changed:"
  cat "$work/packages.diff"
  exit 1
fi
echo "touchcal purged again: this machine's packages are as they were"
