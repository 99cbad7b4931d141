#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tolva Studio need.
# Idempotent: packages already present are not touched; nothing runs when all are there.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake pkg-config ccache clang libclang-rt-14-dev
  # libraries
  juce-modules-source libfluidsynth-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
  libasound2-dev libjack-jackd2-dev libfreetype-dev libcurl4-gnutls-dev
  # the typefaces compiled into the program
  fonts-noto-core fonts-noto-extra fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  timgm6mb-soundfont midicsv xvfb xauth x11-utils xdotool imagemagick python3 valgrind jackd2 fluidsynth bc unzip
  # installing and packaging: the .deb, its check, the desktop entry's check
  dpkg-dev fakeroot lintian desktop-file-utils shared-mime-info librsvg2-bin
  # the web page's address as a QR code, and reading it back in the tests
  libqrencode-dev zbar-tools
  # the web remote's tests and benchmarks: a real browser, an mDNS client, network namespaces, load
  chromium python3-zeroconf iproute2 util-linux wrk nginx-light
)
# Node and npm from Debian only when the machine has none (another Node install may hold them).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core from npm drives Chromium in the page's browser test; it is kept in .cache/node.
node_dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/node"
if [ ! -f "$node_dir/node_modules/playwright-core/package.json" ]; then
  echo "Installing playwright-core (npm) into $node_dir"
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --loglevel=error "playwright-core@^1.40.0" >/dev/null
fi
