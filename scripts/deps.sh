#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet. A name
# with an architecture (libx11-dev:i386) adds that architecture to dpkg first.
set -euo pipefail
missing=()
foreign=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  case $p in
  *:*) foreign+=("${p##*:}") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for arch in "${foreign[@]}"; do
    [ "$arch" = "$(dpkg --print-architecture)" ] ||
      dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  done
  # Another apt may be running: wait for its lock instead of failing.
  apt=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${apt[@]}" install -y -qq "${missing[@]}"
fi
