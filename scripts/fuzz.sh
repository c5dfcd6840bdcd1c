#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each of them.
#   scripts/fuzz.sh [N]         each target for N seconds (default 60), one after the other
#   scripts/fuzz.sh long [N]    each target for N seconds (default 600), at most 5 at once
#                               under nice, corpus kept in build/fuzz/corpus/<target>,
#                               logs and crash inputs in build/fuzz/long/
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
if [[ ${1:-} == long ]]; then
  long=1
  shift
fi
duree=${1:-$((long ? 600 : 60))}
enParallele=5

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
cibles=()
for cible in build/fuzz/fuzz/fuzz_*; do
  [[ -x $cible ]] && cibles+=("$cible")
done

if ((!long)); then
  for cible in "${cibles[@]}"; do
    corpus=$(mktemp -d)
    echo "== $(basename "$cible") (${duree} s)"
    "$cible" -max_total_time="$duree" -print_final_stats=0 -artifact_prefix=build/fuzz/ "$corpus" 2>&1 | tail -n 1
    rm -rf "$corpus"
  done
  echo "fuzz : aucun plantage"
  exit 0
fi

journaux=build/fuzz/long
mkdir -p "$journaux"
lancer() {
  local cible=$1 nom
  nom=$(basename "$cible")
  mkdir -p "build/fuzz/corpus/$nom" "$journaux/$nom"
  nice "$cible" -max_total_time="$duree" -print_final_stats=1 -artifact_prefix="$journaux/$nom/" \
    "build/fuzz/corpus/$nom" >"$journaux/$nom.log" 2>&1
}
pids=()
noms=()
echec=0
for cible in "${cibles[@]}"; do
  while (($(jobs -rp | wc -l) >= enParallele)); do wait -n || true; done
  echo "== $(basename "$cible") (${duree} s)"
  lancer "$cible" &
  pids+=($!)
  noms+=("$(basename "$cible")")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echec=1
    echo "${noms[$i]} : plantage, voir $journaux/${noms[$i]}.log"
  fi
done
for nom in "${noms[@]}"; do
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$journaux/$nom.log" | grep -o '[0-9]*$' || echo "?")
  echo "$nom : $execs exécutions"
done
((echec)) && exit 1
echo "fuzz : aucun plantage"
