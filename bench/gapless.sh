#!/usr/bin/env bash
# Gaps between songs with Auto Next, measured on the program's recorded output: a private JACK
# server (dummy backend, 48 kHz, 256 frames) as the audio device, `jack_rec` on the program's two
# output ports, and sets of short songs that sound from their first sample to their last:
# 21 MIDI files (20 changes MIDI to MIDI), 21 packages (package to package) and 40 alternating
# songs (20 changes MIDI to package, 19 package to MIDI). Each set plays once with the engine going
# on to the readied next song by itself, and once with the change left to the window's 20 Hz timer
# (TOLVA_GAPLESS=0), for comparison. Runs in a private network namespace and on a private display.
# The last line gives the largest gap of the gapless runs.
#   bench/gapless.sh [APP]     (run from the project folder; about eight minutes)
set -euo pipefail
if [ "${TOLVA_PRIVATE_NETWORK:-}" != "1" ]; then
  exec bash tests/web/in_private_network.sh bash "$0" "$@"
fi
app=$(realpath "${1:-build/tolva-studio}")
[ -x "$app" ] || { echo "no program at $app (make build first)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../tests/app
work=$(mktemp -d)
cleanup() {
  [ -n "${app_pid:-}" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "${rec_pid:-}" ] && kill "$rec_pid" 2>/dev/null || true
  [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -20 "$work/app.log"; exit 1; }

export HOME=$work/home
export TOLVA_SETTINGS_NAME=tolva-gapless-bench
export TOLVA_STARTUP_TRACE=1
export JACK_DEFAULT_SERVER=tolva-gapless-bench # fixed: see tests/app/auto_next_test.sh
export JACK_NO_AUDIO_RESERVATION=1
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
settings=$HOME/.config/$TOLVA_SETTINGS_NAME/$TOLVA_SETTINGS_NAME.settings
key=bench-key-1
source "$tests/desktop_session.sh"
start_display

repeat() { local out=""; for _ in $(seq "$2"); do out+=$1; done; echo "$out"; }
seconds=2.5

# run PATTERN MODE: plays the set once and writes the measurement to $work/PATTERN-MODE.txt.
run() {
  local pattern=$1 mode=$2 lengths total
  rm -rf "$work/songs" "$HOME/.config"
  lengths=$(python3 "$tests/make_set.py" "$work/songs" "$pattern" --app "$app" --settings "$settings" \
    --key "$key" --seconds "$seconds")
  total=$(echo "$lengths" | awk '{s += $1} END {print s / 48000}')

  jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -P 4 >"$work/jack.log" 2>&1 &
  jack_pid=$!
  jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start"
  if [ "$mode" = timer ]; then export TOLVA_GAPLESS=0; else unset TOLVA_GAPLESS; fi
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for sh -c "jack_lsp | grep -q '^JUCEJack:out_2'" || fail "the program did not open the JACK device"
  wait_for sh -c "curl -s --max-time 1 http://127.0.0.1/api/state >/dev/null" || fail "no web server"

  # Record the whole set: its songs, a generous allowance for the timer's gaps, and a margin.
  local duration
  duration=$(awk -v t="$total" -v n="${#pattern}" 'BEGIN {printf "%d", t + n * 0.5 + 4}')
  rm -f "$work/rec.wav"
  jack_rec -f "$work/rec.wav" -b 16 -d "$duration" JUCEJack:out_1 JUCEJack:out_2 >"$work/rec.log" 2>&1 &
  rec_pid=$!
  wait_for sh -c "jack_lsp | grep -q '^jackrec:'" || fail "jack_rec did not start"
  curl -s --max-time 2 -X POST "http://127.0.0.1/api/control?cmd=jump:0:0&key=$key" >/dev/null
  wait "$rec_pid" || true
  rec_pid=
  if grep -qi "overrun\|xrun" "$work/rec.log"; then echo "note: $(grep -i 'overrun\|xrun' "$work/rec.log" | head -1)"; fi

  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  local changes
  changes=$(grep -c '^went on to: ' "$work/app.log" || true)
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  jack_pid=
  # shellcheck disable=SC2086
  [ -n "${TOLVA_GAP_KEEP:-}" ] && cp "$work/rec.wav" "$TOLVA_GAP_KEEP/$pattern-$mode.wav"
  python3 "$here/gap_measure.py" "$work/rec.wav" "$pattern" $lengths >"$work/$pattern-$mode.txt"
  echo "  $mode: the engine went on by itself $changes times" >>"$work/$pattern-$mode.txt"
}

sets=(${TOLVA_GAP_SETS:-"$(repeat M 21)" "$(repeat P 21)" "$(repeat MP 20)"})
names=("MIDI to MIDI" "package to package" "MIDI to package (and back)")
worst=0
count=0
set_seconds() { grep '^set:' "$1" | awk '{print $2}'; }
for i in "${!sets[@]}"; do
  for mode in gapless timer; do
    run "${sets[$i]}" "$mode"
    echo "== ${names[$i]}, $mode =="
    grep -v '^change' "$work/${sets[$i]}-$mode.txt"
  done
  # The same songs and tails both times: what the timer's set took longer is its delays in all.
  changes=$((${#sets[$i]} - 1))
  awk -v g="$(set_seconds "$work/${sets[$i]}-gapless.txt")" -v t="$(set_seconds "$work/${sets[$i]}-timer.txt")" \
    -v n="$changes" 'BEGIN {printf "  timer: the set took %.1f ms longer than gapless, %.1f ms per change\n", (t - g) * 1000, (t - g) * 1000 / n}'
  line=$(grep '^all:' "$work/${sets[$i]}-gapless.txt")
  g=$(echo "$line" | awk '{print $3}')
  n=$(echo "$line" | awk '{print $6}')
  worst=$(awk -v a="$worst" -v b="$g" 'BEGIN {print (b > a) ? b : a}')
  count=$((count + n))
done
echo "gap: max $worst ms over $count changes"
