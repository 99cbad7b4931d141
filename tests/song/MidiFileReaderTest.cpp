/*
 * Tests MidiFileReader::read on small files that MidiWriter writes to temporary files, checking
 * the Song it builds. The cases cover the defaults used when tempo or time signature is absent,
 * event times in ticks, seconds and samples, event order across tracks, which tempo wins at tick
 * 0, how markers are filtered into sections, lyric encoding, chord ends, and the exception
 * messages for failures. readSong wraps the write, the temporary file and the read for tests that
 * need no access to the path.
 */
#include "song/MidiFileReader.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using testsupport::MidiWriter;
using testsupport::TempFile;

namespace
{

// With the default rate of 48000, one second is 48000 samples, which most expectations below rely
// on.
Song readSong(const MidiWriter& writer, double sampleRate = 48000.0)
{
    TempFile file(writer.bytes());
    return MidiFileReader().read(file.path(), sampleRate);
}

} // namespace

TEST(MidiFileReader, PlainTrackGetsDefaultTempoAndTimeSignature)
{
    MidiWriter writer(480);
    writer.addTrack().noteOn(0, 0, 60, 100).noteOff(480, 0, 60);
    TempFile file(writer.bytes());
    const Song song = MidiFileReader().read(file.path(), 48000.0);

    EXPECT_EQ(song.path, file.path());
    EXPECT_EQ(song.ticksPerQuarterNote, 480);
    EXPECT_EQ(song.sampleRate, 48000.0);
    EXPECT_TRUE(song.hasTiming);
    ASSERT_EQ(song.tempoPoints.size(), 1u);
    EXPECT_EQ(song.tempoPoints[0].bpm, 120.0);
    ASSERT_EQ(song.timeSignatures.size(), 1u);
    EXPECT_EQ(song.timeSignatures[0].numerator, 4);
    EXPECT_EQ(song.timeSignatures[0].denominator, 4);
    EXPECT_TRUE(song.lyrics.empty());
    EXPECT_TRUE(song.chords.empty());
    EXPECT_TRUE(song.sections.empty());

    // The end-of-track meta event is kept as an event too. At 480 ticks per quarter and 120 BPM,
    // tick 480 is 0.5 s, which is 24000 samples at 48000 Hz.
    ASSERT_EQ(song.events.size(), 3u); // note on, note off, end of track
    EXPECT_EQ(song.events[1].tick, 480);
    EXPECT_DOUBLE_EQ(song.events[1].seconds, 0.5);
    EXPECT_EQ(song.events[1].sample, 24000);
    EXPECT_EQ(song.events[1].bytes, (std::vector<uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(song.events[2].bytes, (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));
}

// The second time signature argument is a power-of-two exponent, so 2 reads as 4 and 3 as 8. The
// entries with a zero numerator or an exponent of 6 are dropped. Since none is left at tick 0, a
// default 4/4 is put there, and tick 1920 is 2.0 s at 120 BPM.
TEST(MidiFileReader, CollectsValidTimeSignatures)
{
    MidiWriter threeFour;
    threeFour.addTrack().timeSignature(0, 3, 2);
    auto song = readSong(threeFour);
    ASSERT_EQ(song.timeSignatures.size(), 1u);
    EXPECT_EQ(song.timeSignatures[0].numerator, 3);
    EXPECT_EQ(song.timeSignatures[0].denominator, 4);

    MidiWriter late(480);
    late.addTrack().timeSignature(960, 0, 2).timeSignature(1200, 5, 6).timeSignature(1920, 6, 3);
    song = readSong(late);
    ASSERT_EQ(song.timeSignatures.size(), 2u);
    EXPECT_EQ(song.timeSignatures[0].tick, 0);
    EXPECT_EQ(song.timeSignatures[0].numerator, 4);
    EXPECT_EQ(song.timeSignatures[1].tick, 1920);
    EXPECT_DOUBLE_EQ(song.timeSignatures[1].seconds, 2.0);
    EXPECT_EQ(song.timeSignatures[1].numerator, 6);
    EXPECT_EQ(song.timeSignatures[1].denominator, 8);
}

TEST(MidiFileReader, OrdersEventsBySampleThenTrackKeepingFileOrder)
{
    MidiWriter writer(480);
    writer.addTrack().noteOn(0, 0, 60, 1).noteOn(480, 0, 61, 1).noteOff(480, 0, 60);
    writer.addTrack().noteOn(240, 1, 40, 1).noteOn(480, 1, 41, 1);
    const auto song = readSong(writer);

    // Collects tick and key number pairs. Meta events, with status 0xFF, are skipped so the
    // end-of-track events stay out of the list.
    std::vector<std::pair<int64_t, int>> order;
    for (const auto& e : song.events)
        if (e.bytes[0] != 0xFF)
            order.push_back({e.tick, e.bytes[1]});
    // At tick 480, track 0's events come first in file order, so 61 on comes before 60 off, and
    // then track 1's.
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, int>>{{0, 60}, {240, 40}, {480, 61}, {480, 60}, {480, 41}}));
}

// Both tracks set a tempo at tick 0, and only the later track's 150 BPM survives. At 150 BPM a
// quarter lasts 0.4 s, so the last event, at tick 480, falls on sample 0.4 × 44100 = 17640.
TEST(MidiFileReader, TempoAtTickZeroFromTheLaterTrackWins)
{
    MidiWriter writer(480);
    writer.addTrack().tempo(0, 100.0);
    writer.addTrack().tempo(0, 150.0).noteOn(480, 0, 60, 1);
    const auto song = readSong(writer, 44100.0);
    ASSERT_EQ(song.tempoPoints.size(), 1u);
    EXPECT_DOUBLE_EQ(song.tempoPoints[0].bpm, 150.0);
    EXPECT_EQ(song.sampleRate, 44100.0);
    EXPECT_EQ(song.events.back().sample, std::llround(0.4 * 44100.0));
}

// Of the Chorus markers at 1000, 1001 and 1002, the expected list keeps 1000 and 1002. "Take 5" is
// not a section. The two markers at 4000 read the same once the 12@ prefix is stripped and the
// text is converted to UTF-8, and only one is kept.
TEST(MidiFileReader, MarkersBecomeSectionsWithoutNearDuplicates)
{
    MidiWriter writer(480);
    writer.addTrack().marker(1000, "Chorus").marker(3000, "Verse 2").marker(4000, "\xE9t\xE9");
    writer.addTrack().marker(1001, "Chorus").marker(1002, "Chorus").marker(2000, "Take 5").marker(4000, "12@\xE9t\xE9");
    const auto song = readSong(writer);

    std::vector<std::pair<int64_t, std::string>> sections;
    for (const auto& s : song.sections)
        sections.push_back({s.tick, s.name});
    EXPECT_EQ(sections, (std::vector<std::pair<int64_t, std::string>>{
                            {1000, "Chorus"}, {1002, "Chorus"}, {3000, "Verse 2"}, {4000, "\xC3\xA9t\xC3\xA9"}}));
    // 960 ticks make one second at 480 per quarter and 120 BPM, so tick 1000 is 1000/960 s.
    EXPECT_DOUBLE_EQ(song.sections[0].seconds, 1000 / 960.0);
}

// One syllable that is not valid UTF-8 makes the reader decode every lyric of the song as
// Windows-1252, including lyrics that were valid UTF-8. A song whose lyrics are all valid UTF-8 is
// left as it is. Tick 240 is 0.25 s, or sample 12000, and the trailing space marks the end of the
// word.
TEST(MidiFileReader, OneNonUtf8SyllableConvertsAllLyricsFromWindows1252)
{
    MidiWriter writer(480);
    writer.addTrack().lyric(0, "Caf").lyric(240, "\xE9 ").lyric(480, "ol\xC3\xA9");
    auto song = readSong(writer);
    ASSERT_EQ(song.lyrics.size(), 3u);
    EXPECT_EQ(song.lyrics[0].text, "Caf");
    EXPECT_EQ(song.lyrics[1].text, "\xC3\xA9");
    EXPECT_EQ(song.lyrics[2].text, "ol\xC3\x83\xC2\xA9"); // the UTF-8 bytes were read as Windows-1252 too
    EXPECT_EQ(song.lyrics[1].sample, 12000);
    EXPECT_TRUE(song.lyrics[1].endsWord);

    MidiWriter utf8(480);
    utf8.addTrack().lyric(0, "ol\xC3\xA9");
    song = readSong(utf8);
    ASSERT_EQ(song.lyrics.size(), 1u);
    EXPECT_EQ(song.lyrics[0].text, "ol\xC3\xA9");
}

// Chord labels come from markers. The last chord ends at the song's final event, the note at tick
// 1920, which is 2.0 s. The F marker at tick 960 is 1.0 s, which is sample 48000.
TEST(MidiFileReader, ChordsCarrySamplesAndEndAtTheLastEvent)
{
    MidiWriter writer(480);
    writer.addTrack().marker(0, "Am").marker(960, "F").noteOn(1920, 0, 60, 1);
    const auto song = readSong(writer);
    ASSERT_EQ(song.chords.size(), 2u);
    EXPECT_EQ(song.chords[1].label, "F");
    EXPECT_EQ(song.chords[1].sample, 48000);
    EXPECT_DOUBLE_EQ(song.chords[1].endSeconds, 2.0);
}

// The message repeats the path as given, spaces included. A zero resolution is not a read failure:
// it surfaces as invalid_argument with a message of its own.
TEST(MidiFileReader, FailuresCarryTheDocumentedMessages)
{
    const std::string missing = "/no/such/folder/My Song.mid";
    try
    {
        MidiFileReader().read(missing, 48000.0);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Cannot read MIDI file: " + missing);
    }

    MidiWriter zeroResolution(0);
    zeroResolution.addTrack().noteOn(0, 0, 60, 1);
    TempFile file(zeroResolution.bytes());
    try
    {
        MidiFileReader().read(file.path(), 48000.0);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "ticksPerQuarterNote must be positive");
    }
}
