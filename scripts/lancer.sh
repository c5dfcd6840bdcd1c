#!/usr/bin/env bash
# Installs what is missing, builds the host in release mode and runs it in
# console mode. Extra arguments go to the host (e.g. --port 48000).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/tovani-hote --console "$@"
