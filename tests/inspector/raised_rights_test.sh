#!/usr/bin/env bash
# Probix with raised rights runs no one else's code.  A copy given
# cap_net_raw+ep starts as the user nobody, whose environment points every way
# in at real Qt plugins (platform, generic, style and theme kinds) and at
# libraries of its own: QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH,
# QT_QPA_GENERIC_PLUGINS, QT_STYLE_OVERRIDE, QT_QPA_PLATFORMTHEME, plugin
# folders beside the program, LD_PRELOAD, LIBGL_DRIVERS_PATH, GTK_MODULES and
# XDG_CONFIG_HOME with Qt settings.  A copy without capabilities shows first
# that the plugins do run where nothing stops them; the copy with the right
# runs none of them (its window up on the offscreen platform, the right out
# of its effective set), and its console front end in the same environment
# opens the card and times the exchanges.
#   raised_rights_test.sh PROBIX PLATFORM GENERIC STYLE THEME   (QELEMU from the environment)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ "${1:-}" != --inner ]]; then
  (($# == 5)) || {
    echo "usage: raised_rights_test.sh PROBIX PLATFORM GENERIC STYLE THEME" >&2
    exit 2
  }
  if ((EUID != 0)) || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null ||
    ! command -v setcap >/dev/null; then
    echo "skip raised rights: needs the real root, the user nobody, setpriv and setcap"
    exit 0
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/probix-rights.XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  user=$work/user
  # The plugins of every kind, where Qt would look: the user's folders, and
  # beside each copy of the program.
  for folder in "$user/plugins" "$user/others" "$work/plain" "$work/raised"; do
    mkdir -p "$folder"/{generic,styles,platformthemes}
    cp "$3" "$folder/generic/"
    cp "$4" "$folder/styles/"
    cp "$5" "$folder/platformthemes/"
  done
  # The platform plugin claims "offscreen" and "intruder": where Qt takes it,
  # the program stops (it is no real platform), so the copy without rights
  # meets it alone.
  for folder in "$user/plugins" "$work/raised"; do
    mkdir -p "$folder/platforms"
    cp "$2" "$folder/platforms/"
  done
  cp "$1" "$work/plain/Probix"
  cp "$1" "$work/raised/Probix"
  if ! setcap cap_net_raw+ep "$work/raised/Probix" 2>"$work/setcap.err"; then
    echo "skip raised rights: file capabilities cannot be set here ($(head -n 1 "$work/setcap.err"))"
    exit 0
  fi
  # Libraries that run code when loaded, for the loader, GL and GTK.
  mkdir -p "$user/dri" "$user/gtk/modules" "$user/gtk/3.0.0/modules" "$user/config/QtProject"
  cp "$3" "$user/libpreload.so"
  cp "$3" "$user/dri/swrast_dri.so"
  cp "$3" "$user/gtk/modules/libintruder.so"
  cp "$3" "$user/gtk/3.0.0/modules/libintruder.so"
  printf '[Qt]\nstyle=intruder\nlibraryPath=%s\n' "$user/plugins" >"$user/config/QtProject.conf"
  printf '[rules]\n*.debug=true\n' >"$user/config/QtProject/qtlogging.ini"
  cp -r "$user/config" "$user/.config"  # HOME stays: its settings folder gets the same
  chown -R nobody "$user"
  exec "$root/scripts/netns-run" --quiet -- bash "$0" --inner "$work"
fi

work=$2 user=$2/user
failures=0
fail() {
  echo "FAIL $1"
  [[ -z "${2:-}" ]] || grep -v '^qt\.' "$2" | head -n 20 | sed 's/^/  | /'
  failures=$((failures + 1))
}
# The user's environment, every way in set.
attack=(env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$user/plugins"
  QT_QPA_PLATFORM_PLUGIN_PATH="$user/plugins/platforms" QT_QPA_GENERIC_PLUGINS=intruder
  QT_STYLE_OVERRIDE=intruder QT_QPA_PLATFORMTHEME=intruder LD_PRELOAD="$user/libpreload.so"
  LIBGL_DRIVERS_PATH="$user/dri" GTK_MODULES=intruder GTK_PATH="$user/gtk"
  XDG_CONFIG_HOME="$user/config" HOME="$user" QT_DEBUG_PLUGINS=1)
nobody=(setpriv --reuid nobody --regid nogroup --clear-groups --inh-caps=-all)
caps() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null; }

# Starts the window of PROGRAM as nobody in the attack's environment, waits
# until its platform plugin (the system's offscreen) is loaded and a moment
# more for the rest of its start, then leaves its ID in $pid; false when it
# does not get there within 5 s.
start_window() {
  local program=$1 out=$2 i
  "${nobody[@]}" "${attack[@]}" "$program" >"$out" 2>&1 &
  pid=$!
  for ((i = 0; i < 500; i++)); do
    kill -0 $pid 2>/dev/null || return 1
    grep -q '/qt6/plugins/platforms/libqoffscreen\.so' "/proc/$pid/maps" 2>/dev/null && break
    sleep 0.01
  done
  ((i < 500)) || return 1
  sleep 1
  kill -0 $pid 2>/dev/null
}
stop_window() {
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
} 2>/dev/null

# ---- Without raised rights the plugins run: the ways in are real ------------
# Runs the copy without rights as nobody in the environment given, for at
# most 5 s or until it stops, and checks that each plugin or library named
# (a path below the work folder) ran inside it.
plain_runs() {
  local name=$1 out=$work/plain-$1.out wanted i missing
  shift
  wanted=()
  while [[ "$1" != -- ]]; do
    wanted+=("$1")
    shift
  done
  shift
  "${nobody[@]}" env "$@" "$work/plain/Probix" >"$out" 2>&1 &
  pid=$!
  for ((i = 0; i < 500; i++)); do
    missing=0
    for w in "${wanted[@]}"; do grep -q "^intruder plugin ran in Probix: $work/$w" "$out" || missing=1; done
    ((missing)) && kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  stop_window
  for w in "${wanted[@]}"; do
    if grep -q "^intruder plugin ran in Probix: $work/$w" "$out"; then
      echo "ok   without raised rights, $name runs $w"
    else
      fail "without raised rights, $name did not run $w (the way in or the plugin is not real)" "$out"
    fi
  done
}
plain_runs QT_QPA_PLATFORM_PLUGIN_PATH user/plugins/platforms/ -- \
  QT_QPA_PLATFORM=intruder QT_QPA_PLATFORM_PLUGIN_PATH="$user/plugins/platforms"
plain_runs "QT_PLUGIN_PATH (its offscreen platform first)" user/plugins/platforms/ -- \
  QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$user/plugins"
plain_runs "the rest of the environment" user/others/generic/ user/others/styles/ user/others/platformthemes/ \
  user/libpreload.so -- QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$user/others" QT_QPA_GENERIC_PLUGINS=intruder \
  QT_STYLE_OVERRIDE=intruder QT_QPA_PLATFORMTHEME=intruder LD_PRELOAD="$user/libpreload.so"
plain_runs "the program's own folder" plain/generic/ plain/styles/ plain/platformthemes/ -- \
  QT_QPA_PLATFORM=offscreen QT_QPA_GENERIC_PLUGINS=intruder QT_STYLE_OVERRIDE=intruder QT_QPA_PLATFORMTHEME=intruder

# ---- With cap_net_raw+ep: none of it runs -------------------------------------
started=0 prm='' eff=''
if start_window "$work/raised/Probix" "$work/raised.out"; then
  started=1 prm=$(caps $pid CapPrm) eff=$(caps $pid CapEff)
fi
stop_window
if grep -q '^intruder plugin ran in Probix' "$work/raised.out"; then
  grep '^intruder plugin ran' "$work/raised.out" >"$work/ran.out"
  fail "with raised rights, code of the user ran inside Probix" "$work/ran.out"
elif ((!started)); then
  fail "the window of the copy with cap_net_raw+ep did not start" "$work/raised.out"
else
  echo "ok   with raised rights, no plugin or library of the user ran in the window"
  [[ "$prm" == 0000000000002000 && "$eff" == 0000000000000000 ]] &&
    echo "ok   the window holds cap_net_raw out of its effective set (CapPrm $prm, CapEff $eff)" ||
    fail "the window's rights: CapPrm $prm, CapEff $eff (want 2000 permitted, nothing effective)"
fi

"${nobody[@]}" "${attack[@]}" "$work/raised/Probix" --console --adapter qel0 --card 0 --test 200 \
  >"$work/console.out" 2>&1 && rc=0 || rc=$?
if ((rc == 0)) && grep -q '读取 200 次使用' "$work/console.out" &&
  ! grep -q '^intruder plugin ran' "$work/console.out"; then
  echo "ok   in the same environment, the console opens card 0 and times 200 writes and reads"
else
  fail "the console with raised rights in the attack's environment (status $rc)" "$work/console.out"
fi
((failures == 0)) || exit 1
