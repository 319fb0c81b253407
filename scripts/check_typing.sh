#!/usr/bin/env bash
# Type-checks the examples, a program that uses every module, and every Python
# block of the README against the installed package (.venv), as a team's
# program would see it: mypy --strict and pyright must both find every module
# (stubs included) and report nothing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY="$ROOT/.venv/bin/python"

# From outside the source tree, so that only the installed package is seen.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Each ```python block of the README (those not run too) as a program of its own, named by its line.
mkdir readme
"$PY" - "$ROOT/README.md" <<'PY'
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
for match in re.finditer(r"^```python[^\n]*\n(.*?)^```", text, flags=re.S | re.M):
    line = text.count("\n", 0, match.start()) + 2
    with open(f"readme/README_line_{line}.py", "w", encoding="utf-8") as block:
        block.write(match.group(1))
PY
FILES=("$ROOT/examples" "$ROOT/tests/typing" "$WORK/readme")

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
