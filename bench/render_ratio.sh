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

# "wall cpu" seconds of one run (cpu = user + system time of the command and its threads).
seconds() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$t" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=(); theirs=(); oursCpu=(); theirsCpu=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" "$work/mix.wav"
  read -r wall cpu < <(seconds "$build/tolva-studio" --render-internal "$soundfont" "$work/out" "$song" --wav)
  ours+=("$wall"); oursCpu+=("$cpu")
  read -r wall cpu < <(seconds fluidsynth -ni -F "$work/mix.wav" -r 48000 "$soundfont" "$song")
  theirs+=("$wall"); theirsCpu+=("$cpu")
done
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
oc=$(printf '%s\n' "${oursCpu[@]}" | median)
tc=$(printf '%s\n' "${theirsCpu[@]}" | median)
stems=$(unzip -l "$work/out/"*.tolva 2>/dev/null | grep -c '[1-7]-.*\.wav' || true)
printf 'song: %s\n' "$(basename "$song")"
printf 'tolva-studio --render-internal (%s stems, WAV): %.2f s   fluidsynth -F (one mix): %.2f s   ratio %.2f (goal: at most 0.5)\n' \
  "$stems" "$o" "$t" "$(echo "$o / $t" | bc -l)"
printf 'processor time: %.2f s against %.2f s, ratio %.2f (%d cores here)\n' "$oc" "$tc" "$(echo "$oc / $tc" | bc -l)" "$(nproc)"
