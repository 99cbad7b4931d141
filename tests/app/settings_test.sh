#!/usr/bin/env bash
# The settings window used as a person would, on a private display with xdotool: type a new web
# control key and choose another click output, back up the library from the Tools page, add a
# setlist, restore the backup, then restart the program and find the key (the web page obeys it)
# and the click output kept, the library as it was and the copy made before the restore.
# Screenshots go to ARTIFACTS/ui.
#   settings_test.sh APP ARTIFACTS
set -u
app=$1
artifacts=$2/ui
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
source "$here/desktop_session.sh"
begin_session tolva-settings-test

export TOLVA_WEB_PORT=8765
unset TOLVA_DEV
mkdir -p "$HOME/Desktop"
folder=$(dirname "$settings")
value() { grep -o "name=\"$1\" val=\"[^\"]*\"" "$settings" 2>/dev/null | sed 's/.*val="\(.*\)"/\1/'; }

start_display
start_app() {
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for main_window_at_first_size || fail "no main window"
  wid=$(main_window_at_first_size)
  xdotool windowmove --sync "$wid" 0 0
}
open_settings() {
  xdotool mousemove --window "$wid" 591 225 click 1 # "Settings"
  wait_for window_named '^Settings$' || fail "the settings window did not open"
  settings_window=$(window_named '^Settings$')
  xdotool windowmove --sync "$settings_window" 900 0
}
# A click in the settings window at a point of a page (the pages start 10 in and 46 down).
on_page() { xdotool mousemove --window "$settings_window" $((10 + $1)) $((46 + $2)) click 1; }
tab() { xdotool mousemove --window "$settings_window" $((10 + 60 + 121 * $1)) 27 click 1; sleep 0.3; }
# Page columns: labels left of 0.3 of the page width (680), controls from 204 on.
col=204

start_app
wait_for test -f "$settings" || fail "no settings file"
open_settings

# 1. General: the web control key, typed.
on_page $((col + 100)) 31
xdotool key ctrl+a
xdotool type --delay 20 "band-key"
key_saved() { [ "$(value webControlKey)" = "band-key" ]; }
wait_for key_saved || fail "the typed key was not saved: '$(value webControlKey)'"
shot "$settings_window" settings-e2e-general

# 2. Audio: the click output, from "Auto" to the next item, "In the main mix".
tab 2
on_page $((col + 100)) 312
sleep 0.3
xdotool key Down Return
click_saved() { [ "$(value click.route)" = "1" ]; }
wait_for click_saved || fail "the click output was not saved: '$(value click.route)'"
shot "$settings_window" settings-e2e-audio

# 3. Tools: back up (the chooser offers tolva.backup on the desktop; "Save").
tab 4
on_page $((col + 95)) 327
wait_for window_named '^Save the backup of all setlists$' || fail "no backup chooser"
chooser=$(window_named '^Save the backup of all setlists$')
xdotool windowmove --sync "$chooser" 100 100
sleep 0.5
xdotool mousemove --window "$chooser" 545 476 click 1
wait_for test -s "$HOME/Desktop/tolva.backup" || fail "no backup written"

# 4. A new setlist ("+" of the setlist list), saved at once.
xdotool mousemove --window "$wid" 284 260 click 1
two_setlists() { [ "$(value setlistCount)" = "2" ]; }
wait_for two_setlists || fail "the new setlist was not saved: $(value setlistCount)"

# 5. Restore: the backup from the desktop, "Open", then "Replace".
on_page $((col + 200 + 95)) 327
wait_for window_named '^Choose a Tolva backup$' || fail "no restore chooser"
chooser=$(window_named '^Choose a Tolva backup$')
xdotool windowmove --sync "$chooser" 100 100
sleep 0.5
xdotool mousemove --window "$chooser" 150 94 click 1
xdotool mousemove --window "$chooser" 527 476 click 1
wait_for window_named '^Replace everything\?$' || fail "no confirmation"
dialog=$(window_named '^Replace everything\?$')
size=$(size_of "$dialog")
shot "$dialog" settings-e2e-replace
xdotool mousemove --window "$dialog" $((${size%x*} - 75)) $((${size#*x} - 37)) click 1
one_setlist() { [ "$(value setlistCount)" = "1" ]; }
wait_for one_setlist || fail "the library was not restored: $(value setlistCount)"
ls "$folder"/"$TOLVA_SETTINGS_NAME before restore "*.backup >/dev/null 2>&1 || fail "no copy of the library before the restore"
grep -q 'name="Setlist 2"' "$(ls "$folder"/*before\ restore*.backup | head -n 1)" \
  || fail "the copy before the restore does not hold the library it replaced"

# 6. Restart: the key and the click output are kept, and the web page obeys the key.
kill "$app_pid"
wait "$app_pid" 2>/dev/null
start_app
state() { python3 -c "import json,sys,urllib.request; print(json.load(urllib.request.urlopen(sys.argv[1], timeout=2))['control'])" "$1"; }
web_up() { state "http://127.0.0.1:$TOLVA_WEB_PORT/api/state" >/dev/null; }
wait_for web_up || fail "the web page does not answer"
[ "$(state "http://127.0.0.1:$TOLVA_WEB_PORT/api/state?key=band-key")" = "True" ] || fail "the kept key does not control"
[ "$(state "http://127.0.0.1:$TOLVA_WEB_PORT/api/state?key=wrong")" = "False" ] || fail "another key controls"
[ "$(value click.route)" = "1" ] || fail "the click output was not kept"
[ "$(value setlistCount)" = "1" ] || fail "the restored library was not kept"
open_settings
sleep 0.3
shot "$settings_window" settings-e2e-after-restart
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
