#!/usr/bin/env python3
"""Runs `tolva-studio --inspect` on every corpus file. Readable files must give a valid song
document with its members in order; unreadable ones exit 1 with the reader's message."""
import json
import pathlib
import subprocess
import sys

app, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
if not corpus.is_dir():
    print(f"corpus not available at {corpus}: skipped")
    sys.exit(77)

expected_keys = ["rev", "songRev", "song", "duration", "ppq", "tempo", "sigs", "sections", "lyrics", "chords"]
failures = []
files = sorted(p for p in corpus.rglob("*") if p.is_file() and p.name != "MANIFEST.tsv")

for path in files:
    malformed = path.parent.name == "malformed"
    run = subprocess.run([app, "--inspect", str(path)], capture_output=True, timeout=30)
    if run.returncode == 0:
        try:
            pairs = json.loads(run.stdout.decode("utf-8"), object_pairs_hook=lambda p: p)
            keys = [k for k, _ in pairs]
            values = dict(pairs)
            assert keys == expected_keys, keys
            assert values["rev"] == 1 and values["songRev"] == 1
            assert values["tempo"] and values["sigs"]
            assert run.stdout.endswith(b"}\n") and run.stdout.count(b"\n") == 1
        except Exception as error:  # noqa: BLE001 - report every kind of failure
            failures.append(f"{path}: invalid song document: {error!r}")
    else:
        message = run.stderr.decode("utf-8", "replace").rstrip("\n")
        allowed = {f"Cannot read MIDI file: {path}", "ticksPerQuarterNote must be positive"}
        if not malformed:
            failures.append(f"{path}: did not read: {message}")
        elif run.returncode != 1 or message not in allowed:
            failures.append(f"{path}: exit {run.returncode}, message {message!r}")

print(f"checked {len(files)} files, {len(failures)} failures")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures or not files else 0)
