#!/usr/bin/env bash
# Starts the application on a private virtual display with a song on its command line and
# checks the main window: its title, its size, that it stays up, and a screenshot for review.
set -u
app=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)

cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A one-note song to hand over on the command line.
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x83\x60\x80\x3c\x00\x00\xff\x2f\x00' >"$work/One Note.mid"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=$display

"$app" "$work/One Note.mid" >"$work/app.log" 2>&1 &
app_pid=$!

expected_title="Tolva Studio    web:tolva.local"
line=""
for _ in $(seq 100); do
  line=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$expected_title\"" | head -n 1)
  [ -n "$line" ] && break
  sleep 0.1
done
[ -n "$line" ] || { echo "FAIL: no window titled '$expected_title'"; xwininfo -root -tree; cat "$work/app.log"; exit 1; }
echo "window: $line"
echo "$line" | grep -q "900x810" || { echo "FAIL: window is not 900 x 810"; exit 1; }

sleep 1.5 # the song on the command line is handed over 800 ms after start
kill -0 "$app_pid" 2>/dev/null || { echo "FAIL: the application ended"; cat "$work/app.log"; exit 1; }
import -display "$display" -window root "$artifacts/main-window.png" && echo "screenshot: $artifacts/main-window.png"
echo "PASS"
