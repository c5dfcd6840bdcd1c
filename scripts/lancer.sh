#!/usr/bin/env bash
# Installs what is missing, builds the host and the companion tool in release
# mode and runs the host in console mode. Extra arguments go to the host
# (e.g. --port 48000).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tovani-hote tovani
exec build/release/bin/tovani-hote --console "$@"
