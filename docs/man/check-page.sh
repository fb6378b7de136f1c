#!/bin/sh
# check-page.sh - a manual page renders without a warning and names every long
# option that its program's usage text names (so the two cannot drift apart).
#
#   check-page.sh PAGE                       render PAGE only
#   check-page.sh PAGE -- PROGRAM [ARG]...   also run PROGRAM ARG... and compare
#
# Rendering: groff -man -ww (all warnings), and where man-db is installed also
# "man --warnings" at 80 columns, as lintian runs it; any warning fails.
# Options: every --word that PROGRAM prints (standard output and error, any
# exit status) must stand in PAGE as --word (\-\-word in roff), not merely as
# the start of a longer option.  Exits 77 (skipped) when groff is missing.
set -u

page=$1
shift
command -v groff >/dev/null 2>&1 || {
  echo "check-page: groff is not installed; $page not checked"
  exit 77
}
status=0

report() { # what, output
  if [ -n "$2" ]; then
    printf '%s: %s:\n%s\n' "$page" "$1" "$2"
    status=1
  fi
}

report "groff warns" "$(groff -man -Tutf8 -ww -z "$page" 2>&1 >/dev/null)"
if command -v man >/dev/null 2>&1; then
  report "man warns" "$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
fi

if [ "${1:-}" = "--" ]; then
  shift
  usage=$("$@" 2>&1 </dev/null)
  options=$(printf '%s\n' "$usage" | grep -o -- '--[A-Za-z0-9][A-Za-z0-9-]*' | sort -u)
  if [ -z "$options" ]; then
    report "no long option in the output of '$*'" "${usage:-(no output)}"
  fi
  text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
  for option in $options; do
    printf '%s\n' "$text" | grep -Eq -- "${option}([^A-Za-z0-9-]|\$)" ||
      report "option missing" "$option (named by '$*')"
  done
fi
exit $status
