"""``python -m localization_view export RUN.jsonl RUN.mcap``: see ``localization_view.export``."""

from __future__ import annotations

import sys

from localization_view import export

USAGE = "usage: python -m localization_view export RECORDING MCAP [--no-particles]"

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] != "export":
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    sys.exit(export.main(sys.argv[2:]))
