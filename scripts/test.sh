#!/usr/bin/env bash
# Sets everything up, then runs every test: GoogleTest under CTest, pytest, then
# the typing checks (stubs, type checkers). The wheel on its own is checked by CI
# (.ci/run: scripts/wheel_check.sh), a release build of its own.
# Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --with-tests || exit 1

status=0
# Tests without a time limit of their own get this one (seconds), so a deadlock cannot hang the run.
.venv/bin/ctest --test-dir build/py312 --output-on-failure -j2 --timeout 120 || status=1
# Run pytest from outside the source tree so that the installed modules are tested.
(cd tests && "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" "$@") || status=1
# Checked-in stubs match the built modules, type checkers see every module.
# Skipped when pytest gets arguments (a focused run).
if (($# == 0)); then
  bash scripts/check_stubs.sh || status=1
  bash scripts/check_typing.sh || status=1
fi
exit $status
