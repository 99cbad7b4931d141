/*
 * Builds Standard MIDI File bytes. TrackBuilder stores events as absolute ticks with the bytes
 * that follow each delta. chunkData turns these into variable-length deltas and appends End of
 * Track. MidiWriter keeps tracks in a deque, and bytes() writes the MThd header followed by one
 * length-prefixed MTrk chunk per track. TempFile puts bytes or text at a unique temporary path and
 * removes the file on destruction.
 */
#include "MidiWriter.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport
{

// Splits the value into 7-bit groups, least significant first, then emits them most significant
// first. Every byte except the last gets the high bit set. For example, 200 gives groups 0x48,
// 0x01 and bytes 0x81 0x48. The do-while makes 0 produce one byte, and five groups cover any
// 32-bit value.
void appendVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);

    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

// Only stores the event. Time order is checked later, in chunkData.
TrackBuilder& TrackBuilder::raw(int64_t tick, std::vector<uint8_t> bytesAfterDelta)
{
    items.push_back({tick, std::move(bytesAfterDelta)});
    return *this;
}

TrackBuilder& TrackBuilder::meta(int64_t tick, uint8_t type, const std::string& data)
{
    // Meta events are FF, type, a variable-length size, then the data.
    std::vector<uint8_t> bytes{0xFF, type};
    appendVariableLength(bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return raw(tick, std::move(bytes));
}

TrackBuilder& TrackBuilder::tempo(int64_t tick, double bpm)
{
    // Converts BPM to microseconds per quarter, rounded: 120 BPM gives 500000.
    return tempoMicroseconds(tick, static_cast<uint32_t>(std::lround(60000000.0 / bpm)));
}

TrackBuilder& TrackBuilder::tempoMicroseconds(int64_t tick, uint32_t us)
{
    // Three bytes, big-endian. The casts keep only the low 24 bits.
    return raw(tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                      static_cast<uint8_t>(us)});
}

TrackBuilder& TrackBuilder::timeSignature(int64_t tick, int numerator, int denominatorExponent)
{
    // The last two bytes fix 24 MIDI clocks per click and 8 thirty-seconds per quarter. The
    // denominator is given as a power of two, so 2 means a quarter.
    return raw(tick,
               {0xFF, 0x58, 0x04, static_cast<uint8_t>(numerator), static_cast<uint8_t>(denominatorExponent), 24, 8});
}

TrackBuilder& TrackBuilder::noteOn(int64_t tick, int channel, int note, int velocity)
{
    // The channel goes in the low nibble of the status byte.
    return raw(tick,
               {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
}

TrackBuilder& TrackBuilder::noteOff(int64_t tick, int channel, int note)
{
    // A note off with release velocity 0.
    return raw(tick, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0});
}

TrackBuilder& TrackBuilder::programChange(int64_t tick, int channel, int program)
{
    return raw(tick, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)});
}

TrackBuilder& TrackBuilder::sysex(int64_t tick, const std::vector<uint8_t>& dataAfterF0)
{
    std::vector<uint8_t> bytes{0xF0};
    // Length is a variable-length quantity after F0, followed by the data as given.
    appendVariableLength(bytes, static_cast<uint32_t>(dataAfterF0.size()));
    bytes.insert(bytes.end(), dataAfterF0.begin(), dataAfterF0.end());
    return raw(tick, std::move(bytes));
}

TrackBuilder& TrackBuilder::withoutEndOfTrack()
{
    endOfTrack = false;
    return *this;
}

TrackBuilder& TrackBuilder::endOfTrackAt(int64_t tick)
{
    endTick = tick;
    return *this;
}

// Events at equal ticks give delta 0, and an earlier tick throws. End of Track lands at the later
// of the last event and endTick. endTick is -1 by default, which means the last event. For
// example, events at 0 and 480 with endOfTrackAt(960) give deltas 0, 480, 480.
std::vector<uint8_t> TrackBuilder::chunkData() const
{
    std::vector<uint8_t> out;
    // Deltas start from tick 0, so a negative first tick also throws.
    int64_t previous = 0;

    const auto put = [&](int64_t tick, const std::vector<uint8_t>& bytes)
    {
        if (tick < previous)
            throw std::logic_error("track events must be added in time order");
        appendVariableLength(out, static_cast<uint32_t>(tick - previous));
        previous = tick;
        out.insert(out.end(), bytes.begin(), bytes.end());
    };

    for (const auto& item : items)
        put(item.tick, item.bytes);

    if (endOfTrack)
        put(std::max(previous, endTick), {0xFF, 0x2F, 0x00});

    return out;
}

// division is written as the raw 16-bit header word. setDivisionWord can replace it with any such
// word.
MidiWriter::MidiWriter(int ticksPerQuarterNote, int fileFormat)
    : division(ticksPerQuarterNote),
      format(fileFormat)
{
}

TrackBuilder& MidiWriter::addTrack()
{
    tracks.emplace_back();
    return tracks.back();
}

MidiWriter& MidiWriter::setDivisionWord(uint16_t word)
{
    division = word;
    return *this;
}

std::vector<uint8_t> MidiWriter::bytes() const
{
    // The header chunk has length 6, followed by format, track count and division, each as 16-bit
    // big-endian.
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    const auto put16 = [&](int v)
    {
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
    };
    put16(format);
    put16(static_cast<int>(tracks.size()));
    put16(division);

    for (const auto& track : tracks)
    {
        // Each track's chunkData is built here, so an out-of-order track throws from bytes().
        const auto data = track.chunkData();
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The chunk length is written as 32-bit big-endian.
        const auto size = static_cast<uint32_t>(data.size());
        out.push_back(static_cast<uint8_t>(size >> 24));
        out.push_back(static_cast<uint8_t>(size >> 16));
        out.push_back(static_cast<uint8_t>(size >> 8));
        out.push_back(static_cast<uint8_t>(size));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

namespace
{
std::string uniqueTempPath(const std::string& extension)
{
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps paths apart between concurrent test processes, and the static atomic
    // counter keeps them apart within one process.
    return (dir / ("tolva-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension)).string();
}
} // namespace

TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& extension)
    : filePath(uniqueTempPath(extension))
{
    std::ofstream out(filePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempFile::TempFile(const std::string& text, const std::string& extension)
    : filePath(uniqueTempPath(extension))
{
    std::ofstream out(filePath, std::ios::binary);
    // Binary mode writes the text byte for byte, with no newline translation.
    out << text;
}

TempFile::~TempFile()
{
    // The error_code overload keeps the destructor from throwing if the file is already gone.
    std::error_code ignored;
    std::filesystem::remove(filePath, ignored);
}

std::filesystem::path corpusDirectory()
{
    // TOLVA_CORPUS_DIR is a build-time macro. An empty path is returned when it is not a directory
    // or the check itself fails.
    const std::filesystem::path dir = TOLVA_CORPUS_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path{};
}

} // namespace testsupport
