#!/usr/bin/env bash
# run.sh SKIP_REASON PYTHON NETNS_RUN [NETNS_RUN_ARGS...]: the qelnet tests with
# pytest beside qelemu (ctest's python_qelnet).  Exits 77 (skip) with the
# reason when SKIP_REASON is not empty or pytest is missing.
set -euo pipefail
skip=$1 python=$2
shift 2
if [[ -n "$skip" ]]; then
  echo "skip: $skip"
  exit 77
fi
if ! "$python" -c 'import pytest' 2>/dev/null; then
  echo "skip: pytest is not installed (python3-pytest; scripts/install-deps)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
export PYTHONPATH=$here/..${PYTHONPATH:+:$PYTHONPATH}
export PYTHONDONTWRITEBYTECODE=1
exec "$@" -- "$python" -m pytest -q -p no:cacheprovider "$here"
