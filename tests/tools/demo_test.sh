#!/usr/bin/env bash
# The main job end to end: scripts/demo with the programs of this build and
# no display, so Probix runs its console front end.  The demo must exit 0,
# queue the whole sample program on the card (13 segments in its path
# record), draw the picture, and have Probix open card 0 and time its
# exchanges.
#   demo_test.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: demo_test.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp "${TMPDIR:-/tmp}/demo-test.XXXXXX")
trap 'rm -f "$out"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

rm -f "$build/demo-path.txt" "$build/demo-path.svg"
if ! env -u DISPLAY -u WAYLAND_DISPLAY QEL_DEMO_BUILD="$build" QEL_DEMO_PREBUILT=1 \
  "$root/scripts/demo" </dev/null >"$out" 2>&1; then
  fail "scripts/demo exited non-zero"
fi
segments=$(grep -c 'kind=' "$build/demo-path.txt" 2>/dev/null || true)
[[ "${segments:-0}" == 13 ]] || fail "the card took ${segments:-0} segments of the demo program, not 13"
grep -q '<svg' "$build/demo-path.svg" 2>/dev/null || fail "no path picture"
grep -q 'queued to its end' "$out" || fail "qelrun did not queue the program to its end"
grep -q "控制卡版本：" "$out" && grep -q "读取 1000 次" "$out" || fail "Probix did not show the card and time its exchanges"
if ((failures > 0)); then
  sed 's/^/  | /' "$out"
  exit 1
fi
echo "ok   scripts/demo: 13 segments queued and drawn, Probix opened card 0"
