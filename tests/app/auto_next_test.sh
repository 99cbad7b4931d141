#!/usr/bin/env bash
# Plays a set of three short songs (two MIDI files and a song package) with Auto Next through a real
# audio device (a private JACK server with the dummy backend), on a private display, started from
# the web remote. The state document must show the songs in order with the position advancing, the
# time left in the set falling and the right next song; the program must go on to each song by
# itself at the end of the one before, without waiting for its timer.
#   auto_next_test.sh APP
set -u
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop_session.sh"
begin_session tolva-auto-next-test

export TOLVA_STARTUP_TRACE=1
# A fixed name: a server that ends without signing off leaves an entry in JACK's table of servers
# (eight at most) that only a later server of the same name takes back.
export JACK_DEFAULT_SERVER=tolva-auto-next-test
export JACK_NO_AUDIO_RESERVATION=1
key=stage-key-1
python3 "$here/make_set.py" "$work/songs" MMP --app "$app" --settings "$settings" --key "$key" --seconds 4 \
  >/dev/null || fail "could not write the set"

jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -P 4 >"$work/jack.log" 2>&1 &
jack_pid=$!
jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start"

start_display

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
state() { curl -s --max-time 2 "http://127.0.0.1/api/state?key=$key"; }
wait_for sh -c "curl -s --max-time 1 http://127.0.0.1/api/state >/dev/null" || fail "the web server did not start"
# The device is open once the program has its JACK ports.
wait_for sh -c "jack_lsp | grep -q '^JUCEJack:out_1'" || fail "the program did not open the JACK device"

# follow CHANGE EXPECTED...: starts the set from the remote, optionally sends CHANGE (a remote
# command) one second into the first song, and follows the set in the state document (and the song
# document for the title) until it ends.
follow() {
  curl -s --max-time 2 -X POST "http://127.0.0.1/api/control?cmd=jump:0:0&key=$key" >/dev/null
  python3 - "$key" "$@" >"$work/follow.log" 2>&1 <<'PY' || { cat "$work/follow.log"; fail "the set did not play as it should"; }
import json, sys, time, urllib.request
key, change, expected = sys.argv[1], sys.argv[2], sys.argv[3:]
def get(path):
    with urllib.request.urlopen("http://127.0.0.1" + path, timeout=2) as r:
        return json.load(r)
titles, samples, started, sent = [], [], False, change == "-"
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    state = get("/api/state?key=" + key)
    song = get("/api/song").get("song")
    if state.get("playing"):
        started = True
        if not titles or titles[-1] != song:
            titles.append(song)
        samples.append((song, state.get("position"), state.get("remaining"), state.get("next")))
        if not sent and state.get("position") > 1.0:
            req = urllib.request.Request("http://127.0.0.1/api/control?cmd=%s&key=%s" % (change, key), method="POST")
            urllib.request.urlopen(req, timeout=2).read()
            sent = True
            samples.clear()  # the next song and the time left change with it
    elif started:
        break
    time.sleep(0.1)
print("titles:", titles)
assert titles == expected, "songs played: %s" % titles
nexts = {a: b for a, b in zip(expected, expected[1:] + [""])}
for song, position, remaining, following in samples:
    assert following == nexts[song], "next for %s: %r" % (song, following)
for title in expected:
    positions = [p for s, p, _, _ in samples if s == title]
    assert len(positions) >= 5 and positions[-1] > positions[0] + 1.5, "%s: positions %s" % (title, positions)
    assert positions == sorted(positions), "%s: positions go back: %s" % (title, positions)
left = [r for _, _, r, _ in samples]
assert left[0] > 4.0 * (len(expected) - 1), "time left at the start: %s" % left
assert all(b <= a + 0.05 for a, b in zip(left, left[1:])), "time left rises: %s" % left
assert left[-1] < 1.0, "time left at the end: %s" % left[-1]
print("time left: %.1f s at the start, %.1f s at the end, falling" % (left[0], left[-1]))
PY
  cat "$work/follow.log"
}

follow - "01 Organ" "02 Organ" "03 Sine"

# Each change came from the engine itself at the end of the song before.
changes=$(grep -c '^went on to: ' "$work/app.log")
[ "$changes" = 2 ] || fail "expected two changes made by the engine, found $changes"
grep '^went on to: ' "$work/app.log"

# A jump queued from the remote while the first song plays replaces the song readied after it.
follow jumpnext:0:2 "01 Organ" "03 Sine"
changes=$(grep -c '^went on to: .*03 Sine' "$work/app.log")
[ "$changes" = 2 ] || fail "the engine did not go on to the queued song by itself"
echo "PASS"
