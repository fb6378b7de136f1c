#!/usr/bin/env bash
# The adapter listing on a crowded machine, in a private namespace
# (scripts/netns-run) that gets 80 more interfaces (40 veth pairs of its own)
# beside qel0 and lo: QEL_FindNetCardN with 16 slots writes no byte past them
# and reports the full count; the README's C example and qelflash list all
# of them and reach the card on qel0, by name and by position.
#
#   QELEMU=... QELFLASH=... tests/net/listing_slots_test.sh DRIVER README_EXAMPLE
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
driver=${1:?usage: listing_slots_test.sh DRIVER README_EXAMPLE}
example=${2:?usage: listing_slots_test.sh DRIVER README_EXAMPLE}
: "${QELEMU:?}" "${QELFLASH:?}"
export QELFLASH DRIVER=$driver EXAMPLE=$example

"$root/scripts/netns-run" --quiet --card 0 --card 3 -- bash -c '
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
# Only inside this namespace: the pairs go with it.
for i in $(seq 0 39); do echo "link add crowd$i type veth peer name crowdpeer$i"; done | ip -batch -
[[ $(ip -o link show | wc -l) -ge 82 ]] || fail "the namespace did not get its 80 interfaces"

"$DRIVER" 16 82 || fail "the listing with 16 slots"

out=$("$EXAMPLE" qel0) || fail "the README example: $out"
[[ $out == "model 0x3412" ]] || fail "the README example printed: $out"

list=$("$QELFLASH" --list-adapters) || fail "qelflash --list-adapters"
[[ $(wc -l <<<"$list") -ge 82 ]] || fail "qelflash listed $(wc -l <<<"$list") adapters"
pos=$(awk "\$2 == \"qel0\" { print \$1 }" <<<"$list")
[[ -n $pos ]] || fail "qel0 is not in the listing"
"$QELFLASH" --adapter "$pos" info | grep -qx "signature: 18" || fail "qelflash --adapter $pos"
"$QELFLASH" --adapter qel0 info | grep -qx "signature: 18" || fail "qelflash --adapter qel0"
rc=0; err=$("$QELFLASH" --adapter 999 info 2>&1) || rc=$?
[[ $rc == 1 && $err == "qelflash: no network adapter named '"'"'999'"'"', nor a position 0.."* ]] ||
  fail "a position outside the listing: $rc $err"
echo "listing: all checks passed"
'
