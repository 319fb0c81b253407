#!/usr/bin/env bash
# Sets everything up, then runs every test: GoogleTest under CTest, then pytest.
# Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh || exit 1

status=0
.venv/bin/ctest --test-dir build/py312 --output-on-failure -j2 || status=1
# Run pytest from outside the source tree so that the installed modules are tested.
(cd tests && "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" "$@") || status=1
exit $status
