#!/usr/bin/env bash
# Runs the benchmarks of a build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
for bench in "$dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=1
done
