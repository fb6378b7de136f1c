#!/bin/sh
# check-man3.sh DIR SKIP_REASON LIST...
#
# Every export named in the LISTs (lib/exports.txt: "number name state";
# lib/extensions.txt: one name a line; '#' starts a comment) has its page
# DIR/NAME.3 with the sections a reader looks for, and every page in DIR
# renders without a warning: groff with all warnings at man's 80 columns over
# all pages at once (a warning names its page), and man --warnings, as lintian
# runs it, over the overview page and the longest function page (man-db takes
# about half a second a page).  The overview qelnet.3 lists every page under an
# area and the status codes.  Exits 77 with SKIP_REASON when it is not empty.
set -u
dir=$1 skip=$2
shift 2
if [ -n "$skip" ]; then
  echo "docs_man3_pages skipped: $skip"
  exit 77
fi
status=0
fail() {
  printf 'check-man3: %s\n' "$*"
  status=1
}

names=$(for list in "$@"; do sed -e 's/#.*//' "$list"; done |
  awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^QEL_/) print $i }' | sort -u)
[ -n "$names" ] || fail "no export named in $*"
for name in $names; do
  page=$dir/$name.3
  if [ ! -f "$page" ]; then
    fail "$name has no page ($page)"
    continue
  fi
  missing=$(awk -v name="$name" '
    BEGIN { n = split("NAME|LIBRARY|SYNOPSIS|DESCRIPTION|RETURN VALUE|EXAMPLE|SEE ALSO", want, "|") }
    /^\.SH / { sub(/^\.SH /, ""); seen[$0] = 1 }
    /^\.BI? / && index($0, name "(") { declared = 1 }
    END {
      for (i = 1; i <= n; i++) if (!(want[i] in seen)) printf "no section %s; ", want[i]
      if (!declared) printf "the synopsis does not declare it"
    }' "$page")
  [ -z "$missing" ] || fail "$name.3: $missing"
done
if [ -f "$dir/qelnet.3" ]; then
  # The overview names every page, under an area (a .SS heading above it).
  for page in "$dir"/QEL_*.3; do
    name=$(basename "$page" .3)
    awk -v ref="\\\\fB$name\\\\fR(3)" '/^\.SS / { area = 1 } area && index($0, ref) { found = 1 } END { exit !found }' \
      "$dir/qelnet.3" || fail "qelnet.3 does not list $name under an area"
  done
  grep -q 'QEL_EINVAL' "$dir/qelnet.3" || fail "qelnet.3 does not list the status codes"
else
  fail "no overview page qelnet.3"
fi

if command -v groff >/dev/null 2>&1; then
  out=$(groff -man -Tutf8 -rLL=80n -ww -z "$dir"/*.3 2>&1 >/dev/null)
  [ -z "$out" ] || fail "groff warns:
$out"
else
  echo "check-man3: groff is not installed; the pages are not rendered"
fi
if command -v man >/dev/null 2>&1; then
  longest=$(wc -c "$dir"/QEL_*.3 | sort -n | awk 'NR > 0 && $2 != "total" { f = $2 } END { print f }')
  for page in "$dir/qelnet.3" "$longest"; do
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man warns on $page:
$out"
  done
fi
echo "check-man3: $(ls "$dir"/*.3 | wc -l) pages, $(echo "$names" | wc -l) exports"
exit $status
