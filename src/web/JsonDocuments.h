#pragma once

#include "song/Song.h"
#include "web/JsonWriter.h"

#include <cstdint>
#include <string>

// The song document and the rules it is made by. Written with the one JSON writer
// (web/JsonWriter.h), which this header brings along.

// The title shown for a song: `songTitle` when not empty, else the file name of `path`
// without its extension.
std::string songDisplayTitle(const std::string& songTitle, const std::string& path);

// The largest of 0, the last event's time, the last lyric's time and the last chord's end.
double songDocumentDuration(const Song& song);

// The song document: everything about the current song that does not change while it plays.
// `song` may be null (no song loaded). Chord labels are transposed by `transpose` semitones.
void writeSongDocument(JsonWriter& json, const Song* song, const std::string& songTitle, int32_t transpose,
                       uint64_t rev, uint64_t songRev);
std::string createSongDocument(const Song* song, const std::string& songTitle, int32_t transpose, uint64_t rev,
                               uint64_t songRev);
