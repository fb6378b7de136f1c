#!/usr/bin/env bash
# The programs that open cards, given the one right they need (cap_net_raw+ep
# as a file capability on a copy) and run as an unprivileged user beside qelemu
# in a private namespace: each opens its card with that right alone, and once
# the card is open holds no capability at all (CapEff and CapPrm of each of
# its threads in /proc/PID/task/*/status, read while it still runs), before
# it reads a file of its user.
#   rights_test.sh QELFLASH QELRUN PROBIX [QELNET_DOCTOR]   (QELEMU from the environment)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ "${1:-}" != --inner ]]; then
  (($# == 3 || $# == 4)) || {
    echo "usage: rights_test.sh QELFLASH QELRUN PROBIX [QELNET_DOCTOR]" >&2
    exit 2
  }
  if ((EUID != 0)) || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null ||
    ! command -v setcap >/dev/null; then
    echo "skip rights: needs the real root, the user nobody, setpriv and setcap"
    exit 0
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/qelnet-rights.XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  for program in "$@"; do
    cp "$program" "$work/"
    if ! setcap cap_net_raw+ep "$work/$(basename "$program")" 2>"$work/setcap.err"; then
      echo "skip rights: file capabilities cannot be set here ($(head -n 1 "$work/setcap.err"))"
      exit 0
    fi
  done
  cp "$root/examples/gcode/demo.cfg" "$work/run.cfg"
  for i in $(seq 1 2000); do echo "G01 X$i Y0"; done >"$work/slow.nc"
  chmod 644 "$work/run.cfg" "$work/slow.nc"
  # The card runs each queued segment for 100 ms, so qelrun is still feeding it.
  exec "$root/scripts/netns-run" --quiet --emu-arg --segment-ms --emu-arg 100 --control "$work/control.sock" -- \
    bash "$0" --inner "$work" "$(basename "$1")" "$(basename "$2")" "$(basename "$3")" "$(basename "${4:-}")"
fi

work=$2 qelflash=$2/$3 qelrun=$2/$4 probix=$2/$5 doctor=${6:+$2/$6}
failures=0
fail() {
  echo "FAIL $1"
  [[ -z "${2:-}" ]] || sed 's/^/  | /' "$2"
  failures=$((failures + 1))
}
# setpriv runs the program in its own process, so $! is the program's ID.
nobody=(setpriv --reuid nobody --regid nogroup --clear-groups --inh-caps=-all)
# The CapPrm and CapEff masks of every thread of process PID, one line each
# (capabilities belong to a thread).
caps() { cat /proc/"$1"/task/*/status 2>/dev/null | sed -n 's/^Cap\(Prm\|Eff\):[[:space:]]*//p' | sort -u; }

# Waits (at most 5 s) for process PID to hold no capability in any thread
# while it runs; NAME's line says whether it did.
no_rights_while_running() {
  local name=$1 pid=$2 i
  for ((i = 0; i < 500; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    if [[ "$(caps "$pid")" == 0000000000000000 ]]; then
      echo "ok   $name holds no capability once its card is open"
      return 0
    fi
    sleep 0.01
  done
  fail "$name still holds capabilities ($(caps "$pid" | tr '\n' ' ')) or ended first"
}

# ---- Probix's console: opens with cap_net_raw alone and times the exchanges ----
"${nobody[@]}" "$probix" --console --adapter qel0 --card 0 --test 20000 >"$work/probix.out" 2>&1 &
pid=$!
no_rights_while_running "Probix --console" $pid
wait $pid && rc=0 || rc=$?
if ((rc == 0)) && grep -q '平均每次' "$work/probix.out"; then
  echo "ok   Probix --console opened card 0 and timed 20000 writes and reads with cap_net_raw alone"
else
  fail "Probix --console (status $rc)" "$work/probix.out"
fi

# ---- qelflash: the password file is opened after the card (a FIFO holds it there) ----
mkfifo -m 666 "$work/password"
"${nobody[@]}" "$qelflash" --adapter qel0 password --password-file "$work/password" >"$work/qelflash.out" 2>&1 &
pid=$!
no_rights_while_running "qelflash" $pid
timeout 5 bash -c "printf 'secret-1\n' >'$work/password'"
wait $pid && rc=0 || rc=$?
((rc == 0)) && echo "ok   qelflash set the password with cap_net_raw alone" ||
  fail "qelflash password (status $rc)" "$work/qelflash.out"

# ---- qelrun: still queuing blocks into the card's FIFO ----
"${nobody[@]}" "$qelrun" --strict --adapter qel0 --config "$work/run.cfg" "$work/slow.nc" </dev/null >"$work/qelrun.out" 2>&1 &
pid=$!
no_rights_while_running "qelrun" $pid
# Stopped once its first block is on the card (on a busy machine the stop
# could come before it).
python3 "$root/tests/common/emu_until.py" "$QEL_EMU_CONTROL" "$work/probe.sock" "segments 0" 0 ||
  fail "qelrun: no segment reached the card within 30 s"
kill -TERM $pid 2>/dev/null
wait $pid && rc=0 || rc=$?
if ((rc == 130)) && grep -q 'slow\.nc:[0-9]*: stopped before this line' "$work/qelrun.out"; then
  echo "ok   qelrun ran the program with cap_net_raw alone (stopped by SIGTERM)"
else
  fail "qelrun (status $rc)" "$work/qelrun.out"
fi

# ---- qelnet-doctor: its exchange burst on a card that answers in 50 ms ----
if [[ -n "$doctor" ]]; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(sys.argv[2].encode(), sys.argv[1])' \
    "$QEL_EMU_CONTROL" "reply-delay-us 50000"
  "${nobody[@]}" "$doctor" --card 0 qel0 </dev/null >"$work/doctor.out" 2>&1 &
  pid=$!
  no_rights_while_running "qelnet-doctor" $pid
  wait $pid && rc=0 || rc=$?
  if grep -q 'QEL3412E' "$work/doctor.out"; then
    echo "ok   qelnet-doctor opened card 0 with cap_net_raw alone"
  else
    fail "qelnet-doctor (status $rc)" "$work/doctor.out"
  fi
fi

((failures == 0)) || exit 1
