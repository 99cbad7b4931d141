#!/usr/bin/env python3
"""Writes a set of short songs that sound from their first sample to their last, and a settings
file holding them as one setlist with Auto Next on, for the auto-next test and the gapless benchmark.

    make_set.py FOLDER PATTERN --app APP --settings FILE [--key KEY] [--seconds S] [--gapless-off]

PATTERN has one letter per song: M a MIDI file (a held organ note, its last event two seconds
before its end, as the player counts a MIDI song's length), P a song package (a sine stem exactly as
long as the song). The notes and tones alternate between two pitches. Prints each song's length in
samples at 48 kHz, one per line."""
import argparse
import math
import os
import struct
import subprocess
import wave
from xml.sax.saxutils import quoteattr

RATE = 48000
TICKS_PER_SECOND = 960  # 480 ticks per quarter note at 120 BPM


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def midi_file(path, events):
    """events: (tick, bytes) in time order; a format 0 file at 120 BPM."""
    track = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20")  # tempo 500000 us per quarter note
    last = 0
    for tick, data in events:
        track += var_len(tick - last) + bytes(data)
        last = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
        out.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def organ_song(path, seconds, key):
    last_event = int(round((seconds - 2.0) * TICKS_PER_SECOND))
    midi_file(path, [(0, b"\xc0\x10"), (0, bytes([0x90, key, 110])), (last_event, b"\xb0\x0a\x40")])
    return int(round(seconds * RATE))


def package_song(app, path, work, seconds, freq):
    stems = os.path.join(work, os.path.basename(path) + ".stems")
    os.makedirs(stems, exist_ok=True)
    frames = int(round(seconds * RATE))
    with wave.open(os.path.join(stems, "1-drums.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = bytearray()
        for i in range(frames):
            v = int(9800 * math.sin(2 * math.pi * freq * (i + 0.5) / RATE))
            data += struct.pack("<hh", v, v)
        w.writeframes(bytes(data))
    # Its MIDI file ends two seconds before the stem, as a song's MIDI file and its audio do.
    last_event = int(round((seconds - 2.0) * TICKS_PER_SECOND))
    midi_file(os.path.join(stems, "song.mid"), [(0, b"\xb0\x0a\x40"), (last_event, b"\xb0\x0a\x40")])
    subprocess.run([app, "--make-package", stems, path], check=True, stdout=subprocess.DEVNULL)
    return frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("pattern")
    parser.add_argument("--app", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--key", default="stage-key-1")
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    songs, lengths = [], []
    for i, kind in enumerate(args.pattern):
        name = "%02d %s" % (i + 1, "Organ" if kind == "M" else "Sine")
        if kind == "M":
            path = os.path.join(args.folder, name + ".mid")
            lengths.append(organ_song(path, args.seconds, 60 if i % 2 == 0 else 67))
        elif kind == "P":
            path = os.path.join(args.folder, name + ".tolva")
            lengths.append(package_song(args.app, path, args.folder, args.seconds, 440.0 if i % 2 == 0 else 660.0))
        else:
            raise SystemExit("unknown song kind: " + kind)
        songs.append('<s file=%s fileTime="0" length="-1" lyrics="-1" chords="-1" midi="-1" audio="-1"/>'
                     % quoteattr(path))

    os.makedirs(os.path.dirname(args.settings), exist_ok=True)
    values = [("setlistCount", "1"), ("selectedSetlist", "0"), ("webControlKey", args.key),
              ("continuousPlay", "1"), ("click.onAtStart", "0"), ("setlist.0.name", "Medley")]
    with open(args.settings, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n')
        for name, value in values:
            out.write('  <VALUE name=%s val=%s/>\n' % (quoteattr(name), quoteattr(value)))
        out.write('  <VALUE name="setlist.0.songsXml"><songs>%s</songs></VALUE>\n' % "".join(songs))
        out.write("</PROPERTIES>\n")
    for length in lengths:
        print(length)


if __name__ == "__main__":
    main()
