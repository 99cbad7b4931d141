#pragma once

#include "song/Smf.h"

#include <cstdint>
#include <string>
#include <vector>

struct LyricSegment
{
    double seconds = 0.0;
    int32_t tick = 0;
    int32_t track = 0;
    int32_t line = 0;
    bool startsNewWord = false;
    bool startsNewLine = false;
    bool endsWord = false;
    bool endsLine = false;
    std::string text; // as found in the file; the encoding is decided by the reader
};

struct LyricLine
{
    int32_t index = 0;
    double seconds = 0.0;
    std::string text;
    std::vector<LyricSegment> segments;
};

struct LyricsData
{
    std::vector<LyricSegment> segments;
    std::vector<LyricLine> lines;
};

struct KaraokePiece
{
    bool lineBreakOnly = false;
    bool startsNewWord = false;
    bool startsNewLine = false;
    bool endsWord = false;
    bool endsLine = false;
    std::string text;
};

// Finds the sung text of a MIDI file (lyric events, karaoke text events or system-exclusive
// lyrics) and cuts it into timed pieces grouped into display lines.
class LyricsParser
{
public:
    LyricsData parse(smf::MidiFile& file) const;

    static bool isLyricMetaType(uint8_t type) { return type == 5; }
    static bool isTextMetaType(uint8_t type) { return type == 1; }

    static std::string decodeMetaText(const smf::MidiEvent& event);
    static std::string sanitizeRawText(std::string text);
    static bool isMetadataText(const std::string& text);
    static KaraokePiece parseKaraokeText(std::string text);
    static bool isStandaloneLineBreak(const std::string& text);
    static void appendSegmentToLine(LyricLine& line, const LyricSegment& segment);
};

// Finds the vendor signature 00 20 24 00 at position 1 or later of a system-exclusive message;
// returns its position or -1. Shared by the lyrics and chord parsers.
int findSysexTextSignature(const smf::MidiMessage& message);

// The data of a meta event after its length quantity (at most four bytes), never past the end
// of the message; empty when the quantity is malformed or the message is not a meta event.
std::string metaEventPayload(const smf::MidiMessage& message);
