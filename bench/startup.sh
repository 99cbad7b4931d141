#!/usr/bin/env bash
# Start-up time: from starting the program to the first paint of its main window, with a library of
# 20 setlists x 50 songs, on a private virtual display. Five runs; the last line gives the median.
#   bench/startup.sh [APP] [CORPUS_DIR]     (run from the project folder)
set -euo pipefail
app=${1:-build/tolva-studio}
corpus=${2:-../shared/corpus/midi}
runs=5
[ -x "$app" ] || { echo "no program at $app (make build first)"; exit 1; }
work=$(mktemp -d)
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
export TOLVA_SETTINGS_NAME=tolva-startup-bench
export TOLVA_STARTUP_TRACE=1
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
settings=$HOME/.config/$TOLVA_SETTINGS_NAME/$TOLVA_SETTINGS_NAME.settings
mkdir -p "$(dirname "$settings")"
python3 tests/app/make_settings.py "$settings" "$corpus" 20 50
cp "$settings" "$work/library.settings"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

times=()
for run in $(seq $runs); do
  cp "$work/library.settings" "$settings" # every run starts from the same, unscanned library
  : >"$work/app.log"
  start=$(date +%s%3N)
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  painted=""
  for _ in $(seq 600); do
    painted=$(sed -n 's/^first paint: \([0-9]*\) ms since 1970$/\1/p' "$work/app.log")
    [ -n "$painted" ] && break
    sleep 0.02
  done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  [ -n "$painted" ] || { echo "run $run: no first paint reported"; cat "$work/app.log"; exit 1; }
  seconds=$(printf "%.3f" "$(echo "scale=3; ($painted - $start) / 1000" | bc)")
  echo "run $run: $seconds s"
  times+=("$seconds")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "startup median: $median s"
