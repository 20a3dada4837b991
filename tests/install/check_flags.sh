#!/usr/bin/env bash
# The hardening flags a build adds: all of them where it is given none, and only those that the
# given flags lack where it is given some, so that a packager's flags win and no flag comes
# twice. For each case below the build is configured with its CXXFLAGS and LDFLAGS, and
# calibrate's compile and link lines must hold each wanted flag once, none of the unwanted
# ones, and no flag twice.
# usage: check_flags.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/touchcal-flags-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A package build's flags, as debhelper hands them to CMake (CPPFLAGS ride on CXXFLAGS).
buildflags() {
  (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
debian_cxxflags="$(buildflags CXXFLAGS) $(buildflags CPPFLAGS)"
debian_ldflags=$(buildflags LDFLAGS)
ours="-fstack-protector-strong -Wformat -Werror=format-security -fstack-clash-protection
  -fcf-protection"

# The flags of calibrate's main: its compile line and its link line.
compile_line() {
  python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("/core/calibrate_main.cpp") and "/calibrate.dir/" in entry["command"]:
        print(entry["command"])' "$1/compile_commands.json"
}
link_line() {
  cat "$1/CMakeFiles/calibrate.dir/link.txt"
}

# Whether LINE holds each of WANTED exactly once, none of UNWANTED, and no flag twice.
check_line() {
  local what=$1 line=$2 wanted=$3 unwanted=$4 flag n twice ok=0
  local words
  words=$(tr -s ' ' '\n' <<<"$line")
  for flag in $(printf "%s\n" $wanted | sort -u); do
    n=$(grep -cxF -- "$flag" <<<"$words" || true)
    [ "$n" -eq 1 ] || { echo "$what: $flag appears $n times, not once"; ok=1; }
  done
  for flag in $unwanted; do
    if grep -qxF -- "$flag" <<<"$words"; then echo "$what: $flag is there"; ok=1; fi
  done
  twice=$(grep '^-' <<<"$words" | sort | uniq -d)
  [ -z "$twice" ] || { echo "$what: twice: "$twice; ok=1; }
  [ $ok -eq 0 ] || echo "  the line: $line"
  return $ok
}

# Configures a build given CXXFLAGS and LDFLAGS (with the build type debhelper gives a
# package build, where flags are given) and checks calibrate's lines.
# usage: check_case NAME CXXFLAGS LDFLAGS WANTED UNWANTED LINK_WANTED
status=0
check_case() {
  local name=$1 build=$work/case$((++cases)) type=()
  [ -z "$2" ] || type=(-DCMAKE_BUILD_TYPE=None)
  if ! CXXFLAGS=$2 LDFLAGS=$3 cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF "${type[@]}" \
    >"$build.log" 2>&1; then
    echo "$name: configuring failed:"
    cat "$build.log"
    exit 1
  fi
  check_line "$name, compile" "$(compile_line "$build")" "$4" "$5" || status=1
  check_line "$name, link" "$(link_line "$build")" "$6" "" || status=1
}
cases=0
check_case "no flags given" "" "" "$ours -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2" "" \
  "-Wl,-z,relro -Wl,-z,now"
check_case dpkg-buildflags "$debian_cxxflags" "$debian_ldflags" "$ours $debian_cxxflags" \
  -U_FORTIFY_SOURCE "$debian_ldflags"
check_case "a packager's own" "-O2 -D_FORTIFY_SOURCE=3 -fstack-protector-all -Wformat=2" \
  -Wl,-z,relro "-D_FORTIFY_SOURCE=3 -fstack-protector-all -Wformat=2 -Werror=format-security" \
  "-D_FORTIFY_SOURCE=2 -U_FORTIFY_SOURCE -fstack-protector-strong -Wformat" \
  "-Wl,-z,relro -Wl,-z,now"
[ $status -eq 0 ] && echo "hardening flags: each once, the given ones kept, in all $cases cases"
exit $status
