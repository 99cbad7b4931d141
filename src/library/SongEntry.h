#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// One song of a setlist: a file on disk, the user's per-song settings and a cache of facts about
// the file (so the lists can show them without opening it). A plain, copyable value.
struct SongEntry
{
    juce::File file;
    juce::String name;     // empty: the name is derived from the file name
    int32_t transpose = 0; // semitones, -12..12
    int32_t volume = 0;    // dB, -24..12
    double length = -1.0;  // seconds; -1 unknown
    int32_t lyrics = -1;   // 1 has lyrics, 0 none, -1 unknown
    int32_t chords = -1;   // likewise
    int32_t midi = -1;     // 1 has at least one sounding note
    int32_t audio = -1;    // 1 is a package with at least one stem
    int64_t fileTime = 0;  // modification time (ms since 1970) the cached facts belong to; 0 never
    bool missing = false;  // the file does not exist (never stored)
    uint64_t uid = 0;      // this entry while the program runs, for undo (never stored; 0 none yet)

    // `name` when set, else the file name with or without its extension.
    juce::String shownName(bool withExtension) const;
};

struct SetlistData
{
    juce::String name;
    std::vector<SongEntry> songs;
};
