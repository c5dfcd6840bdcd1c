#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for N seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
for cible in build/fuzz/fuzz/fuzz_*; do
  [[ -x $cible ]] || continue
  corpus=$(mktemp -d)
  echo "== $(basename "$cible") (${duree} s)"
  "$cible" -max_total_time="$duree" -print_final_stats=0 "$corpus" 2>&1 | tail -n 1
  rm -rf "$corpus"
done
echo "fuzz : aucun plantage"
