#!/usr/bin/env bash
# The real CAM programs of ../shared/realgcode (kept outside the project):
# each one either checks clean through the front end and queues its whole path
# on qelemu (in a private network namespace), or is refused at the line of its
# first construct the card cannot do.  Skipped when the folder is absent.
#   qelrun_realgcode_test.sh QELRUN      (QELEMU from the environment)
set -uo pipefail
qelrun=${1:?usage: qelrun_realgcode_test.sh QELRUN}
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${QEL_REALGCODE:-$root/../shared/realgcode}
cfg=$root/tests/tools/realgcode.cfg
netns_run=$root/scripts/netns-run
if [[ ! -d "$dir" ]]; then
  echo "skip: $dir is absent"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qelrun-real.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The refused ones: file, line and code of the first construct the card cannot do.
declare -A refused=(
  [11-dexarm-plotter-go-jacks.nc]='3: refused: M2000'
  [12-laser-clock-numerals.nc]='10: refused: F0'
  [14-hand-two-tool-circles.nc]='12: refused: G43'
  [15-dxf2gcode-birthchart.nc]='19: refused: Z-.-2'
  [16-nist-cds-rarcs-inch.nc]='11: refused: G43'
  [17-linuxcnc-cutter-comp.nc]='12: refused: G42'
)

for file in "$dir"/*.nc; do
  name=$(basename "$file")
  out=$work/$name.out
  "$qelrun" --check --config "$cfg" "$file" >"$out" 2>&1 && rc=0 || rc=$?
  if [[ -n "${refused[$name]:-}" ]]; then
    if [[ $rc -eq 1 ]] && grep -qF "$name:${refused[$name]}" "$out"; then
      echo "ok   $name refused: $(grep -m1 'refused:' "$out" | sed 's/.*refused: //')"
    else
      echo "FAIL $name: want '${refused[$name]}', status $rc"
      sed 's/^/  | /' "$out"
      failures=$((failures + 1))
    fi
    continue
  fi
  if [[ $rc -ne 0 ]]; then
    echo "FAIL $name: does not check clean (status $rc)"
    sed 's/^/  | /' "$out"
    failures=$((failures + 1))
    continue
  fi
  # Every move of the summary reaches the card as one segment.
  moves=$(sed -n 's/^  moves: \([0-9]*\) rapid, \([0-9]*\) line, \([0-9]*\) arc, \([0-9]*\) helix chord.*/\1 \2 \3 \4/p' "$out")
  read -r rapid line arc chord <<<"$moves"
  want=$((rapid + line + arc + chord))
  rec=$work/$name.path
  if [[ -n "${QELEMU:-}" ]]; then
    "$netns_run" --emu-arg --path --emu-arg "$rec" -- "$qelrun" --config "$cfg" "$file" >"$out.run" 2>&1 && rc=0 ||
      rc=$?
    got=$(wc -l <"$rec" 2>/dev/null || echo 0)
    if [[ $rc -eq 0 && $got -eq $want ]]; then
      echo "ok   $name: $want segments queued"
    else
      echo "FAIL $name: status $rc, $got segments of $want"
      tail -n 5 "$out.run" | sed 's/^/  | /'
      failures=$((failures + 1))
    fi
  else
    echo "ok   $name checks clean ($want moves; no QELEMU, not run)"
  fi
done

((failures == 0)) || {
  echo "$failures file(s) failed"
  exit 1
}
