#!/usr/bin/env bash
# The Debian package as an administrator makes it (cmake, cmake --build, cpack), built twice
# from copies of the sources in two different directories, the second under another umask:
# the two are identical byte for byte; lintian finds nothing to say about it, pedantic and
# informational tags included, but one false alarm (below); every binary in it is hardened; it
# holds the installed files, gzipped manual pages, the copyright and changelog, all dated the
# release's day, and depends on Xlib's run-time library.
# usage: check_package.sh SOURCE_DIR RELEASE_DATE
set -euo pipefail
src=$1
release_date=$2
work=$(mktemp -d /tmp/touchcal-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The package as the default recipe makes it, whatever this test run's environment says.
unset SOURCE_DATE_EPOCH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CXX CC

# Builds the package from a copy of the sources in DIR (the build directories that may lie in
# the source tree left out).
build_package() {
  local dir=$1
  mkdir -p "$dir/src"
  tar -C "$src" --exclude='./build*' --exclude='./_build*' --exclude=./.git -cf - . |
    tar -C "$dir/src" -xf -
  {
    cmake -S "$dir/src" -B "$dir/build" &&
      cmake --build "$dir/build" -j "$(nproc)" &&
      (cd "$dir/build" && cpack)
  } >"$dir/log" 2>&1 || {
    echo "building the package in $dir failed:"
    cat "$dir/log"
    return 1
  }
}
one=$work/one
two=$work/second/build/tree
build_package "$one" &
first=$!
(umask 002 && build_package "$two") &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || exit 1

debs=("$one"/build/*.deb)
[ -f "${debs[0]}" ] || { echo "no .deb made"; cat "$one/log"; exit 1; }
deb=${debs[0]}
other=$two/build/$(basename "$deb")
dpkg-deb -I "$deb"

# Reproducible: nothing of the directory, the umask or the time of the build gets in.
if ! cmp "$deb" "$other"; then
  echo "the two builds differ:"
  diff <(ar tv "$deb") <(ar tv "$other") || true
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$other") || true
  mkdir "$work/x1" "$work/x2"
  dpkg-deb -x "$deb" "$work/x1"
  dpkg-deb -x "$other" "$work/x2"
  diff -r "$work/x1" "$work/x2" || true
  exit 1
fi
echo "two builds, in $one and $two, are identical:"
sha256sum "$deb" "$other"

files=$work/files
dpkg-deb -x "$deb" "$files"

# No tag of any level: errors, warnings, pedantic and informational tags alike, but one kind
# of false alarm. lintian looks for misspelt words in machine code too, where the bytes of an
# instruction that stores a short literal (" where ") can spell a fragment of it (" whe"): a
# spelling tag passes when its word is not in the binary's read-only data, where the texts a
# program prints lie.
status=0
tags=$(lintian --pedantic --display-info "$deb" 2>"$work/lintian.err") || status=$?
unexplained=()
while IFS= read -r line; do
  read -r _ _ tag word _ path <<<"$line"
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

listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $NF}' <<<"$listing")
programs=(calibrate ttycalibrate caltest ttycaltest calcheck)
wanted=(./usr/share/doc/touchcal/copyright ./usr/share/doc/touchcal/changelog.gz)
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
