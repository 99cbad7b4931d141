#!/usr/bin/env python3
"""Writes a settings file (the framework's properties XML) holding a library of setlists built from
the MIDI files of a folder, for the window tests and the start-up benchmark.

    make_settings.py OUTPUT CORPUS_DIR SETLISTS SONGS_PER_SETLIST [--copies DIR]

With --copies every song gets its own copy of a corpus file in DIR (so that each is scanned)."""
import argparse
import os
import shutil
from xml.sax.saxutils import quoteattr


def corpus_files(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.lower().endswith((".mid", ".midi", ".kar")) and "malformed" not in root:
                found.append(os.path.join(root, name))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("corpus")
    parser.add_argument("setlists", type=int)
    parser.add_argument("songs", type=int)
    parser.add_argument("--copies")
    parser.add_argument("--key", help="the web remote's control key")
    parser.add_argument("--auto-next", action="store_true")
    args = parser.parse_args()

    files = corpus_files(args.corpus)
    if not files:
        raise SystemExit("no MIDI files in " + args.corpus)
    if args.copies:
        os.makedirs(args.copies, exist_ok=True)

    values = [("setlistCount", str(args.setlists)), ("selectedSetlist", "0")]
    if args.key:
        values.append(("webControlKey", args.key))
    if args.auto_next:
        values.append(("continuousPlay", "1"))
    n = 0
    for s in range(args.setlists):
        songs = []
        for i in range(args.songs):
            source = files[n % len(files)]
            n += 1
            path = source
            if args.copies:
                base, ext = os.path.splitext(os.path.basename(source))
                path = os.path.join(args.copies, "%s %d%s" % (base, n, ext))
                shutil.copyfile(source, path)
            songs.append('<s file=%s fileTime="0" length="-1" lyrics="-1" chords="-1" midi="-1" audio="-1"/>'
                         % quoteattr(path))
        values.append(("setlist.%d.name" % s, "Set %d" % (s + 1)))
        values.append(("setlist.%d.songsXml" % s, None, "<songs>" + "".join(songs) + "</songs>"))

    with open(args.output, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n')
        for value in values:
            if len(value) == 3:
                out.write('  <VALUE name=%s>%s</VALUE>\n' % (quoteattr(value[0]), value[2]))
            else:
                out.write('  <VALUE name=%s val=%s/>\n' % (quoteattr(value[0]), quoteattr(value[1])))
        out.write("</PROPERTIES>\n")


if __name__ == "__main__":
    main()
