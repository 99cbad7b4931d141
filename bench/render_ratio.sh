#!/usr/bin/env bash
# Rendering speed: a corpus song to all its family stems (WAV, so no FLAC encoder is measured) by
# tolva-studio --render-internal, against Debian's fluidsynth rendering the same song to one
# stereo mix, with the same SoundFont at 48 kHz, run by turns. Prints the median wall times and
# their ratio (goal: at most 0.5).
#
#   bench/render_ratio.sh [BUILD_DIR] [SONG] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
song=${2:-../shared/corpus/midi/karaoke/mtok__What_a_Fool_Believes.kar}
runs=${3:-3}
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
command -v fluidsynth >/dev/null || { echo "fluidsynth is not installed (Debian package fluidsynth)"; exit 1; }
[ -f "$song" ] || { echo "$song is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=(); theirs=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" "$work/mix.wav"
  ours+=("$(seconds "$build/tolva-studio" --render-internal "$soundfont" "$work/out" "$song" --wav)")
  theirs+=("$(seconds fluidsynth -ni -F "$work/mix.wav" -r 48000 "$soundfont" "$song")")
done
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
stems=$(unzip -l "$work/out/"*.tolva 2>/dev/null | grep -c '[1-7]-.*\.wav' || true)
printf 'song: %s\n' "$(basename "$song")"
printf 'tolva-studio --render-internal (%s stems, WAV): %.2f s   fluidsynth -F (one mix): %.2f s   ratio %.2f (goal: at most 0.5)\n' \
  "$stems" "$o" "$t" "$(echo "$o / $t" | bc -l)"
