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

# A free pair of ports: the TLS one and the local channel's, next to it. They
# are taken below the kernel's ephemeral range, so that no outgoing
# connection on this machine picks them meanwhile, and checked against every
# socket, not only listening ones.
read -r ephemere _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemere=32768
haut=$((ephemere > 12000 ? ephemere - 2 : 65533)); bas=$((ephemere > 12000 ? 10000 : 61000))
choisirPort() {
  local p
  for _ in $(seq 50); do
    p=$((bas + RANDOM % (haut - bas)))
    if [[ -z $(ss -Htan "( sport = :$p or sport = :$((p + 1)) )") ]]; then echo "$p"; return; fi
  done
  return 1
}

export TOVANI_DONNEES="$essai/donnees" TOVANI_LOCAL="$essai/hote-local.json"
# A fresh clone builds from scratch; ccache, when there, shares this checkout's objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# Another program may still take a port between the check and the host's
# start, the first build included: then the host says so and stops, and is
# started again on other ports (the build is done by then).
essais=3
for essai_n in $(seq "$essais"); do
  port=$(choisirPort) || { echo "essai-lancer : aucun port libre"; exit 1; }
  rm -rf "$TOVANI_DONNEES"
  (cd "$clone" && exec bash scripts/lancer.sh --port "$port" --sans-bonjour) >"$sortie" 2>"$essai/erreurs" &
  hote=$!

  attendu="^Tovani [0-9.]+ : port $port\. Code de jumelage : [0-9]{6}\. Ctrl\+C pour arrêter\.$"
  debut=$SECONDS
  pris=0
  until grep -Eq "$attendu" "$sortie"; do
    if ! kill -0 "$hote" 2>/dev/null; then
      wait "$hote" || true
      hote=""
      if grep -Eq "listen tcp [0-9.]+:($port|$((port + 1))) : " "$essai/erreurs" && ((essai_n < essais)); then
        echo "essai-lancer : port $port pris entre-temps, nouvel essai"; pris=1; break
      fi
      echo "essai-lancer : l'hôte s'est arrêté avant de donner son code"; tail -n 30 "$essai/erreurs"; exit 1
    fi
    if ((SECONDS - debut > limite)); then
      echo "essai-lancer : pas de code après $limite s"; tail -n 30 "$essai/erreurs"; exit 1
    fi
    sleep 0.5
  done
  ((pris)) || break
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
