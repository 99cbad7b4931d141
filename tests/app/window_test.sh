#!/usr/bin/env bash
# Uses the application as a person would, on a private virtual display with a private settings
# file holding three setlists of corpus songs: select a setlist, move through its songs with the
# keys, search, resize, hand a second start over to the running program, quit; then checks the
# saved settings file. Screenshots go to ARTIFACTS/ui for review.
#   window_test.sh APP ARTIFACTS CORPUS_DIR
set -u
app=$1
artifacts=$2/ui
corpus=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
work=$(mktemp -d)

cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

[ -d "$corpus" ] || { echo "SKIP: no corpus at $corpus"; exit 77; }

export HOME=$work/home
export TOLVA_SETTINGS_NAME=tolva-window-test
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
settings=$HOME/.config/$TOLVA_SETTINGS_NAME/$TOLVA_SETTINGS_NAME.settings
mkdir -p "$(dirname "$settings")"
python3 "$here/make_settings.py" "$settings" "$corpus" 3 8 || fail "could not write the settings file"

source "$here/desktop_session.sh"
start_display

# Takes a screenshot of window $1 into $2 once two successive captures agree (the window has
# finished drawing).
snapshot() {
  local previous=""
  for _ in $(seq 40); do
    import -display "$DISPLAY" -window "$1" "$work/shot.png" 2>/dev/null || { sleep 0.05; continue; }
    local sum; sum=$(md5sum <"$work/shot.png")
    [ "$sum" = "$previous" ] && { cp "$work/shot.png" "$2"; echo "screenshot: $2"; return 0; }
    previous=$sum
    sleep 0.15
  done
  cp "$work/shot.png" "$2"
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

# The main window: 900 x 810, its title naming the web address (the server listens on port 80 in
# this private network).
main_window() {
  for id in $(xdotool search --name '^Tolva Studio    web:tolva\.local$' 2>/dev/null); do
    has_size "$id" 900x810 2>/dev/null && { echo "$id"; return 0; }
  done
  return 1
}
wait_for main_window || fail "no 900 x 810 window titled 'Tolva Studio    web:tolva.local': $(xdotool search --name 'Tolva' | xargs -r -n1 xwininfo -id 2>&1 | grep -E 'xwininfo:|Width|Height')"
wid=$(main_window)

xdotool windowmove "$wid" 0 0
xdotool windowsize "$wid" 1280 800
wait_for has_size "$wid" 1280x800 || fail "the window did not take 1280 x 800"
xdotool windowfocus "$wid"

# Select the second setlist (rows of 19 pixels from y = 272), then a song, then move down twice.
xdotool mousemove --window "$wid" 100 300 click 1
xdotool mousemove --window "$wid" 700 281 click 1
xdotool key Down Down
snapshot "$wid" "$artifacts/main-window-1280x800.png"

# A second start with the same settings hands its command line over and ends at once.
timeout 20 "$app" "$corpus/general/$(ls "$corpus/general" | head -n 1)" >"$work/second.log" 2>&1
second=$?
[ "$second" = 0 ] || fail "the second start ended with $second: $(cat "$work/second.log")"
[ "$(xdotool search --name '^Tolva Studio    web:tolva\.local$' | wc -l)" = 1 ] || fail "a second main window appeared"

# The search window: Ctrl+F, a query, Escape.
xdotool windowfocus "$wid"
xdotool key ctrl+f
wait_for xdotool search --name '^Search songs$' || fail "Ctrl+F opened no search window"
search=$(xdotool search --name '^Search songs$' | head -n 1)
wait_for has_size "$search" 580x640 || fail "the search window is $(size_of "$search")"
sleep 0.3 # the query field takes the focus 80 ms after the window opens
xdotool type --delay 30 "dwm"
snapshot "$search" "$artifacts/search-window.png"
xdotool key Escape
wait_for sh -c "! xdotool search --name '^Search songs\$'" || fail "Escape did not close the search window"

# The smallest window.
xdotool windowsize "$wid" 500 600
wait_for has_size "$wid" 500x600 || fail "the window did not take 500 x 600"
snapshot "$wid" "$artifacts/main-window-minimum.png"

# Quit with Ctrl+Q; the program saves and ends.
xdotool windowfocus "$wid"
xdotool key ctrl+q
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with $status"

python3 - "$settings" <<'PY' || fail "the saved settings file is not as expected"
import sys, xml.etree.ElementTree as ET
values = {v.get("name"): v for v in ET.parse(sys.argv[1]).getroot()}
assert values["setlistCount"].get("val") == "3", values["setlistCount"].get("val")
assert values["selectedSetlist"].get("val") == "1", "selected setlist " + values["selectedSetlist"].get("val")
for n in range(3):
    songs = values["setlist.%d.songsXml" % n].find("songs")
    assert songs is not None and len(songs) == 8, "setlist %d lost songs" % n
second = values["setlist.1.songsXml"].find("songs")
scanned = [s for s in second if float(s.get("length")) >= 0]
assert scanned, "no song of the selected setlist was scanned"
print("settings: 3 setlists of 8 songs, setlist 2 selected, %d songs of it scanned" % len(scanned))
PY

# After a crash the socket of the dead program is left behind: the next start takes it over and
# opens its own window instead of handing over to nobody.
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for main_window || fail "the program did not start again"
kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null
wait_for sh -c "! xdotool search --name '^Tolva Studio '" || fail "the killed program's window stayed"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for main_window || fail "after a crash the next start opened no window"
echo "PASS"
