#!/usr/bin/env bash
# The tests a ctest run skipped, from its JUnit file (ctest --output-junit), each with the
# reason it gave; fails, naming them, when any reason matches none of the allowed ones. A skip
# for want of root, a mount or a device hides a set-up that is broken where those are given.
# usage: skips.sh JUNIT_FILE [ALLOWED_REASON_REGEX...]   (Python regular expressions)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 JUNIT_FILE [ALLOWED_REASON_REGEX...]" >&2; exit 2; }
exec python3 - "$@" <<'PY'
import re
import sys
import xml.etree.ElementTree as ET

junit, allowed = sys.argv[1], sys.argv[2:]
try:
    cases = ET.parse(junit).getroot().iter("testcase")
except (OSError, ET.ParseError) as e:
    sys.exit(f"skips: cannot read the test results {junit}: {e}")

# GoogleTest prints "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
gtest_skip = re.compile(r"^[^\n]*: Skipped\n(.*?)\n?\[  SKIPPED \] ", re.S | re.M)
skipped, refused = 0, []
for case in cases:
    marker = case.find("skipped")
    if marker is None and case.get("status") not in ("notrun", "disabled"):
        continue
    skipped += 1
    name = case.get("name", "?").split("  # ")[0]  # without the parameter's printout
    out = case.findtext("system-out") or ""
    found = gtest_skip.search(out)
    reason = found.group(1).strip() if found else ""
    if not found:
        why = marker.get("message") if marker is not None else case.get("status")
        reason = f"(no reason in its output; ctest says {why})"
    ok = any(re.search(a, reason) for a in allowed)
    print(f"skipped{'' if ok else ', not allowed'}: {name}: {reason}")
    if not ok:
        refused.append((name, reason))
if refused:
    print(f"{len(refused)} of {skipped} skipped tests for a reason that cannot hold here "
          f"({junit}):", file=sys.stderr)
    for name, reason in refused:
        print(f"  {name}: {reason}", file=sys.stderr)
    sys.exit(1)
print(f"{skipped} skipped tests, each for an allowed reason ({junit})")
PY
