#!/usr/bin/env bash
# qelrun --check and the argument checks, without a card: exit status and the
# message for good and bad programs and configurations; qelpath's command line.
#   qelrun_check_test.sh QELRUN QELPATH
set -uo pipefail
qelrun=${1:?usage: qelrun_check_test.sh QELRUN QELPATH}
qelpath=${2:?usage: qelrun_check_test.sh QELRUN QELPATH}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qelrun-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS PATTERN -- ARGS...: qelrun ARGS exits STATUS and its
# output (both streams) matches the extended regular expression PATTERN.
# (expect_with PROGRAM NAME ...: the same for another program.)
expect() { expect_with "$qelrun" "$@"; }
expect_with() {
  local prog=$1 name=$2 want=$3 pattern=$4
  shift 5
  local out rc
  out=$("$prog" "$@" 2>&1) && rc=0 || rc=$?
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
truncate -s 65M "$work/big.nc"
expect too-large 1 'big\.nc: error 7: .*\(larger than 64 MiB\)' -- --check "$work/big.nc"
printf 'G01 X1\0G01 X1X2\n' >"$work/zero.nc"
expect zero-byte-ends-it 0 'zero\.nc: 1 blocks, no error' -- --check "$work/zero.nc"
expect no-arguments 2 'no program file' --
expect run-wants-config 2 '--config FILE is needed' -- "$root/examples/gcode/demo.nc"
expect unknown-option 2 'unknown option' -- --frobnicate x.nc
expect bad-card 2 '--card wants a number 0..63' -- --card 64 --check x.nc
expect help 0 'Ctrl-C' -- --help
expect errors 0 '^6  a line number is not greater than the one before it$' -- --errors

# qelpath: a record, a bad line named by its number, several cards.
printf 'card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0\ncard=0 seq=2 fifo=2 kind=line slots=0,1 end=10\n' \
  >"$work/bad.path"
printf 'card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0\ncard=3 seq=1 fifo=2 kind=line slots=0 end=5\n' \
  >"$work/two.path"
expect_with "$qelpath" path-draws 0 'qelpath: 1 segments drawn to' -- --card 3 "$work/two.path" "$work/out.svg"
expect_with "$qelpath" path-bad-line 1 'bad\.path:2: end wants one 32-bit value per slot' -- \
  "$work/bad.path" "$work/out.svg"
expect_with "$qelpath" path-two-cards 1 'several cards: choose one with --card' -- "$work/two.path" "$work/out.svg"
expect_with "$qelpath" path-no-record 1 'nothing\.path: cannot be read' -- "$work/nothing.path" "$work/out.svg"
expect_with "$qelpath" path-usage 2 'wants a record file and an output file' -- "$work/two.path"

((failures == 0)) || {
  echo "$failures case(s) failed"
  exit 1
}
