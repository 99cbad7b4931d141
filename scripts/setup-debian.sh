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
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  timgm6mb-soundfont midicsv xvfb xauth x11-utils imagemagick python3 valgrind jackd2 fluidsynth bc unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
