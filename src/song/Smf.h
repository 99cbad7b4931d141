#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A small, strict Standard MIDI File reader. It delivers each track as a list of events with
// their complete message bytes; everything it reads is bounds-checked against the file, and a
// truncated or inconsistent file makes `read` fail instead of producing partial data.
namespace smf
{

// The bytes of one message: channel messages with their status byte (running status expanded),
// meta events as FF, type, the file's length quantity and the data, system-exclusive messages as
// F0 (or F7) followed by their data without the length. Short messages are stored inline.
class MidiMessage
{
public:
    MidiMessage() = default;
    MidiMessage(const MidiMessage& other);
    MidiMessage(MidiMessage&& other) noexcept;
    MidiMessage& operator=(const MidiMessage& other);
    MidiMessage& operator=(MidiMessage&& other) noexcept;
    ~MidiMessage();

    void assign(const uint8_t* bytes, size_t count);
    // A leading byte followed by `count` bytes (used for system-exclusive messages).
    void assign(uint8_t first, const uint8_t* bytes, size_t count);

    size_t size() const { return count; }
    size_t getSize() const { return count; }
    bool empty() const { return count == 0; }
    const uint8_t* data() const { return heap != nullptr ? heap : local; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + count; }
    uint8_t operator[](size_t index) const { return data()[index]; }

    bool isMeta() const { return count >= 2 && data()[0] == 0xFF; }
    int getMetaType() const { return isMeta() ? data()[1] : -1; }

    // True only for FF 51 with exactly three data bytes.
    bool isTempo() const
    {
        const auto* d = data();
        return count == 6 && d[0] == 0xFF && d[1] == 0x51 && d[2] == 0x03;
    }
    // 60 000 000 divided by the microseconds per quarter note; 0 for a tempo value of 0,
    // which is not a valid tempo and is dropped by the tempo maps.
    double getTempoBPM() const;

private:
    static constexpr size_t localCapacity = 12;

    uint8_t* heap = nullptr;
    uint32_t count = 0;
    uint8_t local[localCapacity] = {};

    uint8_t* prepare(size_t size);
    void release();
};

class MidiEvent : public MidiMessage
{
public:
    int tick = 0;         // delta ticks after reading, absolute after absoluteTicks()
    int seq = 0;          // number of the event in reading order, over the whole file
    double seconds = 0.0; // set by doTimeAnalysis()
};

class MidiEventList
{
public:
    int getSize() const { return static_cast<int>(events.size()); }
    int size() const { return static_cast<int>(events.size()); }
    MidiEvent& operator[](int index) { return events[static_cast<size_t>(index)]; }
    const MidiEvent& operator[](int index) const { return events[static_cast<size_t>(index)]; }

    auto begin() { return events.begin(); }
    auto end() { return events.end(); }
    auto begin() const { return events.begin(); }
    auto end() const { return events.end(); }

    std::vector<MidiEvent> events;
};

class MidiFile
{
public:
    // Files larger than this are refused: no performable MIDI file comes near it, and the events
    // of a file take many times its size in memory.
    static constexpr size_t maximumFileSize = 16u * 1024u * 1024u;

    MidiFile() = default;

    // Reads a Standard MIDI File (or one wrapped in a RIFF RMID container). Returns false when
    // the file cannot be opened or is not a valid Standard MIDI File; the object is then empty.
    bool read(const std::string& path);
    bool readFromMemory(const uint8_t* bytes, size_t size);

    void absoluteTicks();
    void makeAbsoluteTicks() { absoluteTicks(); }

    // Sorts every track by tick; events at the same tick keep their reading order.
    void sortTracksByTick();

    // Gives every event its time in seconds from the tempo events of all tracks
    // (120 BPM before the first one). The times stay valid until the ticks change through this
    // class, so a second call does no work.
    void doTimeAnalysis();

    int getTicksPerQuarterNote() const { return ticksPerQuarterNote; }
    int getTrackCount() const { return static_cast<int>(tracks.size()); }
    int getEventCount(int track) const { return tracks[static_cast<size_t>(track)].size(); }
    int getFormat() const { return format; }

    MidiEventList& operator[](int track) { return tracks[static_cast<size_t>(track)]; }
    const MidiEventList& operator[](int track) const { return tracks[static_cast<size_t>(track)]; }

private:
    std::vector<MidiEventList> tracks;
    int ticksPerQuarterNote = 120;
    int format = 0;
    bool ticksAreAbsolute = false;
    bool timesAreCurrent = false;

    void clear();
    bool parse(const uint8_t* bytes, size_t size);
};

} // namespace smf
