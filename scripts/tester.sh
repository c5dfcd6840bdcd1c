#!/usr/bin/env bash
# Installs what is missing, runs each fuzz target for a short while, then
# builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
jobs=$(nproc)

bash scripts/fuzz.sh 10

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
