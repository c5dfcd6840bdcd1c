#!/usr/bin/env bash
# Runs the README's run command as a newcomer would: from a clean clone of
# this repository, with a throw-away data folder and a free port. Waits for
# the line with the port and the pairing code, interrupts the host as Ctrl+C
# would, and checks that it stopped cleanly and left no loopback description
# file and no log file behind.
set -euo pipefail
cd "$(dirname "$0")/.."

limite=${TOVANI_LIMITE_LANCEMENT:-1200}  # seconds, building included
clone=build/essai-lancer
rm -rf "$clone"
git clone -q . "$clone"
essai=$(mktemp -d)
sortie="$essai/sortie"
hote=""
nettoyer() {
  if [[ -n $hote ]] && kill -0 "$hote" 2>/dev/null; then kill -KILL "$hote" 2>/dev/null || true; fi
  rm -rf "$essai"
}
trap nettoyer EXIT

# A free pair of ports: the TLS one and the local channel's, next to it.
port=""
for _ in $(seq 50); do
  p=$((20000 + RANDOM % 40000))
  if [[ -z $(ss -Hltn "( sport = :$p or sport = :$((p + 1)) )") ]]; then port=$p; break; fi
done
[[ -n $port ]] || { echo "essai-lancer : aucun port libre"; exit 1; }

export TOVANI_DONNEES="$essai/donnees" TOVANI_LOCAL="$essai/hote-local.json"
# A fresh clone builds from scratch; ccache, when there, shares this checkout's objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
(cd "$clone" && exec bash scripts/lancer.sh --port "$port" --sans-bonjour) >"$sortie" 2>"$essai/erreurs" &
hote=$!

attendu="^Tovani [0-9.]+ : port $port\. Code de jumelage : [0-9]{6}\. Ctrl\+C pour arrêter\.$"
debut=$SECONDS
until grep -Eq "$attendu" "$sortie"; do
  if ! kill -0 "$hote" 2>/dev/null; then
    echo "essai-lancer : l'hôte s'est arrêté avant de donner son code"; tail -n 30 "$essai/erreurs"; exit 1
  fi
  if ((SECONDS - debut > limite)); then
    echo "essai-lancer : pas de code après $limite s"; tail -n 30 "$essai/erreurs"; exit 1
  fi
  sleep 0.5
done
[[ -f $TOVANI_LOCAL ]] || { echo "essai-lancer : pas de fichier du canal local"; exit 1; }

kill -INT "$hote"
statut=0
wait "$hote" || statut=$?
hote=""
if ((statut != 0)); then
  echo "essai-lancer : l'hôte a fini avec le statut $statut"; tail -n 30 "$essai/erreurs"; exit 1
fi
[[ ! -e $TOVANI_LOCAL ]] || { echo "essai-lancer : le fichier du canal local est resté"; exit 1; }
[[ ! -e $TOVANI_DONNEES/tovani-hote.log ]] || { echo "essai-lancer : un journal a été créé en mode console"; exit 1; }
echo "essai-lancer : $(grep -E "$attendu" "$sortie")"
echo "essai-lancer : arrêté proprement"
