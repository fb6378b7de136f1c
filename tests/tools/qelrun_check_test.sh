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

# The interpreter's own dialect (--strict): errors with their reason and line.
expect good 0 '^qelrun: .*demo\.nc: [0-9]+ blocks, no error$' -- \
  --check --config "$root/examples/gcode/demo.cfg" "$root/examples/gcode/demo.nc"
expect refused-word 1 "word\\.nc:2: error 5: 'X10Y20' is not a number word" -- --check --strict "$work/word.nc"
expect shows-the-line 1 '^  2 \| N20 G01 X10Y20$' -- --check --strict "$work/word.nc"
expect line-order 1 'order\.nc:2: error 6: this line number is not greater' -- --check --strict "$work/order.nc"
expect missing-jump 1 'jump\.nc:2: G25 jumps to a line number the program does not have' -- \
  --check --strict "$work/jump.nc"
expect crlf-lines 1 'arc\.nc:3: error 5: G02 takes at most two axis words' -- --check --strict "$work/arc.nc"
expect bad-config 1 'coolant\.cfg: refused' -- --check --config "$work/coolant.cfg" "$root/examples/gcode/demo.nc"
# What the run would refuse, and the silent ends of the checking pass, are refused by --check.
printf 'G01 X1\nG02 X10 Y0 R5\n' >"$work/r.nc"
printf 'G01 X1\nG01 X6 Y6 P3\n' >"$work/p.nc"
printf 'G01 X1\nG01 X5 Y5 L2\n' >"$work/l.nc"
printf 'G01 X1\nM08\n(remark)\nG01 X2\n' >"$work/remark.nc"
printf 'G01 X1\nM3 S1000\nG01 X2\n' >"$work/spindle.nc"
expect strict-r 1 'r\.nc:2: error 5 when running .*G02 does not take R' -- --check --strict "$work/r.nc"
expect strict-p 1 'p\.nc:2: error 5 when running .*G01 does not take P' -- --check --strict "$work/p.nc"
expect strict-l 1 'l\.nc:2: error 5 when running .*G01 does not take L' -- --check --strict "$work/l.nc"
expect strict-remark 1 "remark\\.nc:3: the program text ends here for the interpreter: '\\(remark\\)'" -- \
  --check --strict "$work/remark.nc"
expect strict-spindle 1 "spindle\\.nc:2: the program text ends here .*'S1000'" -- --check --strict "$work/spindle.nc"
# The same files through the front end.
cfg=$root/examples/gcode/demo.cfg
printf 'G21 G90 (mm)\nG0 X0 Y0\nM3 S1000 ; spindle\nG1 X5 F600\nG02 X15 Y0 R5\nM30\nG0 X1\n' >"$work/cam.nc"
expect front-clean 0 'cam\.nc: [0-9]+ blocks, no error' -- --check --config "$cfg" "$work/cam.nc"
expect front-summary 0 'moves: 1 rapid, 1 line, 1 arc' -- --check --config "$cfg" "$work/cam.nc"
expect front-end-report 0 'cam\.nc:6: note: M2/M30: 1 line after the program end not run' -- \
  --check --config "$cfg" "$work/cam.nc"
expect front-p 1 'p\.nc:2: refused: P: P has no use in this block' -- --check "$work/p.nc"
expect front-l 1 'l\.nc:2: refused: L: L has no use' -- --check "$work/l.nc"
# Configuration files: unknown keys, values that are not numbers, missing scales, with their lines.
printf 'XdistScale = 1000\nXdistScal = 1000\ntimeScale = 1000\n' >"$work/unknown.cfg"
printf 'XdistScale = 1000\ntimeScale = 1000\nworkVel = abc\n' >"$work/nan.cfg"
printf 'XdistScale = 1000\ntimeScale = 1000\n' >"$work/noy.cfg"
printf 'G01 X1 Y1\n' >"$work/xy.nc"
expect cfg-unknown 1 'unknown\.cfg:2: XdistScal: not a configuration key' -- --check --strict --config "$work/unknown.cfg" "$work/xy.nc"
expect cfg-nan 1 "nan\\.cfg:3: workVel: the value 'abc' is not a number" -- --check --strict --config "$work/nan.cfg" "$work/xy.nc"
expect cfg-scale 1 'noy\.cfg: YdistScale: the program moves Y' -- --check --strict --config "$work/noy.cfg" "$work/xy.nc"
# Configurations that make no sense for the card: each one changed entry on
# top of a sane configuration, refused with its line by --check and by a run.
# The run refuses before it looks the adapter up (the one named does not
# exist), so nothing is sent.
sane='XaxisMap = 0\nYaxisMap = 1\nZaxisMap = 2\nMainAxisMap = 3\nXdistScale = 1000\nYdistScale = 1000\n'
sane+='ZdistScale = 1000\nMaindistScale = 1000\ntimeScale = 1000\nfastVel = 50\nworkVel = 20\nfastAcc = 500\n'
printf 'G21 G90\nG0 X1 Y1\nG1 X2 F600\nG4 P0.5\nM30\n' >"$work/sane.nc"
printf 'G21 G90\nG0 X1 Y1\nG4 P4000\n' >"$work/long-dwell.nc"
printf "$sane" >"$work/sane.cfg"
expect dwell-bound 1 'long-dwell\.nc:3: refused: G4: a dwell of more than 3600 seconds' -- \
  --check --config "$work/sane.cfg" "$work/long-dwell.nc"
expect cfg-sane 0 'sane\.nc: [0-9]+ blocks, no error' -- --check --config "$work/sane.cfg" "$work/sane.nc"
# CHANGE (line 13 unless the pattern says otherwise) | what the refusal says
nonsense=(
  'XaxisMap = 99|:13: XaxisMap: = 99: not a card axis \(the card.s axes are 0 to 15'
  'XaxisMap = -1|:13: XaxisMap: = -1: not a card axis'
  'XaxisMap = 1.5|:13: XaxisMap: = 1.5: not a card axis'
  'YaxisMap = 0|:13: YaxisMap: = 0: card axis 0 is also XaxisMap'
  'cardAxes = 3|:4: MainAxisMap: = 3: not a card axis \(the card.s axes are 0 to 2, cardAxes'
  'MainAxisMap = 70|:13: MainAxisMap: = 70: not a card axis'
  'timeScale = 1e308|:13: timeScale: = 1e\+308: outside the sane range'
  'timeScale = -1000|:13: timeScale: = -1000: a scale must be above 0'
  'timeScale = 1e-300|:13: timeScale: = 1e-300: outside the sane range'
  'XdistScale = -1000|:13: XdistScale: = -1000: a scale must be above 0'
  'XdistScale = 1e-300|:13: XdistScale: = 1e-300: outside the sane range'
  'XdistScale = 1e400|:13: XdistScale: = inf: outside the sane range'
  'fastVel = -50|:13: fastVel: = -50: a velocity is a finite number not below 0'
  'fastVel = 1e9|:13: fastVel: = 1e\+09: the card.s velocity .* is beyond its 32-bit range'
  'workAcc = 1e12|:13: workAcc: = 1e\+12: the card.s acceleration .* is beyond its 32-bit range'
  'roomWait = 1e6|:13: roomWait: = 1e\+06: the room wait is 0 \(the default\) to 86400 seconds'
)
for k in "${!nonsense[@]}"; do
  change=${nonsense[$k]%%|*}
  want=${nonsense[$k]#*|}
  printf "$sane%s\n" "$change" >"$work/nonsense$k.cfg"
  expect "cfg-nonsense-check $change" 1 "nonsense$k\.cfg$want" -- --check --config "$work/nonsense$k.cfg" "$work/sane.nc"
  expect "cfg-nonsense-run $change" 1 "nonsense$k\.cfg$want" -- --config "$work/nonsense$k.cfg" \
    --adapter no-such-adapter "$work/sane.nc"
done
expect no-program-file 1 'nothing\.nc: error 7: a configuration or program file cannot be opened' -- \
  --check "$work/nothing.nc"
expect a-folder 1 'error 7' -- --check "$work"
truncate -s 65M "$work/big.nc"
expect too-large 1 'big\.nc: error 7: .*\(larger than 64 MiB\)' -- --check "$work/big.nc"
printf 'G01 X1\0G01 X1X2\n' >"$work/zero.nc"
expect zero-byte-ends-it 0 'zero\.nc: 1 blocks, no error' -- --check --strict "$work/zero.nc"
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

# qelpath's pictures of a card that moves: the record's velocities (v=) and
# the motion log; a log without samples, a bad log line, a plot without a log.
printf '%s\n' \
  'card=0 seq=1 fifo=2 kind=line slots=0,1 end=1000,0 vel=65536 endvel=65536 axes=0,1 abs=1,1 t=0 v=1 vend=1 acc=0.5' \
  'card=0 seq=2 fifo=2 kind=line slots=0,1 end=1000,1000 vel=65536 endvel=0 axes=0,1 abs=1,1 t=1000 v=1 vend=0 acc=0.5' \
  >"$work/run.path"
{
  for t in $(seq 0 100 2000); do
    if ((t <= 1000)); then x=$t y=0; else x=1000 y=$((t - 1000)); fi
    echo "t=$t.0000 pos=$x.00,$y.00,0.00,0.00 v=$(((t > 0 && t < 2000) ? 1 : 0))"
    ((t == 1000)) && echo "t=1000.0000 event=junction seq=2 dv=1,1,0,0"
  done
} >"$work/run.motion"
printf 't=0.0000 event=start seq=1 fifo=2\n' >"$work/still.motion"
printf 't=0 pos=0 v=0\nt=1 pos=1 v=fast\n' >"$work/bad.motion"
expect_with "$qelpath" path-velocity-colour 0 'qelpath: 2 segments drawn to' -- --colour velocity \
  "$work/run.path" "$work/run.svg"
grep -q 'colour: path velocity of each segment' "$work/run.svg" || {
  echo "FAIL path-velocity-colour: no velocity legend"
  failures=$((failures + 1))
}
expect_with "$qelpath" path-velocity-plot 0 'velocity of 21 samples drawn to .*run-v\.svg' -- \
  --config "$root/examples/gcode/demo.cfg" --unit mm --colour velocity --motion "$work/run.motion" \
  --velocity-plot "$work/run-v.svg" "$work/run.path" "$work/run.svg"
# 1 count per ms at 1000 counts per mm and 1000 steps per second: 60 mm/min.
if [[ $(grep -c '<path class="speed"' "$work/run.svg") -ge 1 && $(grep -c 'class="programmed" data-seq' "$work/run-v.svg") -eq 2 &&
  $(grep -c 'class="corner" data-seq="2" data-dv="60"' "$work/run-v.svg") -eq 1 ]] &&
  grep -q 'path velocity (mm/min)' "$work/run-v.svg" && grep -q 'path length (mm)' "$work/run-v.svg"; then
  echo "ok   path-velocity-plot holds the velocity, the feed and the corner"
else
  echo "FAIL path-velocity-plot: elements missing"
  failures=$((failures + 1))
fi
expect_with "$qelpath" path-velocity-none 1 'no velocities \(v=\) in the record' -- --colour velocity --card 3 \
  "$work/two.path" "$work/out.svg"
expect_with "$qelpath" path-motion-still 1 'still\.motion: no samples' -- --motion "$work/still.motion" \
  "$work/run.path" "$work/out.svg"
expect_with "$qelpath" path-motion-bad 1 'bad\.motion:2: v wants the path velocity' -- --motion "$work/bad.motion" \
  "$work/run.path" "$work/out.svg"
expect_with "$qelpath" path-plot-wants-log 2 '--velocity-plot wants the --motion LOG' -- \
  --velocity-plot "$work/x.svg" "$work/run.path" "$work/out.svg"
expect_with "$qelpath" path-colour-usage 2 '--colour wants z or velocity' -- --colour speed "$work/run.path" "$work/out.svg"

((failures == 0)) || {
  echo "$failures case(s) failed"
  exit 1
}
