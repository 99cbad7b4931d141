#pragma once

// A tiny Standard MIDI File writer for building test fixtures in the tests themselves.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport
{

// Appends a variable-length quantity.
void appendVariableLength(std::vector<uint8_t>& out, uint32_t value);

class TrackBuilder
{
public:
    // Events are added in time order with absolute ticks.
    TrackBuilder& raw(int64_t tick, std::vector<uint8_t> bytesAfterDelta);
    TrackBuilder& meta(int64_t tick, uint8_t type, const std::string& data);
    TrackBuilder& tempo(int64_t tick, double bpm);
    TrackBuilder& tempoMicroseconds(int64_t tick, uint32_t microsecondsPerQuarter);
    TrackBuilder& timeSignature(int64_t tick, int numerator, int denominatorExponent);
    TrackBuilder& text(int64_t tick, const std::string& t) { return meta(tick, 0x01, t); }
    TrackBuilder& trackName(int64_t tick, const std::string& t) { return meta(tick, 0x03, t); }
    TrackBuilder& lyric(int64_t tick, const std::string& t) { return meta(tick, 0x05, t); }
    TrackBuilder& marker(int64_t tick, const std::string& t) { return meta(tick, 0x06, t); }
    TrackBuilder& noteOn(int64_t tick, int channel, int note, int velocity);
    TrackBuilder& noteOff(int64_t tick, int channel, int note);
    TrackBuilder& programChange(int64_t tick, int channel, int program);
    TrackBuilder& sysex(int64_t tick, const std::vector<uint8_t>& dataAfterF0);

    // By default the track ends with End of Track at its last event (or at endOfTrackAt).
    TrackBuilder& withoutEndOfTrack();
    TrackBuilder& endOfTrackAt(int64_t tick);

    std::vector<uint8_t> chunkData() const;

private:
    struct Item
    {
        int64_t tick;
        std::vector<uint8_t> bytes;
    };
    std::vector<Item> items;
    bool endOfTrack = true;
    int64_t endTick = -1;
};

class MidiWriter
{
public:
    explicit MidiWriter(int ticksPerQuarterNote = 480, int format = 1);

    TrackBuilder& addTrack();
    MidiWriter& setDivisionWord(uint16_t division);

    std::vector<uint8_t> bytes() const;

private:
    int division;
    int format;
    std::deque<TrackBuilder> tracks; // references from addTrack stay valid
};

// A file in the temporary folder that is removed again when the object goes.
class TempFile
{
public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& extension = ".mid");
    explicit TempFile(const std::string& text, const std::string& extension);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return filePath; }

private:
    std::string filePath;
};

// The shared test corpus, or an empty path when it is not there.
std::filesystem::path corpusDirectory();

} // namespace testsupport
