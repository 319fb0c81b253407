#!/usr/bin/env bash
# Regenerates the type stubs from the installed modules (.venv) and compares
# them with the checked-in ones; fails on any difference or on any signature
# that the generator cannot express in Python (a C++ type name, a default
# without a readable repr). When they match, checks the installed stubs
# against the modules at run time (mypy.stubtest) and measures their type
# completeness (pyright --verifytypes, 100 % required).
#   bash scripts/check_stubs.sh            check
#   bash scripts/check_stubs.sh --update   rewrite the checked-in stubs
# Where the stubs live (and install from, see CMakeLists.txt):
#   stubs/<module>-stubs/__init__.pyi   holonomic, drive, localization
#   standin/velkor/<module>.pyi         the velkor submodules (py.typed beside them)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
UPDATE=0
[[ ${1:-} == --update ]] && UPDATE=1

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
TOP_MODULES=(holonomic drive localization)
VELKOR_MODULES=(foundation hal map kinematics odometry sim)

# From outside the source tree, so that the installed modules are the ones read.
# drive loads no sibling module, localization not the odometry module; the velkor
# modules whose types they take are loaded first, as a program does, so that the
# stubs name those types.
(cd "$OUT" && "$ROOT/.venv/bin/python" - "${TOP_MODULES[@]}" "${VELKOR_MODULES[@]/#/velkor.}" <<'PY'
import sys

import velkor.foundation, velkor.hal, velkor.kinematics, velkor.odometry  # noqa: E401, F401
from pybind11_stubgen import main

sys.argv = ["pybind11-stubgen", "--exit-code", "--output-dir", "generated",
            "--enum-class-locations", "SegmentKind:velkor.map", *sys.argv[1:]]
main()
PY
) || { echo "check_stubs: the stub generator reported errors (see above)" >&2; exit 1; }

# The version is written once, in pyproject.toml: stubs declare its type only.
# A path argument (std::filesystem::path) takes a str as well as an os.PathLike.
# A record is unhashable: its __hash__ is None, which the checkers take for a
# wrong override of object.__hash__ unless told (as the standard library's stubs do).
arrange() {  # <generated file> <destination>
  mkdir -p "$(dirname "$2")"
  sed -E -e "s/^__version__: str = .*/__version__: str/" \
    -e "s/^( +__hash__: typing\.ClassVar\[None\]) = None$/\1  # type: ignore[assignment]/" \
    -e "s/: os\.PathLike( \| None)?( = None)?([,)])/: str | os.PathLike[str]\1\2\3/g" "$1" > "$2"
}
EXPECTED="$OUT/expected"
for m in "${TOP_MODULES[@]}"; do
  arrange "$OUT/generated/$m.pyi" "$EXPECTED/stubs/$m-stubs/__init__.pyi"
done
for m in "${VELKOR_MODULES[@]}"; do
  arrange "$OUT/generated/velkor/$m.pyi" "$EXPECTED/standin/velkor/$m.pyi"
done

status=0
while IFS= read -r -d '' file; do
  rel="${file#"$EXPECTED"/}"
  if ((UPDATE)); then
    mkdir -p "$(dirname "$rel")"
    cp "$file" "$rel"
  elif ! diff -u "$rel" "$file" > "$OUT/diff" 2>&1; then
    echo "check_stubs: $rel differs from the stubs of the built modules:" >&2
    cat "$OUT/diff" >&2
    status=1
  fi
done < <(find "$EXPECTED" -name '*.pyi' -print0 | sort -z)
if ((UPDATE)); then
  echo "check_stubs: stubs updated; the checks below read the installed stubs: rebuild (bash scripts/setup.sh), then check"
  exit 0
elif ((status)); then
  echo "check_stubs: run 'bash scripts/check_stubs.sh --update' after rebuilding (bash scripts/setup.sh)" >&2
  exit 1
fi
echo "check_stubs: stubs match the built modules"

# The installed stubs against the modules as Python sees them at run time
# (names, kinds, defaults, enum members), from outside the source tree; the
# allowlist names what the generator cannot know and says why.
if ! (cd "$OUT" && "$ROOT/.venv/bin/python" -m mypy.stubtest --allowlist "$ROOT/scripts/stubtest_allowlist.txt" \
        "${TOP_MODULES[@]}" velkor); then
  echo "check_stubs: mypy.stubtest found the stubs and the modules apart (see above)" >&2
  status=1
fi

# pyright's measure of the public interface: every symbol of every module has a
# known type. It measures packages with inline types only (py.typed), as velkor
# is; a top module's stub is measured as such a package of its own.
for m in "${TOP_MODULES[@]}"; do
  mkdir -p "$OUT/inline/$m"
  cp "stubs/$m-stubs/__init__.pyi" "$OUT/inline/$m/"
  touch "$OUT/inline/$m/py.typed"
done
for m in "${TOP_MODULES[@]}" velkor; do
  if ! report=$(cd "$OUT" && PYTHONPATH="$OUT/inline" PATH="$ROOT/.venv/bin:$PATH" \
                  "$ROOT/.venv/bin/pyright" --verifytypes "$m" --ignoreexternal 2>&1); then
    echo "$report" >&2
    echo "check_stubs: pyright --verifytypes $m is below 100 % (see above)" >&2
    status=1
  fi
done
((status)) || echo "check_stubs: stubtest and pyright --verifytypes agree with the stubs"
exit $status
