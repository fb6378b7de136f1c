#!/usr/bin/env bash
# qelrun --check and the argument checks, without a card: exit status and the
# message for good and bad programs and configurations.
#   qelrun_check_test.sh QELRUN
set -uo pipefail
qelrun=${1:?usage: qelrun_check_test.sh QELRUN}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qelrun-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS PATTERN -- ARGS...: qelrun ARGS exits STATUS and its
# output (both streams) matches the extended regular expression PATTERN.
expect() {
  local name=$1 want=$2 pattern=$3
  shift 4
  local out rc
  out=$("$qelrun" "$@" 2>&1) && rc=0 || rc=$?
  if [[ $rc -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "FAIL $name: status $rc (want $want), output:"
    sed 's/^/  | /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

printf 'N10 G01 X1 Y2\nN20 G01 X10Y20\n' >"$work/word.nc"
printf 'N10 G01 X1\nN10 G01 X2\n' >"$work/order.nc"
printf 'G01 X1\nG25 N500\n' >"$work/jump.nc"
printf 'G01 X1\r\n\r\nG02 X1 Y1 Z1 I1\r\n' >"$work/arc.nc"
printf 'Coolant1 = 16\n' >"$work/coolant.cfg"

expect good 0 '^qelrun: .*demo\.nc: 15 blocks, no error$' -- \
  --check --config "$root/examples/gcode/demo.cfg" "$root/examples/gcode/demo.nc"
expect refused-word 1 'word\.nc:2: error 5: a block was refused' -- --check "$work/word.nc"
expect shows-the-line 1 '^  2 \| N20 G01 X10Y20$' -- --check "$work/word.nc"
expect line-order 1 'order\.nc:2: error 6: a line number is not greater' -- --check "$work/order.nc"
expect missing-jump 1 'jump\.nc:2: G25 jumps to a line number the program does not have' -- --check "$work/jump.nc"
expect crlf-lines 1 'arc\.nc:3: error 5' -- --check "$work/arc.nc"
expect bad-config 1 'coolant\.cfg: refused' -- --check --config "$work/coolant.cfg" "$root/examples/gcode/demo.nc"
expect no-program-file 1 'nothing\.nc: error 7: a configuration or program file cannot be opened' -- \
  --check "$work/nothing.nc"
expect a-folder 1 'error 7' -- --check "$work"
expect no-arguments 2 'no program file' --
expect run-wants-config 2 '--config FILE is needed' -- "$root/examples/gcode/demo.nc"
expect unknown-option 2 'unknown option' -- --frobnicate x.nc
expect bad-card 2 '--card wants a number 0..63' -- --card 64 --check x.nc
expect help 0 'Ctrl-C' -- --help
expect errors 0 '^6  a line number is not greater than the one before it$' -- --errors

((failures == 0)) || {
  echo "$failures case(s) failed"
  exit 1
}
