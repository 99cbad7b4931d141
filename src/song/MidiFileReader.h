#pragma once

#include "song/Smf.h"
#include "song/Song.h"

#include <string>

// Turns one Standard MIDI File into a complete Song: events with times and sample positions,
// tempo map, time signatures, lyrics, chords and sections.
class MidiFileReader
{
public:
    virtual ~MidiFileReader() = default;

    // Throws std::runtime_error("Cannot read MIDI file: " + path) when the file cannot be read,
    // and std::invalid_argument("ticksPerQuarterNote must be positive") for a zero resolution.
    virtual Song read(const std::string& path, double sampleRate) const;
};

// The largest event time in seconds over all tracks (0.0 for a file without events).
// Relies on the file's time analysis having been run.
double getSongLengthSeconds(smf::MidiFile& file);
