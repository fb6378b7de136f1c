#!/usr/bin/env bash
# qelflash against qelemu, each run in a private namespace (scripts/netns-run):
# a whole-memory restore and dump that compare equal, a range write that keeps
# the rest of its sectors, the password (stored layout, never printed, kept
# over a restart of qelemu through its flash image), and the failures.
#
#   QELEMU=... QELFLASH=... tests/net/qelflash_test.sh WORKDIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: qelflash_test.sh WORKDIR}
: "${QELEMU:?}" "${QELFLASH:?}"
export QELEMU QELFLASH
mkdir -p "$work"
rm -f "$work"/*
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A 128 KiB part (signature 16) keeps a byte-by-byte dump of the whole memory short.
run() {
  "$root/scripts/netns-run" --emu-arg --flash-signature --emu-arg 16 \
    --emu-arg --flash-file --emu-arg "$work/flash.img" -- bash -c "$1"
}

size=131072
head -c $size /dev/urandom >random.bin
head -c 9000 /dev/urandom >range.bin
printf 'Tech-Pw-1234\n' >pw.txt

run '
set -u
f() { "$QELFLASH" --adapter qel0 "$@"; }
expect_fail() {  # expected exit status, then the command
  local want=$1; shift
  local out rc=0
  out=$(f "$@" 2>&1) || rc=$?
  [[ $rc == "$want" ]] || { echo "FAIL: qelflash $* exited $rc, not $want: $out" >&2; exit 1; }
  [[ $(printf "%s\n" "$out" | wc -l) == 1 && $out == qelflash:* ]] || { echo "FAIL: not one line: $out" >&2; exit 1; }
}

f info >info.txt
grep -qx "signature: 16" info.txt && grep -qx "size: 131072 bytes (128 KiB)" info.txt || { cat info.txt; exit 1; }

# A whole-memory restore, then a range across the boundary of the two 64 KiB
# sectors: one dump shows both (the range in place, every other byte restored).
f write random.bin && f write range.bin --address 0xE234 && f dump after.bin || exit 1
# A dump holds the password sector: its file is its owner'"'"'s alone, also one that was there.
umask 022
printf old-bytes-that-go >kept.bin && chmod 0664 kept.bin && f dump kept.bin --length 16 || exit 1
for file in after.bin kept.bin; do
  [[ $(stat -c %a $file) == 600 ]] || { echo "FAIL: $file is mode $(stat -c %a $file)" >&2; exit 1; }
done
cmp -s kept.bin <(head -c 16 after.bin) || { echo "FAIL: the dump over an existing file" >&2; exit 1; }
python3 - <<PY || exit 1
old = open("random.bin", "rb").read(); new = open("after.bin", "rb").read(); rng = open("range.bin", "rb").read()
at, end = 0xE234, 0xE234 + len(rng)
assert new[at:end] == rng, "the range is not in place"
assert new[:at] == old[:at] and new[end:] == old[end:], "the restore or the range write changed other bytes"
PY

out=$(f password --password-file pw.txt 2>&1) || { echo "FAIL: password: $out" >&2; exit 1; }
[[ $out != *Tech-Pw* ]] || { echo "FAIL: the password was printed" >&2; exit 1; }

printf "abc\n" | expect_fail 1 password --password-file -
expect_fail 1 password --password-file missing.txt
expect_fail 2 password --password Tech-Pw-1234
expect_fail 1 --card 9 info
expect_fail 1 dump x.bin --address 0x20000
expect_fail 2 frobnicate
exit 0
' || fail "first run"

# A new qelemu loads the image: the memory, password included, is still there
# (the password in its stored layout, the rest of its sector kept).
run '"$QELFLASH" --adapter qel0 dump restart.bin' || fail "second run"
python3 - <<'PY' || fail "password layout or kept bytes after a restart"
old = open("after.bin", "rb").read(); new = open("restart.bin", "rb").read()
L = 128000
assert new[L] == 12 and new[L + 1:L + 8] == b"\xff" * 7 and new[L + 8:L + 20] == b"Tech-Pw-1234", "layout"
assert new[L + 20:L + 108] == b"\xff" * 88, "the rest of the password window is erased"
assert new[:L] == old[:L] and new[L + 108:] == old[L + 108:], "the password's sector lost other bytes"
PY

# A chunk whose exchanges fail (three lost replies in a row once the dump is
# under way, on a card that answers in 1 ms) is read again, the try reported,
# and the dump still right.  One chunk (4 KiB) is enough to show it.
export QEL_EMU_UNTIL=$root/tests/common/emu_until.py
# Unix socket paths are short: the sockets go to a folder of their own in /tmp.
sockets=$(mktemp -d /tmp/qelflash.XXXXXX)
export QEL_SOCKETS=$sockets
"$root/scripts/netns-run" --emu-arg --flash-signature --emu-arg 16 --emu-arg --flash-file --emu-arg "$work/flash.img" \
  --emu-arg --reply-delay-us --emu-arg 1000 --control "$sockets/control" -- bash -c '
  "$QELFLASH" --adapter qel0 dump lossy.bin --length 4096 2>lossy.err &
  pid=$!
  # Three replies lost once the dump is well under way.
  python3 "$QEL_EMU_UNTIL" "$QEL_EMU_CONTROL" "$QEL_SOCKETS/test" "requests 0" 200 "drop 3"
  wait $pid' || { cat lossy.err >&2; fail "dump with lost replies"; }
grep -q "reading it again (try 2 of" lossy.err || { cat lossy.err >&2; fail "no retry reported"; }
rm -rf "$sockets"
cmp -n 4096 lossy.bin restart.bin || fail "the retried dump differs"
echo "qelflash: all checks passed"
