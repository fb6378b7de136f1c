#!/usr/bin/env bash
# qelrun against qelemu, each case in a private network namespace of its own
# (scripts/netns-run): a whole program and its path record and picture, a
# block refused while running, a card that refuses a segment, and Ctrl-C
# (SIGINT) while the card runs slow segments, without and with a terminal.
#   qelrun_net_test.sh QELRUN QELPATH      (QELEMU from the environment)
set -uo pipefail
qelrun=${1:?usage: qelrun_net_test.sh QELRUN QELPATH}
qelpath=${2:?usage: qelrun_net_test.sh QELRUN QELPATH}
root=$(cd "$(dirname "$0")/../.." && pwd)
netns_run=$root/scripts/netns-run
work=$(mktemp -d "${TMPDIR:-/tmp}/qelrun-net.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
cfg=$root/examples/gcode/demo.cfg

fail() {
  echo "FAIL $1"
  [[ -z "${2:-}" ]] || sed 's/^/  | /' "$2"
  failures=$((failures + 1))
}

# ---- A whole program: exit 0, the segments as the card got them, a picture ----
rec=$work/demo.path
if "$netns_run" --emu-arg --path --emu-arg "$rec" -- \
  "$qelrun" --config "$cfg" "$root/examples/gcode/demo.nc" >"$work/demo.out" 2>&1; then
  echo "ok   demo runs"
else
  fail "demo runs" "$work/demo.out"
fi
# The full circle goes as two half circles.
[[ $(grep -c 'kind=line ' "$rec") -eq 7 && $(grep -c 'kind=arc-line ' "$rec") -eq 6 ]] ||
  fail "demo record holds 7 lines and 6 arcs" "$rec"
# G00 X20 Y10 at fastVel 50: 1000 / 1000 x 50 x 65536, stopping at its end (the
# planned path stops around a move from where the program never was); G03 X90
# Y20 I-10 J0 around (80, 20), running on into the tangent line at its feed.
grep -qx 'card=0 seq=1 fifo=2 kind=line slots=0,1 end=20000,10000 vel=3276800 endvel=0 axes=0,1 abs=1,1' "$rec" ||
  fail "demo starts with the rapid move" "$rec"
grep -qx 'card=0 seq=3 fifo=2 kind=arc-line slots=0,1 end=90000,20000 centre=80000,20000 dir=1 vel=1310720 endvel=1310720 axes=0,1 abs=1,1' \
  "$rec" || fail "demo's first corner arc" "$rec"
# The batched stream, on a card that answers in 200 us: the same path record.
if "$netns_run" --emu-arg --path --emu-arg "$work/batch.path" --emu-arg --reply-delay-us --emu-arg 200 -- \
  "$qelrun" --batch --config "$cfg" "$root/examples/gcode/demo.nc" >"$work/batch.out" 2>&1 &&
  cmp -s "$rec" "$work/batch.path"; then
  echo "ok   demo runs batched, the same path"
else
  fail "demo runs batched, the same path" "$work/batch.out"
fi
if "$qelpath" --config "$cfg" "$rec" "$work/demo.svg" >"$work/svg.out" 2>&1 &&
  [[ $(grep -c 'class="rapid" data-seq' "$work/demo.svg") -eq 3 && $(grep -c 'class="feed" data-seq' "$work/demo.svg") -eq 10 ]]; then
  echo "ok   demo picture"
else
  fail "demo picture" "$work/svg.out"
fi

# ---- The progress line, forced, on a card that moves (virtual clock) --------
# 400 short moves: the lines it shows name rising program lines, and the last
# one the end of the program; cleared at the end; none without --progress.
if grep -q $'\r' "$work/demo.out"; then
  fail "no progress line without a terminal" "$work/demo.out"
fi
{
  echo "G21 G90 G17 F3000"
  for i in $(seq 1 400); do echo "G1 X$((i / 10)).$((i % 10)) Y$((i % 7))"; done
  echo "M30"
} >"$work/progress.nc"
"$netns_run" --quiet --emu-arg --kinematic --emu-arg --clock --emu-arg virtual -- \
  "$qelrun" --progress --config "$cfg" "$work/progress.nc" >"$work/progress.out" 2>"$work/progress.err" && rc=0 || rc=$?
tr '\r' '\n' <"$work/progress.err" | sed -n 's/^line \([0-9]*\)  X \([^ ]*\) Y \([^ ]*\) Z .*  feed 100%  [0-9:]* left *$/\1 \2 \3/p' \
  >"$work/progress.lines"
if [[ $rc -eq 0 ]] && [[ $(wc -l <"$work/progress.lines") -ge 2 ]] &&
  sort -n -c "$work/progress.lines" 2>/dev/null && [[ $(head -n 1 "$work/progress.lines") == "2 0.000 0.000" ]] &&
  [[ $(tail -n 1 "$work/progress.lines") == "401 40.000 1.000" ]] &&
  [[ $(tail -c 1 "$work/progress.err" | od -An -c | tr -d ' ') == '\r' ]] &&
  grep -q 'queued to its end (401 block-table entries); the card has run it' "$work/progress.out"; then
  echo "ok   progress line (lines $(cut -d' ' -f1 "$work/progress.lines" | tr '\n' ' '))"
else
  fail "progress line (status $rc)" "$work/progress.err"
  sed 's/^/  | /' "$work/progress.lines"
fi

# ---- The progress line follows the card; Ctrl-C ends only that wait --------
# Ten 10 mm moves at 600 mm/min on a real clock: all queued at once, then
# qelrun follows the card; once it shows the second move's line, SIGINT ends
# the wait (status 0) and the card goes on.
{
  echo "G21 G90 G17 F600"
  for i in $(seq 1 10); do echo "G1 X$((i * 10))"; done
} >"$work/follow.nc"
cat >"$work/follow.sh" <<INNER
"$qelrun" --progress --config "$cfg" "$work/follow.nc" </dev/null >"$work/follow.out" 2>"$work/follow.err" &
pid=\$!
for _ in \$(seq 600); do
  tr '\\r' '\\n' <"$work/follow.err" | grep -q '^line 3 ' && break
  sleep 0.05
done
kill -INT \$pid
wait \$pid
INNER
"$netns_run" --quiet --emu-arg --kinematic -- bash "$work/follow.sh" && rc=0 || rc=$?
if [[ $rc -eq 0 ]] && grep -q 'queued to its end (10 block-table entries); the card runs what it holds' "$work/follow.out" &&
  grep -q 'no longer following the card' "$work/follow.err"; then
  echo "ok   Ctrl-C ends the progress wait, not the card"
else
  fail "Ctrl-C ends the progress wait (status $rc)" "$work/follow.err"
  sed 's/^/  | /' "$work/follow.out"
fi

# ---- A block the execution pass would refuse: refused before anything is sent ----
printf 'G01 X1 Y1\n\nG01 X2 Q2\nG01 X3\n' >"$work/refused.nc"
rec=$work/refused.path
"$netns_run" --emu-arg --path --emu-arg "$rec" -- \
  "$qelrun" --strict --config "$cfg" "$work/refused.nc" >"$work/refused.out" 2>&1 && rc=0 || rc=$?
if [[ $rc -eq 1 ]] && grep -q 'refused\.nc:3: error 5 when running .*: G01 does not take Q' "$work/refused.out" &&
  grep -q '^  3 | G01 X2 Q2$' "$work/refused.out" && [[ ! -s "$rec" ]]; then
  echo "ok   refused block"
else
  fail "refused block (status $rc)" "$work/refused.out"
fi

# ---- A segment the card refuses (three slots on a three-axis card) ---------
printf 'N10 G01 X1\nN20\nN30 G01 X1 Y1 Z1\n' >"$work/axes.nc"
"$netns_run" --axes 3 -- "$qelrun" --strict --config "$cfg" "$work/axes.nc" >"$work/axes.out" 2>&1 && rc=0 || rc=$?
if [[ $rc -eq 1 ]] && grep -q 'axes\.nc:3: error 0: a card command of this block failed' "$work/axes.out"; then
  echo "ok   card refusal"
else
  fail "card refusal (status $rc)" "$work/axes.out"
fi

# ---- An axis map beyond the card's own axes: refused before any block ------
rec=$work/axes2.path
"$netns_run" --axes 2 --emu-arg --path --emu-arg "$rec" -- \
  "$qelrun" --strict --config "$cfg" "$work/axes.nc" >"$work/axes2.out" 2>&1 && rc=0 || rc=$?
if [[ $rc -eq 1 ]] && grep -q "demo\.cfg:6: ZaxisMap: = 2: not a card axis (the card's axes are 0 to 1, the card's axis count)" \
  "$work/axes2.out" && [[ ! -s "$rec" ]]; then
  echo "ok   axis map beyond the card"
else
  fail "axis map beyond the card (status $rc)" "$work/axes2.out"
fi

# ---- SIGINT while slow segments fill the card's FIFO: a clean stop ---------
# 100 segments of 100 ms: the run soon waits for FIFO room before each block;
# SIGINT (no terminal: stops at once) ends that wait, the block goes out
# whole, and the run ends before the next one with status 130.  The card's
# count of segments it took (control command "segments") tells where.
for i in $(seq 1 100); do echo "G01 X$i Y0"; done >"$work/slow.nc"
rec=$work/slow.path
until_py=$root/tests/common/emu_until.py
cat >"$work/interrupt.sh" <<INNER
"$qelrun" --strict --config "$cfg" "$work/slow.nc" </dev/null >"$work/slow.out" 2>&1 &
pid=\$!
python3 "$until_py" "$work/slow.sock" "$work/slow.client" "segments 0" 19
sleep 0.3
kill -INT \$pid
wait \$pid
rc=\$?
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import emu_until as e
c = e.Control(sys.argv[2], sys.argv[3]); print(c.ask("segments 0").split()[1]); c.close()' \
  "$root/tests/common" "$work/slow.sock" "$work/slow.client" >"$work/slow.count"
exit \$rc
INNER
if command -v python3 >/dev/null; then
  "$netns_run" --quiet --control "$work/slow.sock" --emu-arg --path --emu-arg "$rec" --emu-arg --segment-ms \
    --emu-arg 100 -- bash "$work/interrupt.sh" && rc=0 || rc=$?
  segments=$(cat "$work/slow.count" 2>/dev/null || echo 0)
  if [[ $rc -eq 130 ]] && grep -q 'slow\.nc:[0-9]*: stopped before this line' "$work/slow.out" &&
    ((segments >= 20 && segments < 100)); then
    line=$(sed -n 's/.*slow\.nc:\([0-9]*\): stopped.*/\1/p' "$work/slow.out")
    # The run stopped right after the last segment the card got.
    ((line == segments + 1)) || fail "stop line $line after $segments segments" "$work/slow.out"
    echo "ok   interrupt ($segments segments queued, stopped before line $line)"
  else
    fail "interrupt (status $rc, $segments segments)" "$work/slow.out"
  fi
else
  echo "skip interrupt (no python3)"
fi

# ---- On a terminal: pause, go on, stop -------------------------------------
if command -v python3 >/dev/null; then
  rec=$work/pty.path
  if "$netns_run" --emu-arg --path --emu-arg "$rec" --emu-arg --segment-ms --emu-arg 100 -- \
    python3 "$root/tests/tools/qelrun_pty.py" "$qelrun" "$cfg" "$work/slow.nc" "$rec" >"$work/pty.out" 2>&1; then
    echo "ok   terminal: $(tail -n 1 "$work/pty.out")"
  else
    fail "terminal pause and stop" "$work/pty.out"
  fi
else
  echo "skip terminal pause and stop (no python3)"
fi

# ---- On a terminal, on a card that moves: space holds, s stops there ---------
if command -v python3 >/dev/null; then
  { echo "G01 X1 Y0 F300"; sed 1d "$work/slow.nc"; } >"$work/keys.nc"
  if "$netns_run" --quiet --control "$work/keys.sock" --emu-arg --kinematic -- \
    python3 "$root/tests/tools/qelrun_keys.py" "$qelrun" "$cfg" "$work/keys.nc" "$work/keys.client" \
    >"$work/keys.out" 2>&1; then
    echo "ok   terminal keys: $(tail -n 1 "$work/keys.out")"
  else
    fail "terminal keys hold and stop" "$work/keys.out"
  fi
else
  echo "skip terminal keys (no python3)"
fi

((failures == 0)) || {
  echo "$failures case(s) failed"
  exit 1
}
