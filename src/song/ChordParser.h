#pragma once

#include "song/Smf.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ChordSource : int
{
    YamahaXF = 0,
    Midisoft = 1,
    Marker = 2,
    Text = 3,
    Lyric = 4,
    ChordTrack = 5,
};

struct ChordEvent
{
    double seconds = 0.0;
    double endSeconds = 0.0;
    int32_t tick = 0;
    int32_t track = 0;
    ChordSource source = ChordSource::Marker;
    std::string label;   // normalised
    std::string rawText; // the event's text as found; "Yamaha XF" or "Midisoft" for those sources
};

struct ChordData
{
    std::vector<ChordEvent> chords; // in time order
};

// Finds chord symbols in a MIDI file and owns the chord label grammar: recognition,
// normalisation and transposition for display.
class ChordParser
{
public:
    // `songLengthSeconds` closes the last chord.
    ChordData parse(smf::MidiFile& file, double songLengthSeconds) const;

    static std::string transposeLabel(const std::string& label, int semitones);
    static std::string normalizeLabel(const std::string& label) { return transposeLabel(label, 0); }
    static bool looksLikeChord(const std::string& text);
    static bool extractTextChord(const std::string& text, bool allowBare, std::string& out);
    static bool decodeYamahaXFChord(const smf::MidiEvent& event, std::string& out);
    static std::string decodeMetaPayload(const smf::MidiEvent& event);

    static std::string trim(std::string text);
    static std::string lower(std::string text);
    static int noteToPitchClass(char letter, const std::string& accidentals);
    static std::string pitchClassName(int pitchClass, bool sharps);
    static std::string sourceName(ChordSource source);
};

bool decodeXFRoot(uint8_t byte, std::string& out);
