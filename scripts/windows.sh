#!/usr/bin/env bash
# The Windows build from the same sources: installs the cross tools and Wine,
# cross-builds the libraries Debian ships only for Linux, builds
# build/windows/bin/tovani-hote.exe and tovani.exe, and runs under Wine the
# tests whose Windows layer Wine carries. --sans-tests stops after the build.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
coeurs=${TOVANI_COEURS:-4}
tests=true
[[ ${1:-} == --sans-tests ]] && tests=false

# The Linux build's packages give the versions to build and Boost's headers.
bash scripts/installer-dependances.sh

sudo_=""
if [[ $(id -u) -ne 0 ]]; then sudo_="sudo"; fi

# The libraries are built from Debian's source packages: the same archives
# and suites as the binary packages, for their sources.
liste=/etc/apt/sources.list.d/tovani-sources
if [[ ! -f $liste.sources && ! -f $liste.list ]]; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    awk '/^Types:/ {print "Types: deb-src"; next} {print}' /etc/apt/sources.list.d/debian.sources |
      $sudo_ tee "$liste.sources" >/dev/null
  else
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo_ tee "$liste.list" >/dev/null
  fi
  $sudo_ apt-get update -qq
fi

paquets=(
  # MinGW-w64 with POSIX threads (std::thread, std::mutex) and its zlib
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # apt-get source unpacks with dpkg-source; libvterm's tables are made by a Perl script
  dpkg-dev perl
  # GoogleTest's sources, built for the target; Wine runs the tests, curl pairs
  # with the host under Wine from this machine
  googletest wine64 curl
)
source scripts/paquets.sh
installer_paquets "${paquets[@]}"

TOVANI_COEURS=$coeurs bash scripts/windows-dependances.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$coeurs"
$tests || exit 0

# Wine's prefix is made for this run and removed after it; its server goes with it.
export WINEPREFIX="$racine/build/windows-wine"
rm -rf "$WINEPREFIX"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
ctest --preset windows -j"$coeurs"
