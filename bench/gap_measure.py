#!/usr/bin/env python3
"""Measures the gaps between songs in a recording of the program's output.

    gap_measure.py RECORDING.wav PATTERN LENGTH...

PATTERN names the songs in order (M a MIDI file, P a package), LENGTH their lengths in samples as
the player counts them. Every song sounds from its first sample to its last, so silence (every
channel below -60 dBFS) inside the set can only lie between two songs. For each change the gap is
the longest silent run from 50 ms before the end of the song to 2 s after it (the end moves on by
the gaps before it); a run of a few samples is a waveform crossing zero. Prints one line per change and a summary per kind of change."""
import array
import sys
import wave

THRESHOLD = 10 ** (-60 / 20)


def read_levels(path):
    """One flag per frame: whether any channel reaches the threshold (16-bit files)."""
    with wave.open(path, "rb") as w:
        channels, width, frames, rate = w.getnchannels(), w.getsampwidth(), w.getnframes(), w.getframerate()
        data = w.readframes(frames)
    if width != 2:
        raise SystemExit("expected 16-bit samples, found %d bytes per sample" % width)
    samples = array.array("h")
    samples.frombytes(data)
    if sys.byteorder != "little":
        samples.byteswap()
    limit = int(THRESHOLD * 32768.0 + 0.5)
    loud = bytearray(len(samples) // channels)
    for c in range(channels):
        for i, v in enumerate(samples[c::channels]):
            if v >= limit or v <= -limit:
                loud[i] = 1
    return loud, rate


def longest_silence(loud, start, end):
    """The longest run of silent samples in [start, end): (length, first sample)."""
    best, best_at, run, run_at = 0, start, 0, start
    for i in range(max(start, 0), min(end, len(loud))):
        if loud[i]:
            run = 0
        else:
            if run == 0:
                run_at = i
            run += 1
            if run > best:
                best, best_at = run, run_at
    return best, best_at


def main():
    path, pattern = sys.argv[1], sys.argv[2]
    lengths = [int(v) for v in sys.argv[3:]]
    if len(lengths) != len(pattern):
        raise SystemExit("one length per song")
    loud, rate = read_levels(path)
    try:
        first = loud.index(1)
    except ValueError:
        raise SystemExit("the recording is silent")
    last = len(loud) - 1 - loud[::-1].index(1)
    end = first
    gaps = {}
    for i in range(len(pattern) - 1):
        end += lengths[i]
        gap, at = longest_silence(loud, end - int(0.05 * rate), min(end + int(2.0 * rate), last))
        if gap >= 10:
            end = max(end, at + gap)  # the next song starts where the silence ends
        kind = pattern[i] + pattern[i + 1]
        gaps.setdefault(kind, []).append(gap * 1000.0 / rate)
        print("change %2d %s: gap %.2f ms" % (i + 1, kind.replace("M", "MIDI>").replace("P", "package>")[:-1],
                                              gap * 1000.0 / rate))
    expected = sum(lengths) + sum(sum(v) for v in gaps.values()) * rate / 1000.0
    print("set: %.3f s recorded from the first sound to the last, %.3f s of songs and gaps"
          % ((last - first + 1) / rate, expected / rate))
    names = {"MM": "MIDI to MIDI", "PP": "package to package", "MP": "MIDI to package", "PM": "package to MIDI"}
    for kind, values in gaps.items():
        print("%s: max %.2f ms, mean %.2f ms over %d changes" % (names[kind], max(values), sum(values) / len(values),
                                                                 len(values)))
    every = [v for values in gaps.values() for v in values]
    print("all: max %.2f ms over %d changes" % (max(every), len(every)))


if __name__ == "__main__":
    main()
