/*
 * Loads a file into memory after checking its size and signature. parse then unwraps a RIFF RMID
 * container, checks the MThd header and hands each MTrk chunk to parseTrack, which decodes events
 * with delta ticks and a sequence number that runs over the whole file. absoluteTicks then turns
 * deltas into absolute ticks once, sortTracksByTick orders each track, and doTimeAnalysis gives
 * every event its seconds from a tempo map of all tracks. MidiMessage keeps up to twelve bytes
 * inline and longer messages in its own heap array.
 */
#include "song/Smf.h"

#include "song/TempoMap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

namespace smf
{

//==============================================================================
MidiMessage::MidiMessage(const MidiMessage& other)
{
    assign(other.data(), other.count);
}

// The moved-from message keeps no heap pointer and a count of zero, so its destructor frees
// nothing. The inline buffer is copied whole because it may hold the bytes.
MidiMessage::MidiMessage(MidiMessage&& other) noexcept
    : heap(other.heap),
      count(other.count)
{
    std::memcpy(local, other.local, localCapacity);
    other.heap = nullptr;
    other.count = 0;
}

MidiMessage& MidiMessage::operator=(const MidiMessage& other)
{
    if (this != &other)
        assign(other.data(), other.count);
    return *this;
}

MidiMessage& MidiMessage::operator=(MidiMessage&& other) noexcept
{
    if (this != &other)
    {
        release();
        heap = other.heap;
        count = other.count;
        std::memcpy(local, other.local, localCapacity);
        other.heap = nullptr;
        other.count = 0;
    }
    return *this;
}

MidiMessage::~MidiMessage()
{
    release();
}

void MidiMessage::release()
{
    delete[] heap;
    heap = nullptr;
    count = 0;
}

// Any heap array is freed before the caller writes. Messages of up to 12 bytes use the inline
// buffer, and longer ones get a new array of exactly their size.
uint8_t* MidiMessage::prepare(size_t size)
{
    release();
    count = static_cast<uint32_t>(size);

    if (size <= localCapacity)
        return local;

    heap = new uint8_t[size];
    return heap;
}

void MidiMessage::assign(const uint8_t* bytes, size_t size)
{
    // A source inside this message's own bytes would be freed or overwritten by prepare, so it is
    // first copied into a temporary vector.
    if (bytes >= data() && bytes < data() + count) // self-assignment of a part
    {
        std::vector<uint8_t> copy(bytes, bytes + size);
        assign(copy.data(), copy.size());
        return;
    }

    auto* target = prepare(size);
    if (size > 0)
        std::memcpy(target, bytes, size);
}

void MidiMessage::assign(uint8_t first, const uint8_t* bytes, size_t size)
{
    auto* target = prepare(size + 1);
    target[0] = first;
    if (size > 0)
        std::memcpy(target + 1, bytes, size);
}

double MidiMessage::getTempoBPM() const
{
    if (!isTempo())
        return 0.0;

    const auto* d = data();
    // The tempo is three big-endian bytes of microseconds per quarter note after FF 51 03: 500000
    // microseconds gives 60000000 / 500000 = 120 BPM.
    const uint32_t microseconds = (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8) | uint32_t(d[5]);
    return microseconds == 0 ? 0.0 : 60000000.0 / static_cast<double>(microseconds);
}

//==============================================================================
namespace
{

uint32_t readBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t readBigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t readLittleEndian32(const uint8_t* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

// Reads a variable-length quantity of at most four bytes at `pos` (advanced past it).
bool readVariableLength(const uint8_t* p, size_t size, size_t& pos, uint32_t& value)
{
    // Each byte adds seven bits, and a clear high bit ends the quantity: 81 00 gives 128 and 7F
    // gives 127. Four bytes reach at most 0x0FFFFFFF, and running out of data fails.
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (pos >= size)
            return false;

        const uint8_t byte = p[pos++];
        value = (value << 7) | (byte & 0x7Fu);

        if ((byte & 0x80u) == 0)
            return true;
    }
    return false; // a fifth byte would be needed
}

int channelDataLength(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// The ticks of a quarter note for the header's division word. SMPTE divisions (frames per
// second and ticks per frame) become the equivalent resolution at the default 120 BPM.
bool resolutionFromDivision(uint16_t division, int& ticksPerQuarter)
{
    // With the top bit clear, the word is the ticks per quarter note itself, which may be 0;
    // doTimeAnalysis then gives every event 0 seconds.
    if ((division & 0x8000u) == 0)
    {
        ticksPerQuarter = division;
        return true;
    }

    // The high byte holds minus the frame rate in two's complement: E7 reads as -25, so 25 frames
    // per second. The value 29 stands for 29.97.
    const int framesPerSecond = -static_cast<int8_t>(static_cast<uint8_t>(division >> 8));
    const int ticksPerFrame = division & 0xFF;

    double frames = 0.0;
    switch (framesPerSecond)
    {
        case 24: frames = 24.0; break;
        case 25: frames = 25.0; break;
        case 29: frames = 29.97; break;
        case 30: frames = 30.0; break;
        default: return false;
    }

    if (ticksPerFrame == 0)
        return false;

    // At 120 BPM a quarter note lasts half a second, so the resolution is ticks per second halved
    // and rounded. For example, 25 frames of 40 ticks give 1000 ticks per second and 500 per
    // quarter, and the result is never below 1.
    ticksPerQuarter = std::max(1, static_cast<int>(frames * ticksPerFrame / 2.0 + 0.5));
    return true;
}

bool parseTrack(const uint8_t* p, size_t size, MidiEventList& track, int& seq)
{
    size_t pos = 0;
    uint8_t runningStatus = 0;
    int64_t absoluteTick = 0;

    track.events.reserve(size / 3 + 1);

    while (pos < size)
    {
        uint32_t delta = 0;
        if (!readVariableLength(p, size, pos, delta))
            return false;

        // Keeping the running tick at or below INT_MAX lets absoluteTicks sum the deltas in an int
        // without overflow.
        absoluteTick += delta;
        if (absoluteTick > INT_MAX)
            return false;

        if (pos >= size)
            return false; // a delta time without its event

        // Built in place; a failure discards the whole file, so a half-filled event never escapes.
        MidiEvent& event = track.events.emplace_back();
        // tick holds the delta until absoluteTicks runs. seq numbers events over all tracks in
        // reading order, and sortTracksByTick uses it to break ties.
        event.tick = static_cast<int>(delta);
        event.seq = seq++;

        const uint8_t first = p[pos];
        bool endOfTrack = false;

        if (first == 0xFF)
        {
            const size_t start = pos;
            if (pos + 1 >= size)
                return false;

            const uint8_t type = p[pos + 1];
            pos += 2;

            uint32_t length = 0;
            // Comparing length with the bytes left, size - pos, avoids forming a sum pos + length
            // that could wrap.
            if (!readVariableLength(p, size, pos, length) || length > size - pos)
                return false;

            pos += length;
            // The stored meta event keeps FF, the type and the length quantity along with the
            // data, e.g. a text event FF 01 03 followed by its three bytes.
            event.assign(p + start, pos - start);
            endOfTrack = type == 0x2F;
        }
        else if (first == 0xF0 || first == 0xF7)
        {
            ++pos;
            uint32_t length = 0;
            if (!readVariableLength(p, size, pos, length) || length > size - pos)
                return false;

            // A system-exclusive event keeps its first byte and the data but not the length: F0 05
            // followed by five bytes is stored as F0 and those five bytes.
            event.assign(first, p + pos, length);
            pos += length;
        }
        else if (first > 0xF0)
        {
            return false; // system common and real-time messages have no place in a file
        }
        else
        {
            // A status byte sets the running status, and a leading data byte reuses it: 90 3C 64
            // followed by 3E 64 yields a second note-on, 90 3E 64.
            uint8_t status = runningStatus;
            if (first & 0x80)
            {
                status = first;
                runningStatus = first;
                ++pos;
            }
            else if (status == 0)
            {
                return false; // a data byte without any status to run on
            }

            const int dataLength = channelDataLength(status);
            if (size - pos < static_cast<size_t>(dataLength))
                return false;

            uint8_t bytes[3] = {status, 0, 0};
            for (int i = 0; i < dataLength; ++i)
            {
                const uint8_t value = p[pos++];
                if (value & 0x80)
                    return false;
                bytes[1 + i] = value;
            }

            event.assign(bytes, static_cast<size_t>(1 + dataLength));
        }

        if (endOfTrack)
            break; // whatever follows End of Track inside the chunk is padding
    }

    return true;
}

} // namespace

//==============================================================================
void MidiFile::clear()
{
    tracks.clear();
    // Back to an empty file with a resolution of 120, with both cached flags cleared so no earlier
    // ticks or times count as converted.
    ticksPerQuarterNote = 120;
    format = 0;
    ticksAreAbsolute = false;
    timesAreCurrent = false;
}

bool MidiFile::read(const std::string& path)
{
    clear();

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;

    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // Empty files, files whose size cannot be told (tellg gives -1) and files over maximumFileSize
    // are refused before anything is allocated.
    if (length <= 0 || static_cast<uint64_t>(length) > maximumFileSize)
        return false;
    in.seekg(0, std::ios::beg);

    // Look at the signature before reading a large file that is not MIDI at all.
    char magic[4] = {};
    if (length < 4 || !in.read(magic, 4) || (std::memcmp(magic, "MThd", 4) != 0 && std::memcmp(magic, "RIFF", 4) != 0))
        return false;
    in.seekg(0, std::ios::beg);

    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        return false;

    return readFromMemory(bytes.data(), bytes.size());
}

bool MidiFile::readFromMemory(const uint8_t* bytes, size_t size)
{
    clear();

    if (bytes == nullptr || size > maximumFileSize)
        return false;

    // On failure the object is cleared again, so a partly parsed file leaves no tracks behind.
    if (!parse(bytes, size))
    {
        clear();
        return false;
    }

    return true;
}

bool MidiFile::parse(const uint8_t* p, size_t size)
{
    // RIFF RMID: the Standard MIDI File is the payload of the "data" chunk.
    if (size >= 12 && std::memcmp(p, "RIFF", 4) == 0)
    {
        if (std::memcmp(p + 8, "RMID", 4) != 0)
            return false;

        // The RIFF size counts from byte 8, so the end is 8 plus that size, capped at the buffer
        // so a size that is too large cannot reach past it.
        const size_t riffEnd = std::min<size_t>(size, size_t(8) + readLittleEndian32(p + 4));
        size_t pos = 12;

        while (pos + 8 <= riffEnd)
        {
            const uint32_t chunkSize = readLittleEndian32(p + pos + 4);
            if (chunkSize > riffEnd - pos - 8)
                return false;

            if (std::memcmp(p + pos, "data", 4) == 0)
                return chunkSize >= 4 && std::memcmp(p + pos + 8, "MThd", 4) == 0 && parse(p + pos + 8, chunkSize);

            // A chunk of odd size is followed by a pad byte, so a 7-byte chunk advances pos by 8 +
            // 7 + 1 = 16.
            pos += 8 + chunkSize + (chunkSize & 1u);
        }
        return false;
    }

    if (size < 14 || std::memcmp(p, "MThd", 4) != 0)
        return false;

    const uint32_t headerLength = readBigEndian32(p + 4);
    if (headerLength < 6 || headerLength > size - 8)
        return false;

    format = readBigEndian16(p + 8);
    const int declaredTracks = readBigEndian16(p + 10);
    const uint16_t division = readBigEndian16(p + 12);

    if (format > 2 || declaredTracks == 0 || !resolutionFromDivision(division, ticksPerQuarterNote))
        return false;

    // Chunks follow the header; unknown ones are skipped. Anything after the declared number of
    // tracks (vendor chunks, padding, garbage) is ignored.
    size_t pos = 8 + static_cast<size_t>(headerLength);
    int seq = 0;
    // The reserve allows at most one track per eight remaining bytes, plus one, so a bogus
    // declared count such as 65535 cannot reserve more than the data could hold.
    tracks.reserve(static_cast<size_t>(std::min<size_t>(static_cast<size_t>(declaredTracks), (size - pos) / 8 + 1)));

    // Only MTrk chunks count toward the declared number; other chunks are skipped. Running out of
    // data before that number is reached fails.
    while (static_cast<int>(tracks.size()) < declaredTracks)
    {
        if (size - pos < 8)
            return false;

        const uint32_t chunkLength = readBigEndian32(p + pos + 4);
        if (chunkLength > size - pos - 8)
            return false;

        if (std::memcmp(p + pos, "MTrk", 4) == 0)
        {
            tracks.emplace_back();
            if (!parseTrack(p + pos + 8, chunkLength, tracks.back(), seq))
                return false;
        }

        pos += 8 + static_cast<size_t>(chunkLength);
    }

    ticksAreAbsolute = false;
    return true;
}

//==============================================================================
void MidiFile::absoluteTicks()
{
    if (ticksAreAbsolute)
        return;

    for (auto& track : tracks)
    {
        // A running sum: deltas 0, 96, 96 become 0, 96, 192. The flag makes a second call do
        // nothing.
        int tick = 0;
        for (auto& event : track.events)
        {
            tick += event.tick; // bounded by the reader: no absolute tick exceeds INT_MAX
            event.tick = tick;
        }
    }
    ticksAreAbsolute = true;
}

void MidiFile::sortTracksByTick()
{
    absoluteTicks();

    // Ties on tick go by seq, so events at one tick keep their reading order. A track that is
    // already ordered is not sorted again.
    const auto earlier = [](const MidiEvent& a, const MidiEvent& b)
    { return a.tick != b.tick ? a.tick < b.tick : a.seq < b.seq; };

    for (auto& track : tracks)
        if (!std::is_sorted(track.events.begin(), track.events.end(), earlier))
            std::stable_sort(track.events.begin(), track.events.end(), earlier);
}

void MidiFile::doTimeAnalysis()
{
    absoluteTicks();
    if (timesAreCurrent)
        return;
    timesAreCurrent = true;

    // A resolution of 0, from a division word of 0, builds no tempo map, and every event gets 0
    // seconds.
    if (ticksPerQuarterNote <= 0)
    {
        for (auto& track : tracks)
            for (auto& event : track.events)
                event.seconds = 0.0;
        return;
    }

    // The song's own tempo map, so that these times are the times of the song.
    TempoMap tempoMap(ticksPerQuarterNote);
    for (const auto& track : tracks)
        for (const auto& event : track.events)
            if (event.isTempo())
                tempoMap.addTempo(event.tick, event.getTempoBPM());
    tempoMap.finalise();

    for (auto& track : tracks)
    {
        size_t hint = 0;
        for (auto& event : track.events)
            event.seconds = tempoMap.tickToSeconds(event.tick, hint);
    }
}

} // namespace smf
