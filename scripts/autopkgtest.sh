#!/usr/bin/env bash
# The package's autopkgtest (debian/tests) with autopkgtest's own runner on this machine:
# builds the packages as the README does, then runs the test on the installed programs with
# the null virtualisation, which installs the package here. As root; the test itself changes
# nothing of the machine outside a private mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh autopkgtest debhelper dpkg-dev cmake g++ libx11-dev libxrandr-dev python3 xvfb \
  xfonts-base
work=$(mktemp -d /tmp/touchcal-autopkgtest-XXXXXX)
trap 'rm -rf "$work"' EXIT
bash tests/install/build_package.sh "$PWD" "$work"
autopkgtest "$work"/touchcal_*.deb "$work/src/" -- null
