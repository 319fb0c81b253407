#!/usr/bin/env bash
# Sets everything up, then runs the robot program on the simulated table.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
exec .venv/bin/python examples/robot_program.py "$@"
