/*
 * Tests the smf MIDI file parser on hand-built bytes: how messages come out, how it tolerates
 * padding, unknown chunks, RIFF wrapping and SMPTE division, and a table of broken files it must
 * reject. fileWithTrackBytes, header and concat build files byte by byte so each case controls
 * every byte, while MidiWriter supplies well-formed files. The later tests cover reading from
 * disk, tempo message checks, and stable sorting with time analysis across tracks.
 */
#include "song/Smf.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

using testsupport::MidiWriter;

namespace
{

// Copies a message's bytes into a vector so it can be compared with expected bytes.
std::vector<uint8_t> bytesOf(const smf::MidiMessage& m)
{
    return {m.begin(), m.end()};
}

// A header and one track chunk around the given track bytes.
std::vector<uint8_t> fileWithTrackBytes(const std::vector<uint8_t>& track, int format = 0, int tracks = 1)
{
    // The format and track count are written in the low byte only, and the division is 0x01E0,
    // which is 480 ticks per quarter. The track length is written big-endian.
    std::vector<uint8_t> out{
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(tracks), 0x01, 0xE0};
    const auto size = static_cast<uint32_t>(track.size());
    out.insert(out.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

bool readBytes(smf::MidiFile& file, const std::vector<uint8_t>& bytes)
{
    return file.readFromMemory(bytes.data(), bytes.size());
}

} // namespace

// The note after the lyric still uses running status 0x90, so a meta event does not cancel it, and
// both running-status notes come out as full three-byte messages. The sysex and the F7 escape
// packet keep their data but lose their length byte, while the lyric keeps its length.
TEST(Smf, DeliversMessagesWithRunningStatusExpandedAndSysexWithoutLength)
{
    const std::vector<uint8_t> track = {0x00, 0x90, 60,   100,             // note on
                                        0x10, 62,   90,                    // running status
                                        0x00, 0xFF, 0x05, 0x02, 'H',  'i', // lyric
                                        0x00, 64,   80, // running status continues across the meta event
                                        0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, // sysex
                                        0x00, 0xF7, 0x02, 0x01, 0x02,       // escape packet
                                        0x00, 0xC1, 5,                      // program change: one data byte
                                        0x00, 0xFF, 0x2F, 0x00};
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, fileWithTrackBytes(track)));
    ASSERT_EQ(file.getTrackCount(), 1);
    ASSERT_EQ(file.getEventCount(0), 8);

    const auto& events = file[0];
    EXPECT_EQ(bytesOf(events[0]), (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(bytesOf(events[1]), (std::vector<uint8_t>{0x90, 62, 90}));
    EXPECT_EQ(bytesOf(events[2]), (std::vector<uint8_t>{0xFF, 0x05, 0x02, 'H', 'i'}));
    EXPECT_EQ(bytesOf(events[3]), (std::vector<uint8_t>{0x90, 64, 80}));
    EXPECT_EQ(bytesOf(events[4]), (std::vector<uint8_t>{0xF0, 0x7E, 0x01, 0xF7}));
    EXPECT_EQ(bytesOf(events[5]), (std::vector<uint8_t>{0xF7, 0x01, 0x02}));
    EXPECT_EQ(bytesOf(events[6]), (std::vector<uint8_t>{0xC1, 5}));
    EXPECT_EQ(bytesOf(events[7]), (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));

    // Before absoluteTicks each tick is the stored delta. Afterwards the last event's tick is the
    // sum of all the deltas, 0x10, and a second call must not add them again.
    EXPECT_EQ(events[1].tick, 0x10); // delta until made absolute
    file.absoluteTicks();
    file.absoluteTicks(); // a second call changes nothing
    EXPECT_EQ(events[1].tick, 0x10);
    EXPECT_EQ(events[7].tick, 0x10);
}

TEST(Smf, KeepsTheFilesLengthQuantityInMetaEvents)
{
    // A non-minimal two-byte length (0x80 0x02) stays exactly as stored.
    const std::vector<uint8_t> track = {0x00, 0xFF, 0x01, 0x80, 0x02, 'a', 'b', 0x00, 0xFF, 0x2F, 0x00};
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, fileWithTrackBytes(track)));
    // The stored length 0x80 0x02 is kept as it is, not rewritten as the single byte 0x02.
    EXPECT_EQ(bytesOf(file[0][0]), (std::vector<uint8_t>{0xFF, 0x01, 0x80, 0x02, 'a', 'b'}));
}

// A 300-byte text needs a two-byte length, so this message is longer than a note. Copying, moving
// and assigning from a long message to a short one must all keep their contents intact.
TEST(Smf, LongMessagesSurviveCopiesAndMoves)
{
    const std::string text(300, 'x');
    MidiWriter writer;
    writer.addTrack().text(0, text).noteOn(0, 0, 60, 1);
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, writer.bytes()));

    smf::MidiEvent copy = file[0][0];
    smf::MidiEvent moved = std::move(copy);
    smf::MidiEvent assigned;
    assigned = moved;
    assigned = file[0][1];              // long to short
    EXPECT_EQ(moved.size(), 4u + 300u); // FF 01, a two-byte length, the text
    EXPECT_EQ(std::string(moved.begin() + 4, moved.end()), text);
    EXPECT_EQ(bytesOf(assigned), (std::vector<uint8_t>{0x90, 60, 1}));
}

// The zero bytes after end of track are not read as events, leaving 2. A track that stops without
// an end-of-track event still gives its note on and note off.
TEST(Smf, IgnoresPaddingAfterEndOfTrackAndAcceptsAMissingEndOfTrack)
{
    const std::vector<uint8_t> padded = {0x00, 0x90, 60, 1, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00};
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, fileWithTrackBytes(padded)));
    EXPECT_EQ(file.getEventCount(0), 2);

    const std::vector<uint8_t> unterminated = {0x00, 0x90, 60, 1, 0x60, 0x80, 60, 0};
    ASSERT_TRUE(readBytes(file, fileWithTrackBytes(unterminated)));
    EXPECT_EQ(file.getEventCount(0), 2);
}

// The 11-byte junk chunk is inserted right after the 14-byte header and skipped by its length.
// Bytes after the one declared track, even a chunk header with a huge length, are never parsed.
TEST(Smf, SkipsUnknownChunksAndIgnoresDataAfterTheDeclaredTracks)
{
    MidiWriter writer;
    writer.addTrack().noteOn(0, 0, 60, 1);
    auto bytes = writer.bytes();

    // An unknown chunk between the header and the track.
    const std::vector<uint8_t> junk = {'J', 'u', 'n', 'k', 0, 0, 0, 3, 1, 2, 3};
    bytes.insert(bytes.begin() + 14, junk.begin(), junk.end());
    // Garbage after the last declared track, including a chunk header with an absurd length.
    bytes.insert(bytes.end(), {'X', 'F', 'I', 'H', 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, bytes));
    EXPECT_EQ(file.getTrackCount(), 1);
    EXPECT_EQ(file.getEventCount(0), 2);
}

// Each format reads back with the track count and division it was written with.
TEST(Smf, ReadsAllThreeFormatsAndTheRiffWrapper)
{
    for (int format : {0, 1, 2})
    {
        MidiWriter writer(96, format);
        writer.addTrack().noteOn(0, 0, 60, 1);
        writer.addTrack().noteOn(10, 1, 61, 1);
        smf::MidiFile file;
        ASSERT_TRUE(readBytes(file, writer.bytes())) << "format " << format;
        EXPECT_EQ(file.getFormat(), format);
        EXPECT_EQ(file.getTrackCount(), 2);
        EXPECT_EQ(file.getTicksPerQuarterNote(), 96);
    }

    MidiWriter writer(96);
    writer.addTrack().noteOn(0, 0, 60, 1);
    const auto smfBytes = writer.bytes();
    // The RIFF case wraps the same bytes in an RMID data chunk with little-endian sizes. Only the
    // low two bytes of the RIFF size are patched, which is enough for a file this small.
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
    const auto size = static_cast<uint32_t>(smfBytes.size());
    riff.insert(riff.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)});
    riff.insert(riff.end(), smfBytes.begin(), smfBytes.end());
    // The RIFF size counts everything after its own tag and size field, 8 bytes in all.
    const auto riffSize = static_cast<uint32_t>(riff.size() - 8);
    riff[4] = static_cast<uint8_t>(riffSize);
    riff[5] = static_cast<uint8_t>(riffSize >> 8);

    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, riff));
    EXPECT_EQ(file.getEventCount(0), 2);
}

// At 25 frames per second and 40 ticks per frame there are 1000 ticks per second. At 120 BPM a
// quarter lasts 0.5 s, which gives 500 ticks per quarter, so tick 1000 falls at 1.0 s.
TEST(Smf, SmpteDivisionBecomesTheEquivalentResolutionAt120Bpm)
{
    MidiWriter writer;
    writer.setDivisionWord(static_cast<uint16_t>((0xE7 << 8) | 40)); // -25 fps, 40 ticks per frame
    writer.addTrack().noteOn(1000, 0, 60, 1);
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, writer.bytes()));
    EXPECT_EQ(file.getTicksPerQuarterNote(), 500); // 1000 ticks per second
    file.doTimeAnalysis();
    EXPECT_DOUBLE_EQ(file[0][0].seconds, 1.0);
}

// The name also becomes the suffix of the test's name.
struct BrokenFile
{
    const char* name;
    std::vector<uint8_t> bytes;
};

class SmfRejects : public testing::TestWithParam<BrokenFile>
{
};

// A failed read must leave no tracks behind, not a partial result.
TEST_P(SmfRejects, BrokenFilesFailCleanly)
{
    smf::MidiFile file;
    EXPECT_FALSE(readBytes(file, GetParam().bytes));
    EXPECT_EQ(file.getTrackCount(), 0);
}

// Builds a 14-byte header with big-endian format, track count and division, for cases that put
// their own chunk after it.
std::vector<uint8_t> header(uint16_t format, uint16_t tracks, uint16_t division = 480)
{
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            static_cast<uint8_t>(format >> 8),
            static_cast<uint8_t>(format),
            static_cast<uint8_t>(tracks >> 8),
            static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8),
            static_cast<uint8_t>(division)};
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each entry breaks one rule: the header's presence, size or declared length, a format above 2, a
// track count that disagrees with the chunks, a track chunk's name or length, event data that
// stops early or has a top-bit data byte, running status with no earlier status, system common or
// real-time bytes in a track, meta or sysex lengths past the track, a five-byte length quantity,
// tick overflow, a refused SMPTE division, or a RIFF wrapper that is not RMID or nests another
// RIFF.
INSTANTIATE_TEST_SUITE_P(
    Table, SmfRejects,
    testing::Values(
        BrokenFile{"Empty", {}},
        BrokenFile{"NotMidi", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'i', 'd', 'i', ' ', 'f', 'i', 'l', 'e'}},
        BrokenFile{"HeaderOnly", header(0, 1)}, BrokenFile{"TruncatedHeader", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}},
        BrokenFile{"HeaderLengthTooShort", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1, 0, 96}},
        BrokenFile{"HeaderLengthBeyondFile", {'M', 'T', 'h', 'd', 0, 0, 0, 22, 0, 0, 0, 1, 0, 96}},
        BrokenFile{"FormatThree", fileWithTrackBytes({0x00, 0xFF, 0x2F, 0x00}, 3)},
        BrokenFile{"ZeroTracks", fileWithTrackBytes({0x00, 0xFF, 0x2F, 0x00}, 0, 0)},
        BrokenFile{"FewerTracksThanDeclared", fileWithTrackBytes({0x00, 0xFF, 0x2F, 0x00}, 1, 2)},
        BrokenFile{"TrackLengthBeyondFile", concat(header(0, 1), {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x00, 0x90, 60})},
        BrokenFile{"WrongTrackChunkName", concat(header(0, 1), {'m', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0})},
        BrokenFile{"DeltaWithoutEvent", fileWithTrackBytes({0x00, 0x90, 60, 1, 0x10})},
        BrokenFile{"TruncatedNote", fileWithTrackBytes({0x00, 0x90, 60})},
        BrokenFile{"DataByteWithTopBit", fileWithTrackBytes({0x00, 0xB0, 7, 0xFF, 0x00, 0xFF, 0x2F, 0x00})},
        BrokenFile{"RunningStatusWithoutStatus", fileWithTrackBytes({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
        BrokenFile{"SystemCommonInTrack", fileWithTrackBytes({0x00, 0xF4, 0x00, 0xFF, 0x2F, 0x00})},
        BrokenFile{"RealTimeInTrack", fileWithTrackBytes({0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00})},
        BrokenFile{"MetaLengthBeyondTrack", fileWithTrackBytes({0x00, 0xFF, 0x01, 0x10, 'a', 'b'})},
        BrokenFile{"MetaWithoutType", fileWithTrackBytes({0x00, 0xFF})},
        BrokenFile{"SysexLengthBeyondTrack", fileWithTrackBytes({0x00, 0xF0, 0x7F, 0x01})},
        BrokenFile{"FiveByteQuantity", fileWithTrackBytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})},
        BrokenFile{"TickOverflow",
                   fileWithTrackBytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,   1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,
                                       1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,   1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90,
                                       60,   1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,   1,    0xFF, 0xFF, 0xFF, 0x7F,
                                       0x90, 60,   1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,   1,    0xFF, 0xFF, 0xFF,
                                       0x7F, 0x90, 60,   1,    0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,   1})},
        BrokenFile{"InvalidSmpteRate",
                   concat(header(0, 1, 0xF060), {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0})},
        BrokenFile{"RiffWave", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}},
        BrokenFile{"RiffWithRiffInside",
                   {'R', 'I', 'F', 'F', 20,  0,   0,   0,   'R', 'M', 'I', 'D', 'd', 'a', 't', 'a',
                    12,  0,   0,   0,   'R', 'I', 'F', 'F', 4,   0,   0,   0,   'R', 'M', 'I', 'D'}}),
    [](const testing::TestParamInfo<BrokenFile>& param) { return std::string(param.param.name); });

// A missing file and a text file with a .mid suffix both fail. A good file read afterwards through
// the same object still succeeds, so an earlier failure does not persist.
TEST(Smf, ReadFailsForMissingFilesAndNonMidiFiles)
{
    smf::MidiFile file;
    EXPECT_FALSE(file.read("/nonexistent/folder/song.mid"));

    testsupport::TempFile text(std::string("just some text in a file"), ".mid");
    EXPECT_FALSE(file.read(text.path()));

    MidiWriter writer;
    writer.addTrack().noteOn(0, 0, 60, 1);
    testsupport::TempFile good(writer.bytes());
    EXPECT_TRUE(file.read(good.path()));
}

// isTempo needs the tempo type and a length byte of exactly 3. 500000 µs per quarter is 60,000,000
// / 500,000 = 120 BPM. A zero tempo still counts as a tempo message but reports 0 BPM.
TEST(Smf, TempoMessagesNeedExactlyThreeDataBytes)
{
    smf::MidiMessage tempo;
    const uint8_t t[] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}; // 500000 us
    tempo.assign(t, sizeof(t));
    EXPECT_TRUE(tempo.isTempo());
    EXPECT_DOUBLE_EQ(tempo.getTempoBPM(), 120.0);

    const uint8_t wrongLength[] = {0xFF, 0x51, 0x02, 0x07, 0xA1};
    tempo.assign(wrongLength, sizeof(wrongLength));
    EXPECT_FALSE(tempo.isTempo());

    const uint8_t zero[] = {0xFF, 0x51, 0x03, 0, 0, 0};
    tempo.assign(zero, sizeof(zero));
    EXPECT_TRUE(tempo.isTempo());
    EXPECT_EQ(tempo.getTempoBPM(), 0.0); // not a usable tempo: the tempo maps drop it
}

// Sorting is stable: the note on and note off at tick 960 keep their file order, which seq shows.
// Tick 480 at 120 BPM is 0.5 s and tick 960 is 1.0 s. The 480 ticks after that, at 60 BPM, add
// another 1.0 s.
TEST(Smf, SortKeepsFileOrderAmongEqualTicksAndTimeAnalysisUsesAllTracks)
{
    MidiWriter writer(480);
    writer.addTrack().tempo(960, 60.0).noteOn(960, 0, 60, 1).noteOff(960, 0, 60).noteOn(1440, 0, 62, 1);
    writer.addTrack().noteOn(0, 1, 40, 1).noteOn(480, 1, 41, 1);
    smf::MidiFile file;
    ASSERT_TRUE(readBytes(file, writer.bytes()));
    file.sortTracksByTick();

    const auto& t0 = file[0];
    EXPECT_LT(t0[0].seq, t0[1].seq);
    EXPECT_EQ(t0[1][0], 0x90); // the note on stays before the note off of the same tick
    EXPECT_EQ(t0[2][0], 0x80);

    file.doTimeAnalysis();
    EXPECT_DOUBLE_EQ(file[1][1].seconds, 0.5); // 120 BPM before the tempo event
    EXPECT_DOUBLE_EQ(t0[1].seconds, 1.0);      // tempo change at tick 960
    EXPECT_DOUBLE_EQ(t0[3].seconds, 2.0);      // 480 ticks at 60 BPM
}
