#pragma once

#include "song/Song.h"

#include <cstdint>
#include <string>

// The one JSON writer of the program: the web server's documents and the command line's
// --inspect output come from here. Members appear in a fixed order, without white space;
// real numbers are written in the printf form %f.

// Escapes a UTF-8 string for use inside JSON quotes, byte by byte.
std::string escapeJson(const std::string& text);

void appendJsonString(std::string& out, const std::string& text); // quoted and escaped
void appendJsonReal(std::string& out, double value);              // %f
void appendJsonInteger(std::string& out, int64_t value);
void appendJsonBool(std::string& out, bool value);

// The title shown for a song: `songTitle` when not empty, else the file name of `path`
// without its extension.
std::string songDisplayTitle(const std::string& songTitle, const std::string& path);

// The largest of 0, the last event's time, the last lyric's time and the last chord's end.
double songDocumentDuration(const Song& song);

// The song document: everything about the current song that does not change while it plays.
// `song` may be null (no song loaded). Chord labels are transposed by `transpose` semitones.
std::string createSongDocument(const Song* song, const std::string& songTitle, int32_t transpose, uint64_t rev,
                               uint64_t songRev);
