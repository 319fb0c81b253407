#!/usr/bin/env bash
# House style, checked: clang-format over the C++ sources, ruff (lint and format)
# over the Python. Fails on any difference; `--fix` rewrites the files instead.
# The tools are pinned in scripts/setup.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --deps-only >/dev/null
BIN=.venv/bin
mapfile -t CPP < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$BIN/clang-format" -i "${CPP[@]}"
  "$BIN/ruff" check --fix .
  "$BIN/ruff" format .
  exit 0
fi
status=0
"$BIN/clang-format" --dry-run --Werror "${CPP[@]}" || status=1
"$BIN/ruff" check . || status=1
"$BIN/ruff" format --check . || status=1
if ((status)); then
  echo "lint: style differences above; 'bash scripts/lint.sh --fix' rewrites them" >&2
else
  echo "lint: ${#CPP[@]} C++ files and the Python sources follow the house style"
fi
exit $status
