# Sourced by the install scripts: installer_paquets P... installs those of
# the Debian packages P... that are missing, and says nothing when none is.
installer_paquets() {
  local manquants=() p sudo_=""
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      manquants+=("$p")
    fi
  done
  ((${#manquants[@]})) || return 0
  echo "Installation de : ${manquants[*]}"
  if [[ $(id -u) -ne 0 ]]; then sudo_="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${manquants[@]}" >/dev/null
}
