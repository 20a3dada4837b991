#!/usr/bin/env bash
# The clean testbed of the package's checks: a minimal Debian 12 system (mmdebstrap's minbase
# variant, from the Debian archive), kept as a tarball outside every build tree, so that later
# runs and fresh clones on this machine reuse it; made again once it is a week old, so that it
# stays close to the archive. Prints the tarball's path.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/touchcal-testbed
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/touchcal-testbed
fi
tarball=$cache/bookworm-minbase.tar.gz
mkdir -p "$cache"
# One run makes it; another that starts meanwhile waits for it and takes the same.
exec 9>"$cache/lock"
flock 9
if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
  echo "making the testbed $tarball (once a week)" >&2
  new=$(mktemp --suffix=.tar.gz "$cache/new-XXXXXX")
  trap 'rm -f "$new"' EXIT
  mmdebstrap --quiet --variant=minbase bookworm "$new" >&2
  chmod 644 "$new"
  mv "$new" "$tarball"
fi
echo "$tarball"
