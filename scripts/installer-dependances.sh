#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --tests, also those of
# the tests, the fuzzing and the benchmarks, and the page tests' npm package.
# Idempotent: does nothing (and says nothing) when everything is already there.
set -euo pipefail

tests=false
[[ ${1:-} == --tests ]] && tests=true

paquets=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # libraries
  libboost1.81-dev libboost-json1.81-dev libsimdjson-dev libssl-dev libvterm-dev libutf8proc-dev
  libfmt-dev libcurl4-openssl-dev libturbojpeg0-dev libpng-dev libgif-dev
  libavahi-client-dev libx11-dev libxtst-dev libxrandr-dev libxss-dev libxext-dev libsystemd-dev
  libgtk-3-dev
  # the phone's clipboard actions, at run time
  xclip
  # the configuration looks for the test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
)
if $tests; then
  paquets+=(
    # tests, fuzzing and benchmarks
    clang-16 libclang-rt-16-dev tmux
    procps zbar-tools qrencode avahi-daemon avahi-utils dbus iproute2 xvfb desktop-file-utils
    xdotool xsel imagemagick
    # the reference server of the box's transfer benchmark
    nginx-light
    # the desktop page's tests: Node's test runner, and Chromium for playwright-core;
    # the push tests: Node plays APNs, the openssl command makes its certificate
    nodejs chromium curl openssl
  )
fi

source "$(dirname "$0")/paquets.sh"
installer_paquets "${paquets[@]}"

$tests || exit 0

# playwright-core, pinned by tests/page/package-lock.json, drives Debian's
# Chromium in the page's browser tests (it never downloads a browser).
if ! command -v npm >/dev/null; then
  sudo_=""
  if [[ $(id -u) -ne 0 ]]; then sudo_="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
page="$(dirname "$0")/../tests/page"
if ! cmp -s "$page/package-lock.json" "$page/node_modules/.installe" 2>/dev/null; then
  (cd "$page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installe)
fi
