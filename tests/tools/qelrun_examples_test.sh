#!/usr/bin/env bash
# The programs of examples/gcode (the demo and the CAM-style ones): each checks clean, runs whole on
# qelemu (in a private network namespace), and every segment the card got
# ends (and an arc turns around the centre) where cam_endpoints.py, walking
# the G-code on its own, says it should, within one card count.
#   qelrun_examples_test.sh QELRUN      (QELEMU from the environment)
set -uo pipefail
qelrun=${1:?usage: qelrun_examples_test.sh QELRUN}
: "${QELEMU:?QELEMU must name the qelemu binary}"
root=$(cd "$(dirname "$0")/../.." && pwd)
netns_run=$root/scripts/netns-run
cfg=$root/examples/gcode/demo.cfg
work=$(mktemp -d "${TMPDIR:-/tmp}/qelrun-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

for file in "$root"/examples/gcode/demo.nc "$root"/examples/gcode/cam-*.nc; do
  name=$(basename "$file")
  rec=$work/$name.path
  if ! "$qelrun" --check --config "$cfg" "$file" >"$work/$name.check" 2>&1; then
    echo "FAIL $name does not check clean"
    sed 's/^/  | /' "$work/$name.check"
    failures=$((failures + 1))
    continue
  fi
  if ! "$netns_run" --emu-arg --path --emu-arg "$rec" -- "$qelrun" --config "$cfg" "$file" >"$work/$name.out" 2>&1; then
    echo "FAIL $name does not run"
    tail -n 5 "$work/$name.out" | sed 's/^/  | /'
    failures=$((failures + 1))
    continue
  fi
  if python3 "$root/tests/tools/cam_endpoints.py" "$cfg" "$file" "$rec" >"$work/$name.cmp" 2>&1; then
    echo "ok   $(tail -n 1 "$work/$name.cmp")"
  else
    echo "FAIL $name: the path differs from the program"
    sed 's/^/  | /' "$work/$name.cmp"
    failures=$((failures + 1))
  fi
done

((failures == 0)) || {
  echo "$failures program(s) failed"
  exit 1
}
