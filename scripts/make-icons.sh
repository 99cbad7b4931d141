#!/usr/bin/env bash
# Draws the application icon's PNG sizes from its SVG (resources/desktop); run after changing it.
set -euo pipefail
cd "$(dirname "$0")/../resources/desktop"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" tolva-studio.svg -o "tolva-studio-$size.png"
done
