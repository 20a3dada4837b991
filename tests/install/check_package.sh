#!/usr/bin/env bash
# The Debian package as a packager makes it (dpkg-buildpackage -us -uc -b), built twice from
# copies of the sources in two different directories, the second under another umask and
# without the build's tests (nocheck): both packages, touchcal and its debugging symbols
# touchcal-dbgsym, are identical byte for byte; the first build ran the unit tests, and blhc
# finds every compiler line of its log hardened; lintian finds nothing to say about the
# upload, pedantic and informational tags included, but one overridden false alarm (below);
# every binary in it is hardened; it holds the installed files,
# gzipped manual pages, the udev rule, the copyright and changelog, all dated the release's
# day, and depends on Xlib's run-time library and on no C++ one.
# usage: check_package.sh SOURCE_DIR VERSION RELEASE_DATE
set -euo pipefail
src=$1
version=$2
release_date=$3
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/touchcal-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The package as the default recipe makes it, whatever this test run's environment says.
unset SOURCE_DATE_EPOCH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CXX CC DEB_BUILD_OPTIONS DEB_BUILD_PROFILES

build_package() {
  bash "$(dirname "$0")/build_package.sh" "$src" "$1"
}
one=$work/one
two=$work/second/build/tree
build_package "$one" &
first=$!
(umask 002 && DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS=nocheck build_package "$two") &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || exit 1

deb=$one/touchcal_${version}_$arch.deb
changes=$one/touchcal_${version}_$arch.changes
for made in "$deb" "$one/touchcal-dbgsym_${version}_$arch.deb" "$changes"; do
  [ -f "$made" ] || { echo "no $(basename "$made") made:"; ls "$one"; cat "$one/log"; exit 1; }
done
dpkg-deb -I "$deb"

# The build's own tests ran in the first build alone; the packager's flags reached every
# compiler line.
ran=$(grep -E '^100% tests passed, 0 tests failed out of [1-9]' "$one/log") ||
  { echo "the package build ran no tests:"; cat "$one/log"; exit 1; }
echo "the package build's tests: $ran"
if grep -q 'tests passed' "$two/log"; then
  echo "the nocheck build ran tests"
  exit 1
fi
blhc --all "$one/log" || { echo "blhc: the build log above lacks hardening flags"; exit 1; }

# Reproducible: nothing of the directory, the umask or the time of the build gets in.
for package in "$deb" "$one/touchcal-dbgsym_${version}_$arch.deb"; do
  other=$two/$(basename "$package")
  if ! cmp "$package" "$other"; then
    echo "the two builds differ:"
    diff <(ar tv "$package") <(ar tv "$other") || true
    diff <(dpkg-deb -c "$package") <(dpkg-deb -c "$other") || true
    rm -rf "$work/x1" "$work/x2"
    mkdir "$work/x1" "$work/x2"
    dpkg-deb -x "$package" "$work/x1"
    dpkg-deb -x "$other" "$work/x2"
    diff -r "$work/x1" "$work/x2" || true
    exit 1
  fi
  echo "two builds, in $one and $two, are identical:"
  sha256sum "$package" "$other"
done
files=$work/files
dpkg-deb -x "$deb" "$files"

# No tag of any level: errors, warnings, pedantic and informational tags alike, but one kind
# of false alarm. lintian looks for misspelt words in machine code too, where the bytes of an
# instruction that stores a short literal (" where ") can spell a fragment of it (" whe"): a
# spelling tag passes only while its word is not in the binary's read-only data, where the
# texts a program prints lie. (Today's programs give no such tag, so none is overridden.)
status=0
tags=$(lintian --pedantic --display-info "$changes" 2>"$work/lintian.err") ||
  status=$?
unexplained=()
while IFS= read -r line; do
  read -r level _ tag word _ path <<<"$line"
  if [ "$tag" = spelling-error-in-binary ] && [[ $path =~ ^\[(.*)\]$ ]]; then
    objcopy -O binary --only-section=.rodata "$files/${BASH_REMATCH[1]}" "$work/rodata"
    if ! strings -a "$work/rodata" | grep -qiw -- "$word"; then
      echo "lintian's $tag \"$word\" in ${BASH_REMATCH[1]}: a fragment of machine code"
      continue
    fi
  fi
  unexplained+=("$line")
done < <(grep . <<<"$tags" || true)
if [ $status -ne 0 ] || [ ${#unexplained[@]} -gt 0 ]; then
  echo "lintian (exit status $status):"
  printf '%s\n' "${unexplained[@]}"
  cat "$work/lintian.err"
  exit 1
fi
echo "lintian --pedantic --display-info: no tags but those above"

depends=$(dpkg-deb -f "$deb" Depends)
if ! grep -qE '(^|, )libx11-6( |,|$)' <<<"$depends"; then
  echo "Depends lacks libx11-6: $depends"
  exit 1
fi
# ... and on nothing of C++'s: the programs link no C++ run-time library.
if grep -qE '(^|, )(libstdc\+\+6|libgcc-s1)( |,|$)' <<<"$depends"; then
  echo "Depends names a C++ run-time library: $depends"
  exit 1
fi

listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $NF}' <<<"$listing")
programs=(calibrate ttycalibrate caltest ttycaltest calcheck)
# The udev rule that links the touch screen to where calibrate reads it.
wanted=(./usr/share/doc/touchcal/copyright ./usr/share/doc/touchcal/changelog.gz
  ./lib/udev/rules.d/60-touchcal.rules)
for program in "${programs[@]}"; do
  wanted+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
for f in "${wanted[@]}"; do
  grep -qxF "$f" <<<"$contents" || { echo "package lacks $f"; echo "$contents"; exit 1; }
done
# The programs are executable by all, as installed.
for program in "${programs[@]}"; do
  mode=$(awk -v f="./usr/bin/$program" '$NF == f { print $1 }' <<<"$listing")
  [ "$mode" = -rwxr-xr-x ] || { echo "./usr/bin/$program has mode $mode"; exit 1; }
done
if grep -q touchsim <<<"$contents"; then
  echo "the test tool touchsim must not be packaged"
  exit 1
fi
# touchcal-dbgsym holds the debugging symbols of each program, found by its build ID.
debug_files=$(dpkg-deb -c "$one/touchcal-dbgsym_${version}_$arch.deb" | awk '{print $NF}')
for program in "$files"/usr/bin/*; do
  id=$(readelf -n "$program" | awk '/Build ID:/ {print $3}')
  want=./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  grep -qxF "$want" <<<"$debug_files" || {
    echo "touchcal-dbgsym lacks $want, the symbols of $(basename "$program")"
    exit 1
  }
done
# The copyright file carries the licence as LICENSE gives it.
licence=$(sed -n '/^Copyright (c) /,$p' "$src/LICENSE" | tail -n +3)
carried=$(sed -n '/^License: /,$p' "$files/usr/share/doc/touchcal/copyright" | tail -n +2 |
  sed 's/^ \.$//; s/^ //')
if [ "$licence" != "$carried" ]; then
  echo "the copyright file's licence is not LICENSE's:"
  diff <(echo "$licence") <(echo "$carried") || true
  exit 1
fi
# Every file dated the release's day, not the build's.
if undated=$(grep -vF " $release_date 00:00 " <<<"$listing"); then
  echo "files not dated $release_date 00:00:"
  echo "$undated"
  exit 1
fi
changelog_date=$(LC_ALL=C date -u -R -d "$release_date")
if ! zcat "$files/usr/share/doc/touchcal/changelog.gz" | grep -qF "  $changelog_date"; then
  echo "the changelog is not dated $changelog_date:"
  zcat "$files/usr/share/doc/touchcal/changelog.gz"
  exit 1
fi

# Every ELF file in the package, hardened as Debian's flags make it. Debian 12's C library
# start files (Scrt1.o, crti.o) carry no IBT/SHSTK marking, so the linker marks no program
# built there, Debian's own neither: control flow protection cannot be seen in the result.
elves=()
while IFS= read -r -d '' f; do
  if head -c 4 "$f" | cmp -s - <(printf '\177ELF'); then elves+=("$f"); fi
done < <(find "$files" -type f -print0 | sort -z)
for program in "$files"/usr/bin/*; do
  [[ " ${elves[*]} " == *" $program "* ]] || { echo "$program is not an ELF file"; exit 1; }
done
hardening-check --nocfprotection "${elves[@]}"
