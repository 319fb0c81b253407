#!/usr/bin/env bash
# Runs the tests that need a peer library (the robotpy-wpimath trajectory adapter) in a venv of
# their own, build/peers-venv: the peers are never dependencies of the project. Expects the
# modules built in build/py312 (scripts/setup.sh --with-tests, or scripts/test.sh).
# Exits non-zero when a test fails or when the peers cannot be installed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

PEERS="$ROOT/build/peers-venv"
MODULES="$ROOT/build/py312/python"
[[ -d $MODULES ]] || { echo "peers_check: no modules in $MODULES (run scripts/setup.sh --with-tests first)" >&2; exit 1; }

if [[ ! -x $PEERS/bin/python ]]; then
  # The project's venv runs the interpreter the modules were built for.
  base="$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')"
  echo "peers_check: creating $PEERS with $base"
  "$base" -m venv "$PEERS"
fi
echo "peers_check: installing the peers (robotpy-wpimath) into build/peers-venv"
"$PEERS/bin/pip" install -q --disable-pip-version-check robotpy-wpimath numpy pytest pytest-timeout

echo "peers_check: the adapter tests against the built modules"
(cd tests && PYTHONPATH="$MODULES" "$PEERS/bin/python" -m pytest -q -p no:cacheprovider \
  "$ROOT/tests/python/test_wpimath_adapter.py")
