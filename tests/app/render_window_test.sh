#!/usr/bin/env bash
# Renders two corpus songs from the render window as a person would, on a private display: the
# settings window's Tools page, "Render MIDI files...", "Choose MIDI files..." (two files picked in the
# file chooser, the second with Ctrl), "Start rendering"; then checks both packages with
# --inspect. Screenshots of the window ready, running and finished go to ARTIFACTS/ui.
#   render_window_test.sh APP ARTIFACTS CORPUS_DIR
set -u
app=$1
artifacts=$2/ui
corpus=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
source "$here/desktop_session.sh"
begin_session tolva-render-window-test
songs=(nfro__Avgvst_NighttideWaltz nfro__Yubatake_Town)
for song in "${songs[@]}"; do
  [ -f "$corpus/general/$song.mid" ] || { echo "SKIP: no $song.mid in $corpus/general"; exit 77; }
done

# The songs alone in a folder that is also the output folder, so the chooser opens on them; the
# SoundFont source and that folder are the saved render choices.
folder=$work/songs
mkdir -p "$folder"
for song in "${songs[@]}"; do cp "$corpus/general/$song.mid" "$folder/"; done
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="render.internal" val="1"/>
  <VALUE name="render.folder" val="$folder"/>
</PROPERTIES>
XML

start_display
"$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for main_window_at_first_size || fail "no main window"
wid=$(main_window_at_first_size)
xdotool windowmove --sync "$wid" 0 0

# Settings (at 591, 225 in the window of 900 x 810), its Tools tab (the fifth of the tab bar at the
# top) and "Render MIDI files..." (0.3 of the page's width in, 180 down the page).
xdotool mousemove --window "$wid" 591 225 click 1
wait_for window_named '^Settings$' || fail "the settings window did not open"
settings=$(window_named '^Settings$')
xdotool windowmove --sync "$settings" 900 0
xdotool mousemove --window "$settings" 553 27 click 1
sleep 0.3
shot "$settings" settings-tools-e2e
xdotool mousemove --window "$settings" 374 241 click 1
wait_for window_named '^Render MIDI files$' || fail "the render window did not open"
render=$(window_named '^Render MIDI files$')
xdotool windowmove --sync "$render" 100 100

# "Choose MIDI files..." (170, 136, 190 x 30 with the SoundFont source).
xdotool mousemove --window "$render" 265 151 click 1
wait_for window_named '^Choose the MIDI files to render$' || fail "no file chooser"
chooser=$(window_named '^Choose the MIDI files to render$')
xdotool windowmove --sync "$chooser" 800 100
sleep 0.5 # the folder is listed
# The two files (rows of 22 pixels from y = 94), the second with Ctrl, then "Open".
xdotool mousemove --window "$chooser" 150 94 click 1
xdotool keydown ctrl
xdotool mousemove --window "$chooser" 150 116 click 1
xdotool keyup ctrl
xdotool mousemove --window "$chooser" 527 476 click 1
chooser_closed() { ! window_named '^Choose the MIDI files to render$'; }
wait_for chooser_closed || fail "the file chooser stayed open"
sleep 0.3
shot "$render" render-window-e2e-ready

# "Start rendering" (W - 194, H - 60, 170 x 36).
xdotool mousemove --window "$render" 551 548 click 1
sleep 1
shot "$render" render-window-e2e-running

packages_made() {
  for song in "${songs[@]}"; do [ -f "$folder/$song.tolva" ] || return 1; done
  [ -z "$(find "$folder" -name '*.part')" ]
}
for _ in $(seq 600); do packages_made && break; sleep 0.2; done
packages_made || fail "the packages were not made: $(ls "$folder")"
sleep 1 # the window's next tick shows the end
shot "$render" render-window-e2e-finished
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

# What the program reads from each package: the song as the MIDI file has it, and its stems.
for song in "${songs[@]}"; do
  "$app" --inspect "$folder/$song.mid" >"$work/midi.json" || fail "--inspect $song.mid"
  "$app" --inspect "$folder/$song.tolva" >"$work/package.json" || fail "--inspect $song.tolva"
  python3 - "$work/midi.json" "$work/package.json" "$song" <<'PY' || fail "$song.tolva is not what was rendered"
import json, sys
midi = json.load(open(sys.argv[1]))
package = json.load(open(sys.argv[2]))
song = sys.argv[3]
assert package["song"]["song"] == song, package["song"]["song"]
assert abs(package["song"]["duration"] - midi["duration"]) < 0.01, (package["song"]["duration"], midi["duration"])
assert package["hasTiming"], "no timing"
families = [stem["family"] for stem in package["stems"]]
assert len(families) >= 2 and all(1 <= f <= 8 for f in families), families
print(song + ":", len(families), "stems, families", families)
PY
done
echo "PASS"
