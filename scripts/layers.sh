#!/usr/bin/env bash
# Every include of ours goes down the house: a room includes its own files and those of the
# rooms it may use, never a room above it. A bare name is a file of the including room, or of
# the test support library (touchsim plays its devices through it).
# usage: layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
declare -A uses=(
  [run]="screen input programs core"
  [screen]="core"
  [input]="core"
  [programs]="core"
  [core]=""
  [tools]="core support"
)
room_of() { # the including file, the included name -> the room the name lies in
  case $2 in
  */*) echo "${2%%/*}" ;;
  *) if [ -e "$(dirname "$1")/$2" ]; then dirname "$1"; elif [ -e "tests/support/$2" ]; then
    echo support; else echo "?"; fi ;;
  esac
}
status=0
for room in "${!uses[@]}"; do
  while IFS=: read -r file line text; do
    name=${text#*\"}
    name=${name%%\"*}
    to=$(room_of "$file" "$name")
    if [ "$to" != "$room" ] && [[ " ${uses[$room]} " != *" $to "* ]]; then
      echo "$file:$line: includes \"$name\": $room/ may include only $room/${uses[$room]:+ and ${uses[$room]// /, }}"
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$room"/*.h "$room"/*.cpp 2>/dev/null || true)
done
[ $status -eq 0 ] && echo "every include goes down: ${!uses[*]}"
exit $status
