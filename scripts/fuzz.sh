#!/usr/bin/env bash
# Builds and runs the libFuzzer targets.
#   scripts/fuzz.sh build DIR            configure and build the targets with clang in DIR
#   scripts/fuzz.sh run DIR SECONDS      run every target for SECONDS, seeded from fuzz/seeds/NAME
#                                        when it exists, the MIDI corpus otherwise, or, for
#                                        packages, by the builder (SEED_TOOLS: the normal build
#                                        folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."

command=$1
dir=$2

case "$command" in
  build)
    CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j"$(nproc)"
    ;;
  run)
    seconds=${3:-60}
    seed_tools=${SEED_TOOLS:-build}
    corpus_source=../shared/corpus/midi
    for target in "$dir"/fuzz_*; do
      [ -x "$target" ] && [ -f "$target" ] || continue
      name=$(basename "$target")
      work="$dir/corpus-$name"
      seeds="$dir/seeds-$name"
      mkdir -p "$work" "$seeds" "$dir/findings"
      if [ "$name" = fuzz_package ]; then
        # Packages made by the builder, written by a helper of the normal build.
        if [ -x "$seed_tools/tests/package/make_package_seeds" ]; then
          "$seed_tools/tests/package/make_package_seeds" "$seeds" >/dev/null
        else
          echo "$name: $seed_tools/tests/package/make_package_seeds is missing; fuzzing without seeds"
        fi
      elif [ -d "fuzz/seeds/${name#fuzz_}" ]; then
        # Hand-written seeds (requests, packets) kept with the targets.
        cp -f "fuzz/seeds/${name#fuzz_}"/* "$seeds/"
      elif [ -d "$corpus_source" ]; then
        # Small files only: mutating half-megabyte songs costs far more than it finds.
        find "$corpus_source" -type f ! -name MANIFEST.tsv -size -64k -exec cp -f {} "$seeds/" \;
      else
        echo "$name: the shared corpus is not available; fuzzing from an empty corpus"
      fi
      echo "$name: fuzzing for $seconds s"
      log="$dir/$name.log"
      if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
           "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
           -print_final_stats=1 -artifact_prefix="$dir/findings/" "$work" "$seeds" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$name: FAILED (the input is in $dir/findings/)"
        exit 1
      fi
      grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|#[0-9]+.*DONE" "$log" | sed "s/^/$name: /"
    done
    ;;
  *)
    echo "usage: $0 build DIR | run DIR SECONDS" >&2
    exit 2
    ;;
esac
