#!/usr/bin/env bash
# House style, checked: clang-format over the C++ sources, clang-tidy's member
# naming (.clang-tidy) over every translation unit, ruff (lint and format) over
# the Python. Fails on any difference; `--fix` rewrites the formatting instead
# (names are left to the author). The tools are pinned in scripts/setup.sh.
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
# clang-tidy reads the compile commands of a configured (not built) tree.
if ! log=$("$BIN/cmake" -S . -B build/lint -G Ninja -DCMAKE_MAKE_PROGRAM="$ROOT/$BIN/ninja" \
             -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVORN_BUILD_TESTS=ON -DPython_EXECUTABLE="$ROOT/$BIN/python" \
             -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)" 2>&1); then
  echo "$log" >&2
  status=1
else
  "$BIN/python" -c 'import json; print("\n".join(c["file"] for c in json.load(open("build/lint/compile_commands.json"))))' |
    xargs -P "$(nproc)" -n 4 "$BIN/clang-tidy" -p build/lint --quiet 2>/dev/null || status=1
fi
"$BIN/ruff" check . || status=1
"$BIN/ruff" format --check . || status=1
if ((status)); then
  echo "lint: style differences above; 'bash scripts/lint.sh --fix' rewrites the formatting, names are renamed by hand" >&2
else
  echo "lint: ${#CPP[@]} C++ files and the Python sources follow the house style"
fi
exit $status
