#!/usr/bin/env bash
# Installs the dependencies, builds the provider and starts it on a local
# task database (default: ~/.local/share/kiv/tasks.sqlite3). Frames are read
# from standard input; extra arguments replace the default ones.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target kiv-orchestrator-provider
if [ "$#" -eq 0 ]; then
  data="${KIV_DATA_DIR:-$HOME/.local/share/kiv}"
  mkdir -p "$data" && chmod 700 "$data"
  set -- --database "$data/tasks.sqlite3"
fi
exec ./build/dev/kiv-orchestrator-provider "$@"
