#!/usr/bin/env bash
# Starts a private JACK server with the dummy backend (4 outputs, JACK_CAPTURE inputs, default 0;
# 48 kHz, 256 frames), runs the given test command against it and stops the server again,
# whatever the outcome.
set -euo pipefail
: "${1:?the test command}"
if ! command -v jackd >/dev/null; then
  echo "jackd is not installed (Debian package jackd2)" >&2
  exit 1
fi
export JACK_DEFAULT_SERVER="tolva-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
log=$(mktemp)
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C "${JACK_CAPTURE:-0}" -P 4 >"$log" 2>&1 &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
# Wait until the server answers (the test retries as well).
if command -v jack_wait >/dev/null; then
  jack_wait --wait --timeout 10 >/dev/null 2>&1 || true
fi
if ! "$@"; then
  echo "--- jackd output:" >&2
  cat "$log" >&2
  exit 1
fi
