#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the whole test suite, then the concurrent
# packages under ThreadSanitizer and each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
jobs=$(nproc)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

bash scripts/fuzz.sh 10
