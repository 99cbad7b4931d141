#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One timed MIDI message of a file track. `bytes` holds the complete message: channel
// messages with their status byte; meta events as FF, type, the file's length quantity and
// data; system-exclusive messages as F0 (or F7) and their data without the length.
struct RawMidiEvent
{
    int64_t tick = 0;
    double seconds = 0.0;
    int64_t sample = 0;
    int32_t track = 0;
    std::vector<uint8_t> bytes;
};

struct TempoPoint
{
    int64_t tick = 0;
    double seconds = 0.0;
    double bpm = 120.0;
};

struct TimeSignaturePoint
{
    int64_t tick = 0;
    double seconds = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
};

struct SongSection
{
    int64_t tick = 0;
    double seconds = 0.0;
    std::string name;
};

struct LyricEvent
{
    int64_t tick = 0;
    double seconds = 0.0;
    int64_t sample = 0;
    int32_t track = 0;
    int32_t line = 0;
    bool startsNewWord = false;
    bool startsNewLine = false;
    bool endsWord = false;
    bool endsLine = false;
    std::string text;
};

struct SongChordEvent
{
    int64_t tick = 0;
    double seconds = 0.0;
    double endSeconds = 0.0;
    int64_t sample = 0;
    int32_t track = 0;
    std::string label;
};

// The complete, time-resolved content of one MIDI file. Built once by the reader (and, for
// packages, amended with the package's lyrics and chords), then shared read-only.
struct Song
{
    std::string path;
    int32_t ticksPerQuarterNote = 480;
    double sampleRate = 48000.0;
    bool hasTiming = true;
    std::vector<TempoPoint> tempoPoints;
    std::vector<TimeSignaturePoint> timeSignatures;
    std::vector<RawMidiEvent> events;
    std::vector<LyricEvent> lyrics;
    std::vector<SongChordEvent> chords;
    std::vector<SongSection> sections;

    Song() = default;
    Song(const Song&) = default;
    Song(Song&&) = default;
    Song& operator=(Song&&) = default;
    Song& operator=(const Song&) = default;
    ~Song() = default;
};
