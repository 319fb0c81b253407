#!/usr/bin/env bash
# Sets everything up, then runs every test: GoogleTest under CTest, then pytest, with
# the typing checks (stubs, type checkers) beside them. The wheel on its own is checked by CI
# (.ci/run: scripts/wheel_check.sh), a release build of its own.
# Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --with-tests || exit 1

status=0
# Checked-in stubs match the built modules, type checkers see every module. They
# run beside the tests (they read only the installed modules and the sources), their
# output shown after pytest's. Skipped when pytest gets arguments (a focused run).
# A second run with nothing changed skips them: they read only what typing_inputs hashes.
typing_inputs() {
  {
    git ls-files -s -- README.md examples python stubs standin/velkor tests/typing scripts/check_stubs.sh \
      scripts/check_typing.sh scripts/stubtest_allowlist.txt
    git diff -- README.md examples python stubs standin/velkor tests/typing scripts
    # The installed modules and stubs of this project, by content (every install rewrites them).
    find .venv/lib/python3.12/site-packages -maxdepth 2 -type f \( -path '*/velkor/*' -o -path '*-stubs/*' \
      -o -path '*/localization_view/*' -o -name 'holonomic.*' -o -name 'drive.*' -o -name 'localization.*' \) \
      -print0 | sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d' ' -f1
}
typing_pid=""
TYPING_LOG=build/py312/typing.log
if (($# == 0)); then
  STAMP=build/py312/typing-checked
  inputs="$(typing_inputs)"
  if [[ -f $STAMP && $(cat "$STAMP") == "$inputs" ]]; then
    echo "test: stubs and typing checked before with the same inputs (remove $STAMP to check again)"
  else
    rm -f "$STAMP"
    echo "test: stubs and typing checked beside the tests (output after pytest's)"
    (
      typing=0
      bash scripts/check_stubs.sh || typing=1
      bash scripts/check_typing.sh || typing=1
      ((typing == 0)) && echo "$inputs" >"$STAMP"
      exit $typing
    ) >"$TYPING_LOG" 2>&1 &
    typing_pid=$!
  fi
fi

# Tests without a time limit of their own get this one (seconds), so a deadlock cannot hang the run.
.venv/bin/ctest --test-dir build/py312 --output-on-failure -j2 --timeout 120 || status=1
# Run pytest from outside the source tree so that the installed modules are tested.
(cd tests && "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" "$@") || status=1

if [[ -n $typing_pid ]]; then
  wait "$typing_pid" || status=1
  cat "$TYPING_LOG"
fi
exit $status
