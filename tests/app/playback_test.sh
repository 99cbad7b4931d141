#!/usr/bin/env bash
# Plays a setlist song through a real audio device (a private JACK server with the dummy backend)
# on a private display, as a person would: double-click, Space. Then: quitting while it plays asks
# first; a crash while it plays brings the next start back to that song, loaded and selected; the
# JACK server going away mid-song stops the song where it was, and once the server is back the
# song plays on from there; a clean quit leaves no such mark. A screenshot of the window playing
# goes to ARTIFACTS/ui.
#   playback_test.sh APP ARTIFACTS CORPUS_DIR
set -u
app=$1
artifacts=$2/ui
corpus=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
source "$here/desktop_session.sh"
begin_session tolva-playback-test
[ -d "$corpus/karaoke" ] || { echo "SKIP: no corpus at $corpus"; exit 77; }

export TOLVA_STARTUP_TRACE=1
# A fixed name: a server that ends without signing off leaves an entry in JACK's table of servers
# (eight at most) that only a later server of the same name takes back.
export JACK_DEFAULT_SERVER=tolva-playback-test
export JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$(dirname "$settings")"
key=stage-key-1
python3 "$here/make_settings.py" "$settings" "$corpus/karaoke" 1 3 --key "$key" || fail "could not write the settings file"

# A song package (two 20-second stems and a MIDI file) as the fourth song of the set.
mkdir -p "$work/stems"
python3 - "$work/stems" <<'PY' || fail "could not write the stems"
import math, struct, sys, wave
for name, freq in (("1-drums.wav", 110.0), ("2-bass.wav", 55.0)):
    with wave.open(sys.argv[1] + "/" + name, "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
        frames = bytearray()
        for i in range(48000 * 20):
            v = int(8000 * math.sin(2 * math.pi * freq * i / 48000))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))
PY
cp "$corpus/karaoke/$(ls "$corpus/karaoke" | head -n 1)" "$work/stems/song.mid"
"$app" --make-package "$work/stems" "$work/Encore.tolva" >/dev/null || fail "could not build the package"
python3 - "$settings" "$work/Encore.tolva" <<'PY' || fail "could not add the package to the set"
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
for value in tree.getroot():
    if value.get("name") == "setlist.0.songsXml":
        ET.SubElement(value.find("songs"), "s", {"file": sys.argv[2], "fileTime": "0", "length": "-1",
                      "lyrics": "-1", "chords": "-1", "midi": "-1", "audio": "-1"})
tree.write(sys.argv[1], encoding="UTF-8", xml_declaration=True)
PY

jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -P 4 >"$work/jack.log" 2>&1 &
jack_pid=$!
jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start"

start_display

# The main window: the one titled "Tolva Studio" that is at least the smallest main window.
main_window() {
  for id in $(xdotool search --name '^Tolva Studio    web:tolva\.local$' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | awk '/Width:/{w=$2} /Height:/{h=$2} END{exit !(w >= 500 && h >= 600)}' \
      && { echo "$id"; return 0; }
  done
  return 1
}
mark() { python3 - "$settings" <<'PY'
import sys, xml.etree.ElementTree as ET
values = {v.get("name"): v.get("val") for v in ET.parse(sys.argv[1]).getroot()}
print(values.get("session.playing", ""))
PY
}
mark_is() { [ "$(mark 2>/dev/null)" = "$1" ]; }

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for main_window || fail "no main window"
wid=$(main_window)
xdotool windowmove "$wid" 0 0
xdotool windowsize "$wid" 1280 800
sleep 0.5 # the new size is laid out before the rows are clicked

# Double-click the second song (rows of 19 pixels from y = 272), then Space.
xdotool mousemove --window "$wid" 700 300 click --repeat 2 --delay 80 1
xdotool key space
wait_for mark_is "0:1" || fail "playing the second song left no mark (mark: '$(mark)')"

# The web remote (port 80 in this private network) sees it and drives it.
state() { curl -s --max-time 2 "http://127.0.0.1/api/state?key=$key"; }
field() { state | python3 -c "import json,sys; print(json.load(sys.stdin).get('$1'))"; }
field_is() { [ "$(field "$1" 2>/dev/null)" = "$2" ]; }
wait_for field_is playing True || fail "the state document does not show the song playing: $(state)"
wait_for field_is next dwm__baby_come_back || fail "the state document names the wrong next song: $(state)"
command() { curl -s --max-time 2 -X POST "http://127.0.0.1/api/control?cmd=$1&key=$key"; }
command play >/dev/null # pause
wait_for field_is playing False || fail "the remote's play did not pause: $(state)"
command play >/dev/null # and on
wait_for field_is playing True || fail "the remote's play did not play on: $(state)"
curl -s --max-time 2 "http://127.0.0.1/api/family?family=2&volume=40&enabled=1&key=$key" >/dev/null
families() { curl -s --max-time 2 "http://127.0.0.1/api/families" | python3 -c "import json,sys; d=json.load(sys.stdin); print(json.dumps(d))"; }
family_volume_is() { families | python3 -c "import json,sys; d=json.load(sys.stdin); f=d['families'] if isinstance(d,dict) else d; sys.exit(0 if any(x.get('volume')==40 for x in f) else 1)"; }
wait_for family_volume_is || fail "a mixer move from the remote did not reach the window: $(families)"
# The space bar pauses and plays on.
xdotool key space
wait_for field_is playing False || fail "Space did not pause: $(state)"
xdotool key space
wait_for field_is playing True || fail "Space did not play on: $(state)"

# Jump to the package from the remote: it loads in the background and plays from its stems.
command jump:0:3 >/dev/null
song_title() { curl -s --max-time 2 "http://127.0.0.1/api/song" | python3 -c "import json,sys; print(json.load(sys.stdin).get('song'))"; }
title_is() { [ "$(song_title 2>/dev/null)" = "$1" ]; }
wait_for title_is Encore || fail "the package did not load: $(song_title)"
wait_for field_is playing True || fail "the package does not play: $(state)"
stem_families() { curl -s --max-time 2 "http://127.0.0.1/api/families" | python3 -c "import json,sys; d=json.load(sys.stdin); f=d['families'] if isinstance(d,dict) else d; print(','.join(x.get('source','') for x in f[:2]))"; }
stems_are() { [ "$(stem_families 2>/dev/null)" = "audio,audio" ]; }
wait_for stems_are || fail "drums and bass do not play from the stems: $(stem_families)"
echo "package: Encore plays from its stems"
command jump:0:1 >/dev/null # back to the karaoke song for the rest
wait_for title_is dwm__STEVENS.Wild_world_k || fail "could not go back to the second song: $(song_title)"
wait_for field_is playing True || fail "the second song does not play again: $(state)"
# The page in a real browser shows the playing song with its lyrics.
if [ -n "${TOLVA_NODE_MODULES:-}" ] && [ -x /usr/bin/chromium ]; then
  HOME="$work" timeout --kill-after=5 60 node "$here/page_lyrics.mjs" "http://127.0.0.1/?key=$key" \
    "$artifacts/page-playing.png" || fail "the page does not show the playing song's lyrics"
fi
sleep 1.5 # some music for the meters in the screenshot
import -display "$DISPLAY" -window "$wid" "$artifacts/main-window-playing.png" && echo "screenshot: $artifacts/main-window-playing.png"

# Quitting while a song plays asks first; Cancel keeps it playing.
xdotool key ctrl+q
wait_for xdotool search --name '^Quit$' || fail "Ctrl+Q while playing did not ask"
xdotool key Escape
wait_for sh -c "! xdotool search --name '^Quit\$'" || fail "Escape did not close the question"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended although the question was cancelled"

# A crash while it plays: the next start selects and loads that song.
kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null
wait_for sh -c "! xdotool search --name '^Tolva Studio '" || fail "the killed program's window stayed"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for grep -q '^restored: 0:1 ' "$work/app.log" || fail "the start after the crash did not come back to the song"
grep '^restored:' "$work/app.log"
wait_for mark_is "" || fail "the mark stayed after it was used"

# The sound server goes away mid-song: the program notices (the framework does not tell), the
# song stops where the sound stopped and the page shows it stopped.
play_on() { field_is playing True || { command play >/dev/null; sleep 0.3; field_is playing True; }; }
for _ in $(seq 40); do play_on && break; done
field_is playing True || fail "the restored song does not play: $(state)"
sleep 0.5 # some way into the song
kill "$jack_pid"; wait "$jack_pid" 2>/dev/null; jack_pid=""
wait_for field_is playing False || fail "the song still shows as playing after the device went away: $(state)"
lost_at=$(field position)
echo "device lost at $lost_at s"
python3 -c "import sys; sys.exit(0 if float('$lost_at') > 0.5 else 1)" || fail "the position was not kept: $lost_at"
wait_for grep -q "the audio device stopped" "$work/app.log" || fail "the loss was not reported"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended when the device went away"
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -P 4 >"$work/jack2.log" 2>&1 &
jack_pid=$!
jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start again"
# The window opens the device again (it tries every 3 s) and the song plays on from where it
# stopped.
field_is playing False || fail "the song started by itself"
wait_for_long() { for _ in $(seq 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
wait_for_long grep -q "the audio device is back" "$work/app.log" || fail "the device was not opened again"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while opening the device again"
field_is playing False || fail "the song started by itself when the device came back"
python3 -c "import sys; sys.exit(0 if abs(float('$(field position)') - float('$lost_at')) < 0.05 else 1)" \
  || fail "the position moved while the device was away: $(field position), lost at $lost_at"
command play >/dev/null
wait_for field_is playing True || fail "the song does not play on after the device came back: $(state)"
played_on() { python3 -c "import sys; sys.exit(0 if float('$(field position)') > float('$lost_at') + 0.3 else 1)"; }
wait_for played_on || fail "the song did not go on from $lost_at s: $(state)"
echo "device back: the song plays on from $lost_at s"
command stop >/dev/null
wait_for field_is playing False || fail "the remote's stop did not stop: $(state)"

# Nothing plays now: Ctrl+Q quits at once, cleanly.
wait_for main_window || fail "no main window after the crash"
xdotool windowfocus "$(main_window)"
xdotool key ctrl+q
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
wait "$app_pid"; status=$?; app_pid=""
[ "$status" = 0 ] || fail "the program ended with $status"
mark_is "" || fail "a clean quit left the mark"
echo "PASS"
