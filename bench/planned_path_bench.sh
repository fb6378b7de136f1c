#!/usr/bin/env bash
# planned_path_bench: every real program of ../shared/realgcode that checks
# clean (else the programs of examples/gcode) on the kinematic card with the
# virtual clock, planned and in exact stop, one row each: blocks, card time
# exact / planned, their ratio, the largest junction velocity change (counts
# per card ms), the estimate and underruns.  Each run goes through
# scripts/netns-run (private namespaces).
#   bench/planned_path_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
export QELEMU=${QELEMU:-$build/emulator/qelemu}
exec python3 "$root/tests/tools/planned_path_test.py" --table "$build/tools/qelrun/qelrun" \
  "$root/scripts/netns-run" "$root/tests/tools/realgcode.cfg" "${QEL_REALGCODE:-$root/../shared/realgcode}" \
  --else "$root/examples/gcode/demo.cfg" "$root/examples/gcode"
