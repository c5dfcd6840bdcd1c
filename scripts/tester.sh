#!/usr/bin/env bash
# Installs what is missing, runs each fuzz target for a short while, runs the
# packages that share state between threads under ThreadSanitizer, then
# builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# whole test suite; then builds the release preset as users get it and runs
# the README's run command from a clean clone; last, cross-builds for Windows
# and runs the Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh --tests
jobs=$(nproc)
# Paths relative to the checkout in ccache's keys: the clean clone of the last
# step reuses these objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

bash scripts/fuzz.sh 10

# The packages that share state between threads, under ThreadSanitizer.
concurrents=(systeme console sessions conversations jumelage agents hote icone push)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${concurrents[@]/#/tests_}"
ctest --preset tsan -j "$jobs" -R "^($(IFS='|'; echo "${concurrents[*]}"))\$"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The desktop page: its DOM-free modules under Node's test runner, then the
# whole page in Chromium against the host and faux-claude just built.
(cd tests/page && node --test unitaires/ && TOVANI_BIN="$PWD/../../build/asan/bin" node --test --test-concurrency=1 navigateur/)

# What users build and run: the whole release preset, then the run command.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
bash scripts/essai-lancer.sh

# The Windows build from the same sources, its tests under Wine.
TOVANI_COEURS="$jobs" bash scripts/windows.sh
