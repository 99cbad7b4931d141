#!/usr/bin/env bash
# Drags a song row onto another setlist with a real mouse (xdotool: press, move, release) on a
# private display, and checks that the saved settings file has the song moved. A screenshot of the
# drag in progress goes to ARTIFACTS/ui.
#   drag_test.sh APP ARTIFACTS CORPUS_DIR
set -u
app=$1
artifacts=$2/ui
corpus=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
source "$here/desktop_session.sh"
begin_session tolva-drag-test
[ -d "$corpus/karaoke" ] || { echo "SKIP: no corpus at $corpus"; exit 77; }

mkdir -p "$(dirname "$settings")"
python3 "$here/make_settings.py" "$settings" "$corpus/karaoke" 2 3 || fail "could not write the settings file"

# The songs of each setlist, by file name, as saved.
saved() { python3 - "$settings" <<'PY'
import os, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
values = {v.get("name"): v for v in root}
count = int(values["setlistCount"].get("val"))
for i in range(count):
    songs = values["setlist.%d.songsXml" % i].find("songs")
    print(" ".join(os.path.basename(s.get("file")) for s in songs))
PY
}
before=$(saved)
moved=$(echo "$before" | head -n 1 | cut -d' ' -f2)

start_display
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main_window() {
  for id in $(xdotool search --name '^Tolva Studio' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | awk '/Width:/{w=$2} /Height:/{h=$2} END{exit !(w >= 500 && h >= 600)}' \
      && { echo "$id"; return 0; }
  done
  return 1
}
wait_for main_window || fail "no main window"
wid=$(main_window)
xdotool windowmove "$wid" 0 0
xdotool windowsize "$wid" 1280 800
sleep 0.5 # laid out at the new size

# The second song row (rows of 19 pixels from y = 272) onto the second setlist row.
xdotool mousemove --window "$wid" 700 300 click 1
sleep 0.2
xdotool mousemove --window "$wid" 700 300 mousedown 1
for x in 680 640 560 460 360 260 200 150; do
  xdotool mousemove --window "$wid" "$x" 300
  sleep 0.05
done
sleep 0.3
# The whole screen: the dragged rows are a window of their own above the main window.
import -display "$DISPLAY" -window root -crop 1280x800+0+0 "$artifacts/drag-song-to-setlist.png" \
  && echo "screenshot: $artifacts/drag-song-to-setlist.png"
xdotool mouseup 1

moved_is_saved() {
  after=$(saved)
  first=$(echo "$after" | sed -n 1p)
  second=$(echo "$after" | sed -n 2p)
  case " $first " in *" $moved "*) return 1 ;; esac
  case " $second " in *" $moved "*) return 0 ;; esac
  return 1
}
wait_for moved_is_saved || fail "the saved file does not have $moved moved: before [$before] after [$(saved)]"
echo "moved $moved: $(saved | tr '\n' '|')"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
