#!/usr/bin/env bash
# tovani.exe prints its help, tovani-hote.exe its options, and a host started
# in console mode prints its pairing code and pairs a phone over TLS.
set -euo pipefail
emulateur=$1 outil=$2 hote=$3 port=$4
attenteDemarrage=120  # seconds: Wine's first start sets up its prefix
attenteRequete=20     # seconds for the pairing request

echec() {
  echo "ÉCHEC : $*" >&2
  exit 1
}

sortie=$("$emulateur" "$outil" aide 2>&1) || echec "tovani.exe aide : statut $?"
grep -q "installer-hooks" <<<"$sortie" || echec "tovani.exe aide ne liste pas les commandes : $sortie"

sortie=$("$emulateur" "$hote" --help 2>&1) || true
grep -q "^Utilisation : " <<<"$sortie" || echec "tovani-hote.exe --help : $sortie"
grep -q -- "-sans-bonjour" <<<"$sortie" || echec "tovani-hote.exe --help sans les options : $sortie"

# A data folder of its own, seen by Wine through its Z: drive: no phone paired yet.
donnees=$(mktemp -d)
journal="$donnees/sortie"
TOVANI_DONNEES="Z:${donnees//\//\\}" "$emulateur" "$hote" --console --port "$port" --sans-bonjour >"$journal" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$donnees"' EXIT

code=""
for ((i = 0; i < attenteDemarrage * 2; i++)); do
  code=$(sed -n "s/^Tovani .* : port $port\. Code de jumelage : \([0-9]\{6\}\)\. Ctrl+C pour arrêter\.\r\?$/\1/p" "$journal")
  [[ -n $code ]] && break
  kill -0 "$pid" 2>/dev/null || echec "l'hôte s'est arrêté : $(cat "$journal")"
  sleep 0.5
done
[[ -n $code ]] || echec "pas de code de jumelage : $(cat "$journal")"

reponse=$(curl -sk --max-time "$attenteRequete" -w '\n%{http_code}' -X POST "https://127.0.0.1:$port/v1/jumelage" \
  -H 'Content-Type: application/json' -d "{\"code\":\"$code\",\"appareil\":{\"id\":\"i\",\"nom\":\"n\",\"modele\":\"m\"}}") ||
  echec "POST /v1/jumelage : curl $?"
[[ $(tail -1 <<<"$reponse") == 200 ]] || echec "POST /v1/jumelage : $reponse"
grep -q '"jeton":"[^"]\+"' <<<"$reponse" || echec "pas de jeton : $reponse"

# A wrong code is refused without harm to the host.
reponse=$(curl -sk --max-time "$attenteRequete" -w '\n%{http_code}' -X POST "https://127.0.0.1:$port/v1/jumelage" \
  -H 'Content-Type: application/json' -d '{"code":"000000","appareil":{"id":"j","nom":"n","modele":"m"}}') || true
[[ $(tail -1 <<<"$reponse") == 4* ]] || echec "un mauvais code n'est pas refusé : $reponse"
kill -0 "$pid" 2>/dev/null || echec "l'hôte s'est arrêté : $(cat "$journal")"
echo "tovani.exe aide, tovani-hote.exe --help et le jumelage TLS : bons"
