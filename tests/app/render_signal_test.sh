#!/usr/bin/env bash
# Ctrl-C (SIGINT) and SIGTERM during a command-line render stop it cleanly: the program ends with
# the signal's status and leaves no work folder of WAVs in the temporary folder, no ".part" file and
# no package of the song it was rendering.
#   render_signal_test.sh APP CORPUS_DIR
set -u
app=$1
corpus=$2
work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.log" "$work/err.log" 2>/dev/null | tail -20; exit 1; }
song=$(ls "$corpus"/karaoke/*.kar 2>/dev/null | head -n 1)
[ -n "$song" ] || { echo "SKIP: no corpus at $corpus"; exit 77; }
font=/usr/share/sounds/sf2/TimGM6mb.sf2

for signal in INT TERM; do
  export TMPDIR=$work/tmp-$signal
  mkdir -p "$TMPDIR"
  out=$work/out-$signal
  # FLAC packages go through a work folder of WAVs; --wav packages are written as ".part" first.
  for kind in flac wav; do
    rm -rf "$out"
    extra=()
    [ "$kind" = wav ] && extra=(--wav)
    "$app" --render-internal "$font" "$out" "$song" "${extra[@]}" >"$work/out.log" 2>"$work/err.log" &
    pid=$!
    # Wait until it renders (its step line), then signal it.
    for _ in $(seq 400); do grep -q "rendering" "$work/err.log" 2>/dev/null && break; sleep 0.05; done
    grep -q "rendering" "$work/err.log" || fail "the render did not start ($kind)"
    kill -s "$signal" "$pid"
    wait "$pid"
    status=$?
    pid=
    case $signal in INT) want=130 ;; TERM) want=143 ;; esac
    [ "$status" = "$want" ] || fail "SIG$signal ended the $kind render with status $status, not $want"
    grep -q "^Stopped.$" "$work/out.log" || fail "no 'Stopped.' after SIG$signal ($kind)"
    left=$(find "$TMPDIR" -mindepth 1 | head -n 5)
    [ -z "$left" ] || fail "SIG$signal left in the temporary folder: $left"
    left=$(find "$out" -name '*.part' -o -name '*.tolva' | head -n 5)
    [ -z "$left" ] || fail "SIG$signal left in the output folder: $left"
    echo "SIG$signal ($kind): status $status, nothing left behind"
  done
done
echo "PASS"
