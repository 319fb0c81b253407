#!/usr/bin/env bash
# Type-checks the examples and a program that uses every module against the
# installed package (.venv), as a team's program would see it: mypy --strict
# and pyright must both find every module (stubs included) and report nothing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY="$ROOT/.venv/bin/python"
FILES=("$ROOT/examples" "$ROOT/tests/typing")

# From outside the source tree, so that only the installed package is seen.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

status=0
for dir in "${FILES[@]}"; do
  "$ROOT/.venv/bin/mypy" --strict --no-incremental --python-executable "$PY" "$dir" || status=1
done

# The examples import one another (robot_program imports replay).
cat > pyrightconfig.json <<JSON
{"extraPaths": ["$ROOT/examples"], "reportMissingModuleSource": "error"}
JSON
"$ROOT/.venv/bin/pyright" --pythonpath "$PY" -p pyrightconfig.json "${FILES[@]}" || status=1
exit $status
