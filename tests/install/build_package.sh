#!/usr/bin/env bash
# Builds the Debian packages as a packager does (dpkg-buildpackage -us -uc -b) from a copy of
# the sources in DIR/src, so that they land in DIR; the build directories that may lie in the
# source tree, and what a build in place leaves in debian/, stay out of the copy.
# usage: build_package.sh SOURCE_DIR DIR    (the build's output in DIR/log)
set -euo pipefail
src=$1
dir=$2
mkdir -p "$dir/src"
tar -C "$src" --exclude='./build*' --exclude='./_build*' --exclude='./obj-*' \
  --exclude=./.git --exclude=./debian/.debhelper --exclude=./debian/touchcal \
  --exclude=./debian/touchcal-dbgsym --exclude=./debian/tmp --exclude=./debian/files \
  --exclude='./debian/*.substvars' --exclude='./debian/*debhelper*' -cf - . |
  tar -C "$dir/src" -xf -
(cd "$dir/src" && dpkg-buildpackage -us -uc -b) >"$dir/log" 2>&1 || {
  echo "building the package in $dir failed:"
  cat "$dir/log"
  exit 1
}
