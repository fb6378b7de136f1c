#!/usr/bin/env bash
# qelemu's control socket belongs to the emulator's user: it is made owner-only,
# and a command from another user is refused even where the file lets it through.
# Runs beside qelemu in a private namespace (scripts/netns-run); the other user
# is nobody, so it needs the real root (in a user namespace only root is mapped).
#   control_socket_test.sh            (QELEMU from the environment)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ "${1:-}" != --inner ]]; then
  if ((EUID != 0)) || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
    echo "skip control socket: needs the real root, the user nobody and setpriv"
    exit 0
  fi
  if [[ ! -x /usr/bin/python3 ]]; then
    echo "skip control socket: needs /usr/bin/python3 to send datagrams as another user"
    exit 0
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/qelemu-control.XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  exec "$root/scripts/netns-run" --quiet --control "$work/control" -- bash "$0" --inner
fi

# One datagram to the socket and its answer (or the error that kept it out).
send() {
  /usr/bin/python3 -c '
import os, shutil, socket, sys, tempfile
# The answer comes back to a path (an abstract address would not reach
# across the two namespaces).
d = tempfile.mkdtemp()
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(os.path.join(d, "s"))
s.settimeout(2)
try:
    s.sendto(sys.argv[2].encode(), sys.argv[1])
    print(s.recv(512).decode())
except socket.timeout:
    print("no answer")
except OSError as e:
    print("send failed:", e.strerror)
shutil.rmtree(d)
' "$QEL_EMU_CONTROL" "$1"
}
as_nobody() { setpriv --reuid nobody --regid nogroup --clear-groups --inh-caps=-all "$@"; }
export -f send
failures=0
check() {  # NAME GOT PATTERN
  if [[ "$2" =~ $3 ]]; then echo "ok   $1"; else
    echo "FAIL $1: got '$2', want /$3/"
    failures=$((failures + 1))
  fi
}

mode=$(stat -c %a "$QEL_EMU_CONTROL")
check "made owner-only (mode $mode)" "$mode" '^[67]00$'
check "the emulator's own user is served" "$(send ping)" '^ok'
check "another user cannot send to it" "$(as_nobody bash -c 'send ping')" '^send failed: Permission denied'
chmod 666 "$QEL_EMU_CONTROL"
check "another user is refused even when the file lets it through" \
  "$(as_nobody bash -c 'send "drop 5"')" '^error: refused'
check "its command did not run" "$(send faults)" '^ok .* drop 0 '
long="drop 5$(printf '%600s' '')"
check "a command longer than the buffer is refused whole" "$(send "$long")" '^error: refused: .*512 bytes'
check "and did not run cut short" "$(send faults)" '^ok .* drop 0 '
((failures == 0)) || exit 1
