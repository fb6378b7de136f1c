#!/usr/bin/env bash
# The Wireshark dissector against a real capture: dissector_driver runs a
# scripted exchange with card 3 of qelemu --pcap in a private namespace
# (scripts/netns-run), then tshark decodes the capture file with
# tools/wireshark/qelnet.lua (reading the file only, never an interface) and
# dissector_check.py compares the decoded fields with what was sent.
# Exits 77 (skipped) when tshark is not installed.
#
#   QELEMU=... tests/net/dissector_test.sh WORKDIR CONTROL_SOCKET DRIVER DISSECTOR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: dissector_test.sh WORKDIR CONTROL_SOCKET DRIVER DISSECTOR}
control=${2:?}
driver=${3:?}
dissector=${4:?}
: "${QELEMU:?}"
export QELEMU

if ! command -v tshark >/dev/null; then
  echo "SKIP: tshark is not installed (Debian package tshark)"
  exit 77
fi
command -v python3 >/dev/null || {
  echo "FAIL: python3 is needed to read tshark's output" >&2
  exit 1
}

mkdir -p "$work"
rm -f "$work"/wire.pcap "$work"/wire.pdml "$work"/tshark.err
capture=$work/wire.pcap

"$root/scripts/netns-run" --card 3 --axes 4 --control "$control" \
  --emu-arg --pcap --emu-arg "$capture" \
  --emu-arg --capture --emu-arg 3/1:10,-20,30 \
  -- "$driver"

# -2 -R frame: two passes, the first one dissecting every frame, so that a
# request also shows the frame of its reply. tshark warns when run as root;
# that line goes to tshark.err with any other complaint.
if ! tshark -n -2 -R frame -r "$capture" -X lua_script:"$dissector" -T pdml >"$work/wire.pdml" \
  2>"$work/tshark.err"; then
  echo "FAIL: tshark could not read $capture:" >&2
  cat "$work/tshark.err" >&2
  exit 1
fi
if grep -v -e 'Running as user "root"' "$work/tshark.err" | grep -q .; then
  echo "FAIL: tshark complained:" >&2
  cat "$work/tshark.err" >&2
  exit 1
fi
python3 "$root/tests/net/dissector_check.py" "$work/wire.pdml"
