#!/usr/bin/env bash
# Runs the benchmarks of a build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
for bench in "$dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # The audio callback paced in real time under message-thread load, and the scanner beside the
  # message thread's timer: not Google Benchmarks.
  if [ "$(basename "$bench")" = bench_callback ] || [ "$(basename "$bench")" = bench_scanner ] || [ "$(basename "$bench")" = bench_controller ]; then
    "$bench" 2>/dev/null
    continue
  fi
  extra=()
  # Engine and bare FluidSynth take turns, so that a change in machine load hits both alike.
  [ "$(basename "$bench")" = bench_engine ] && extra=(--benchmark_enable_random_interleaving=true)
  "$bench" --benchmark_min_time=1 "${extra[@]}"
done

# Instructions the engine adds over bare FluidSynth, counted by callgrind on the first 20 seconds.
if command -v valgrind >/dev/null && [ -x "$dir/bench/bench_engine" ]; then
  echo "== engine instructions (callgrind, first 20 s of the song)"
  declare -A counts
  for which in engine bare; do
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*timedRender*' \
      "$dir/bench/bench_engine" --only=$which --seconds=20 >/dev/null 2>&1
    counts[$which]=$(awk '/^summary:/ {print $2}' "$out")
    rm -f "$out"
    echo "$which: ${counts[$which]} instructions"
  done
  awk -v e="${counts[engine]}" -v b="${counts[bare]}" \
    'BEGIN { printf "engine / bare FluidSynth instructions = %.4f (goal: at most 1.05)\n", e / b }'
fi

echo "== render speed against fluidsynth"
bash bench/render_ratio.sh "$dir" || true

echo "== rendering from the render window against the command line (two corpus songs)"
if [ -x "$dir/bench/render_window_speed" ]; then
  corpus=../shared/corpus/midi/general
  bash tests/ui/with_xvfb.sh "$dir/bench/render_window_speed" "$dir/tolva-studio" /usr/share/sounds/sf2/TimGM6mb.sf2 \
    "$corpus/nfro__Avgvst_NighttideWaltz.mid" "$corpus/nfro__Yubatake_Town.mid" 2>/dev/null || true
fi

echo "== web server load against nginx, and 100 polling clients beside a silent one"
bash bench/web_load.sh "$dir" || true

echo "== start-up to the first paint, 20 setlists x 50 songs"
bash bench/startup.sh "$dir/tolva-studio" || true
