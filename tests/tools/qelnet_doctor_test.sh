#!/usr/bin/env bash
# qelnet-doctor against qelemu (card 0 behind qel0), each case in a private network
# namespace of its own (scripts/netns-run) whose adapters the case first sets
# up to fail one check.  Each case gives the doctor's arguments, its exit
# status, and patterns for its standard output: a line matching each one
# must be there, and none matching a pattern written !PATTERN.
#   qelnet_doctor_test.sh DOCTOR      (QELEMU from the environment)
set -uo pipefail
doctor=${1:?usage: qelnet_doctor_test.sh DOCTOR}
root=$(cd "$(dirname "$0")/../.." && pwd)
netns_run=$root/scripts/netns-run
work=$(mktemp -d "${TMPDIR:-/tmp}/qelnet-doctor.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  shift
  for f in "$@"; do [[ -s "$f" ]] && sed 's/^/  | /' "$f"; done
  failures=$((failures + 1))
}

# Runs the doctor (or the program PROGRAM) in a fresh namespace after SETUP
# (shell commands run there first; $dir is the case's folder), under WRAPPER
# (a command prefix, may be empty).  The namespace has a mount namespace of its
# own with an empty /run, so the lock folder the doctor checks is the
# case's alone (a setup may also bind a group file of its own over /etc/group).
# Leaves out, err, rc and setup.err in $work/NAME/; returns 3 when the setup failed.
run_case() {
  local name=$1 setup=$2 wrapper=$3 args=$4 program=${5:-$doctor} dir=$work/$1
  mkdir -p "$dir"
  chmod 777 "$dir"
  cat >"$dir/inner.sh" <<INNER
dir=$dir
mount -t tmpfs -o mode=0755 qelnet-test /run || { echo none >"$dir/rc"; exit 0; }
if ! ( set -e; $setup ) >"$dir/setup.err" 2>&1; then echo setup >"$dir/rc"; exit 0; fi
$wrapper "$program" $args >"$dir/out" 2>"$dir/err"
echo \$? >"$dir/rc"
INNER
  "$netns_run" -- unshare --mount --propagation private -- bash "$dir/inner.sh" >"$dir/netns.out" 2>&1
  [[ -f "$dir/rc" ]] || {
    cp "$dir/netns.out" "$dir/err"
    echo none >"$dir/rc"
  }
  [[ "$(cat "$dir/rc")" != setup ]] || return 3
}

# Checks a finished case against its expected status and patterns.
check_case() {
  local name=$1 want_rc=$2 patterns=$3 dir=$work/$1 rc pattern ok=1
  rc=$(cat "$dir/rc")
  if [[ "$rc" != "$want_rc" ]]; then
    fail "$name: exit status $rc, not $want_rc" "$dir/out" "$dir/err"
    return
  fi
  IFS=';' read -ra list <<<"$patterns"
  for pattern in "${list[@]}"; do
    pattern=${pattern#"${pattern%%[![:space:]]*}"}
    pattern=${pattern%"${pattern##*[![:space:]]}"}
    [[ -n "$pattern" ]] || continue
    if [[ "$pattern" == '!'* ]]; then
      if grep -qE -- "${pattern#!}" "$dir/out"; then
        fail "$name: a line matches ${pattern#!}" "$dir/out"
        ok=0
      fi
    elif ! grep -qE -- "$pattern" "$dir/out"; then
      fail "$name: no line matches $pattern" "$dir/out" "$dir/err"
      ok=0
    fi
  done
  # Findings go to standard output; nothing else is said on standard error.
  if [[ -s "$dir/err" ]]; then
    fail "$name: standard error is not empty" "$dir/err"
    ok=0
  fi
  ((ok)) && echo "ok   $name"
}

# ---- The table ------------------------------------------------------------
# name | setup in the namespace | arguments | exit status | expected output
cases=$(
  cat <<'TABLE'
card answers   |  | qel0 --card 0 | 0 | ^ok +rights: ; ^ok +qel0 link: up, with a carrier ; ^ok +qel0 port: ; ^ok +qel0 wireless: ; ^ok +qel0 capture: ; ^ok +qel0 card 0: answers: model QEL3412E, firmware 1F2B of 2015-09-11$ ; ^ok +qel0 card 0 link: 100 exchanges, 0 failed, 0 resends .*round trip min [1-9][0-9]*, median ; ^verdict: ok ; !^problem
every adapter  | ip link add qel2 type veth peer name qel3; ip link set qel2 up; ip link set qel3 up | --card 0 | 0 | ^note +any skipped: ; ^note +lo skipped: ; ^ok +qel2 link: ; ^ok +qel0 card 0: answers ; ^note +qel2 card 0: does not answer ; ^verdict: ok ; !^problem ; !^(ok|note) +(any|lo) (link|capture|card)
silent card    |  | qel0 --card 5 | 1 | ^ok +qel0 link: ; ^problem +qel0 card 5: does not answer ; ^verdict: problem: qel0 card 5 ; !^problem +qel0 (link|port|capture)
scan           |  | qel0 --scan | 0 | ^ok +qel0 scan: 1 card answers: 0$ ; ^ok +qel0 card 0: answers: model QEL3412E, firmware 1F2B of 2015-09-11$ ; ^verdict: ok ; !^problem ; ^ok +listing: .* [0-9]+ any \("[^"]+"\)
scan and card  |  | qel0 --scan --card 0 | 0 | ^ok +qel0 scan: 1 card answers: 0$ ; ^ok +qel0 card 0 link: ; ^verdict: ok
scan silent    | ip link add qel2 type veth peer name qel3; ip link set qel2 up; ip link set qel3 up | qel2 --scan | 1 | ^problem +qel2 scan: no card answers ; ^verdict: problem: qel2 scan
card nowhere   |  | --card 5 | 1 | ^note +qel0 card 5: does not answer ; ^problem +card 5: answers on no adapter ; ^verdict: problem: card 5
no carrier     | ip link add qel2 type veth peer name qel3; ip link set qel2 up | qel2 --card 0 | 1 | ^problem +qel2 link: up but without a carrier ; ^problem +qel2 card 0: does not answer ; ^verdict: problem: qel2 link, qel2 card 0
adapter down   | ip link set qel0 down | qel0 | 1 | ^problem +qel0 link: down .*ip link set qel0 up ; ^problem +qel0 capture: .*not up ; ^note +qel0 position: .*in `ip link` order ; ^verdict: problem: qel0 link, qel0 capture
bridge port    | ip link add br0 type bridge; ip link set br0 up; ip link set qel0 master br0 | qel0 | 1 | ^problem +qel0 port: a port of the bridge br0: .*FF:FF:FF:FF:FF:FF.*nomaster ; ^ok +qel0 link: ; ^verdict: problem: qel0 port \(
bond port      | ip link add bond0 type bond; ip link set qel0 down; ip link set qel0 master bond0; ip link set bond0 up | qel0 | 1 | ^problem +qel0 port: a port of the bond bond0 ; ^verdict: problem: qel0 port
pseudo-device  |  | lo | 1 | ^problem +lo position: position [0-9]+ is the loopback interface, not an adapter ; !^(ok|problem) +lo (link|capture)
described      |  | any | 1 | ^problem +any position: is listed by its description "Pseudo-device [^"]*": name it so, or by its position [0-9]+, as every tool does ; !^(ok|problem) +any (link|capture)
program rights | cp /etc/group "$dir/group"; echo 'qelnet:x:64999:' >>"$dir/group"; mount --bind "$dir/group" /etc/group; cp /bin/true "$dir/prog"; chgrp qelnet "$dir/prog"; chmod 0750 "$dir/prog"; setcap cap_net_raw=ep "$dir/prog" | qel0 --program $dir/prog | 0 | ^ok +program: .*/prog has the file capability cap_net_raw \(effective\), the one right ; ^verdict: ok
program for all| cp /bin/true "$dir/prog"; chmod 0755 "$dir/prog"; setcap cap_net_raw=ep "$dir/prog" | qel0 --program $dir/prog | 1 | ^problem +program: .*/prog has the capability cap_net_raw, but every user may run it \(mode 0755\).*chown root:qelnet .*chmod 0750 ; ^verdict: problem: program \(
setuid for all | cp /bin/true "$dir/prog"; chmod 4755 "$dir/prog" | qel0 --program $dir/prog --user root | 1 | ^problem +program: .*/prog is set-user-ID root, and every user may run it
program bare   | cp /bin/true "$dir/prog" | qel0 --program $dir/prog --user nobody | 1 | ^problem +program: .*/prog has no file capabilities: .*setcap cap_net_raw=ep ; ^verdict: problem: program \(
bare for root  | cp /bin/true "$dir/prog" | qel0 --program $dir/prog | 0 | ^ok +program: .*/prog has no file capabilities, and needs none: it runs as root ; ^verdict: ok
program not e  | cp /bin/true "$dir/prog"; setcap cap_net_raw=p "$dir/prog" | qel0 --program $dir/prog | 1 | ^problem +program: .* permitted but not effective
program more   | cp /bin/true "$dir/prog"; setcap cap_net_raw,cap_net_admin=eip "$dir/prog" | qel0 --program $dir/prog | 1 | ^problem +program: .*/prog has cap_net_raw and more than a card needs \(CAP_NET_ADMIN\).*setcap cap_net_raw=ep ; ^verdict: problem: program \(
no lock folder |  | qel0 | 0 | ^note +lock folder: /run/qelnet does not exist: .*tmpfiles ; ^verdict: ok
lock for all   | mkdir -m 1777 /run/qelnet | qel0 | 1 | ^problem +lock folder: /run/qelnet is writable by every user \(mode 1777\): another user could hold .*rm -rf ; ^verdict: problem: lock folder
lock of a user | mkdir -m 0700 /run/qelnet; chown nobody /run/qelnet | qel0 | 1 | ^problem +lock folder: /run/qelnet belongs to user [0-9]+, not root
lock deployed  | cp /etc/group "$dir/group"; echo 'qelnet:x:64999:' >>"$dir/group"; mount --bind "$dir/group" /etc/group; mkdir -m 3770 /run/qelnet; chgrp qelnet /run/qelnet | qel0 | 0 | ^ok +lock folder: /run/qelnet belongs to root and the group qelnet \(mode 3770\) ; ^ok +group: .*root ; ^verdict: ok
lock not sticky| cp /etc/group "$dir/group"; echo 'qelnet:x:64999:' >>"$dir/group"; mount --bind "$dir/group" /etc/group; mkdir -m 2770 /run/qelnet; chgrp qelnet /run/qelnet | qel0 | 1 | ^problem +lock folder: /run/qelnet has mode 2770: it should be 3770 \(sticky ; ^verdict: problem: lock folder
unknown name   |  | nosuch0 | 1 | ^ok +listing: ; ^problem +nosuch0 position: is not in the library's listing ; ^verdict: problem
TABLE
)

while IFS='|' read -r name setup args want patterns; do
  name=$(echo "$name" | xargs)
  [[ -n "$name" ]] || continue
  if ! run_case "${name// /-}" "$setup" "" "$(echo "$args" | xargs)"; then
    echo "skip $name: this system cannot set it up ($(head -n 1 "$work/${name// /-}/setup.err"))"
    continue
  fi
  check_case "${name// /-}" "$(echo "$want" | xargs)" "$patterns"
done <<<"$cases"

# ---- One line per finding: the card the scan found and --card opened -------
if [[ -f "$work/scan-and-card/out" ]]; then
  lines=$(grep -c 'card 0: answers' "$work/scan-and-card/out")
  if [[ "$lines" == 1 ]]; then echo "ok   scan and card: one line"; else
    fail "scan and card: $lines lines say card 0 answers" "$work/scan-and-card/out"
  fi
fi

# ---- The position shown is the one QEL_Open takes ----------------------------
# (the card answered above at that position; here the listing line agrees)
out=$work/card-answers/out
position=$(sed -n 's/.*QEL_Open(&card, \([0-9]*\), ID).*/\1/p' "$out")
if [[ -n "$position" ]] && grep -qE "^ok +listing: .* $position qel0(,| |$)" "$out"; then
  echo "ok   position $position matches the listing"
else
  fail "position ${position:-?} does not match the listing" "$out"
fi

# ---- Missing capabilities -------------------------------------------------
# The namespace's root without CAP_NET_RAW and CAP_NET_ADMIN (dropped from the
# bounding and inheritable sets, so the doctor starts without them).
nocaps="setpriv --inh-caps=-all --bounding-set=-net_raw,-net_admin"
expect_nocaps="^problem +rights: .* lacks CAP_NET_RAW; .*setcap cap_net_raw=ep ;
  ^problem +qel0 capture: cannot open a raw capture: no permission ; ^problem +qel0 card 0: .*cannot open the adapter ;
  ^verdict: problem: rights, qel0 capture, qel0 card 0"
if command -v setpriv >/dev/null; then
  run_case no-capabilities "" "$nocaps" "qel0 --card 0"
  check_case no-capabilities 1 "$expect_nocaps"
  # A plain user, where this test runs as the real root (in a user namespace
  # only root is mapped, so no other user can be made).
  if ((EUID == 0)) && id nobody >/dev/null 2>&1; then
    run_case plain-user "" "setpriv --reuid nobody --regid nogroup --clear-groups --inh-caps=-all" "qel0 --card 0"
    check_case plain-user 1 "$expect_nocaps ; !\(root\)"
    # The deployment as a card user would have it: the doctor with the one
    # right as a file capability, run by a member of the group qelnet.
    deployed="cp /etc/group \$dir/group; echo 'qelnet:x:64999:' >>\$dir/group; mount --bind \$dir/group /etc/group;
      mkdir -m 3770 /run/qelnet; chgrp qelnet /run/qelnet"
    as_member="setpriv --reuid nobody --regid nogroup --groups 64999 --inh-caps=-all"
    cp "$doctor" "$work/doctor-raw"
    cp "$doctor" "$work/doctor-more"
    if setcap cap_net_raw=ep "$work/doctor-raw" 2>/dev/null &&
      setcap cap_net_raw,cap_net_admin=ep "$work/doctor-more" 2>/dev/null; then
      run_case card-user "$deployed" "$as_member" "qel0 --card 0" "$work/doctor-raw"
      check_case card-user 0 "^ok +rights: this process has CAP_NET_RAW, the one right ; ^ok +lock folder: ;
        ^ok +group: this user is in the group qelnet ; ^ok +qel0 capture: ; ^ok +qel0 card 0: answers ; ^verdict: ok"
      run_case more-rights "$deployed" "$as_member" "qel0" "$work/doctor-more"
      check_case more-rights 1 "^problem +rights: .* more than a card needs \(CAP_NET_ADMIN\).*setcap cap_net_raw=ep ;
        ^verdict: problem: rights"
      run_case outside-group "$deployed" "setpriv --reuid nobody --regid nogroup --clear-groups --inh-caps=-all" \
        "qel0" "$work/doctor-raw"
      check_case outside-group 1 "^problem +group: this user is not in the group qelnet.*usermod -aG qelnet ;
        ^verdict: problem: group"
    else
      echo "skip card user: file capabilities cannot be set here"
    fi
  else
    echo "skip plain user: only root is mapped in the user namespace this test runs in"
  fi
else
  echo "skip missing capabilities: setpriv (util-linux) is not installed"
fi
echo "skip wireless adapter: no wireless interface can be made inside a private namespace"

# ---- Usage ----------------------------------------------------------------
for usage in "--card 64" "--card" "--program" "--user" "--user no-such-user-qel" "qel0 qel1" "--frobnicate"; do
  "$doctor" $usage >"$work/usage.out" 2>"$work/usage.err" && rc=0 || rc=$?
  if [[ $rc -eq 2 && ! -s "$work/usage.out" && $(wc -l <"$work/usage.err") -eq 1 ]] &&
    grep -q '^qelnet-doctor: .*(try --help)$' "$work/usage.err"; then
    echo "ok   usage: $usage"
  else
    fail "usage: $usage (status $rc)" "$work/usage.out" "$work/usage.err"
  fi
done
if "$doctor" --help >"$work/help.out" 2>&1 && grep -q '^usage: qelnet-doctor \[ADAPTER\] \[--card ID\]' "$work/help.out"; then
  echo "ok   --help"
else
  fail "--help" "$work/help.out"
fi

((failures == 0)) || {
  echo "$failures case(s) failed"
  exit 1
}
