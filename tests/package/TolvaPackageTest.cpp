/*
 * Tests TolvaPackage, which reads a .tolva zip archive into stems, a MIDI file and score data.
 * Helpers build WAV stems and a short MIDI file in memory, and TempPackage zips them. Each test
 * calls open, stemCount, midiFor, applyScore or decodeStem and compares the results or the exact
 * error text. Stem names decide family and label, and manifest.json, tempo.json and delay.json
 * adjust tracks, tempo and offset. A MIDI file is generated when the package has none. Several
 * tests overwrite header fields byte by byte with chunkAt, putLittle and putBig, to check that
 * stems whose headers claim more than their entry holds are refused.
 */
#include "package/TolvaPackage.h"
#include "MidiWriter.h"
#include "Packages.h"
#include "engine/Families.h"
#include "song/MidiFileReader.h"
#include "song/TempoMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

using namespace testsupport;

namespace
{
// A short stereo WAV: `seconds` long, left and right constant values.
juce::MemoryBlock stemBytes(double seconds, float left = 0.25f, float right = 0.5f, double rate = 48000.0)
{
    // The frame count is truncated: 0.1 s at 48000 Hz gives 4800 frames. Channel 0 gets left and
    // any other channel gets right.
    const auto frames = static_cast<int64_t>(seconds * rate);
    return encodeAudio(makeChannels(2, frames, [&](int c, int64_t) { return c == 0 ? left : right; }), rate);
}

juce::MemoryBlock midiBytes()
{
    // 480 ticks per quarter note, 100 BPM in 3/2, and one note of 960 ticks, which is two
    // quarters.
    MidiWriter writer(480);
    writer.addTrack().tempo(0, 100.0).timeSignature(0, 3, 2).noteOn(0, 0, 60, 100).noteOff(960, 0, 60);
    const auto bytes = writer.bytes();
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// The expected family (-1 for none) and label for one stem path.
struct NameCase
{
    const char* name;
    int family;
    const char* label;
};

TEST(TolvaPackage, StemNamesGiveFamiliesAndLabels)
{
    // Per these cases, a leading digit 1 to 8 or a family word sets the family. The label is the
    // text after a leading digit and separator, cut to eight characters. Deeper paths, hidden
    // names, __MACOSX and .ogg get no family, though some still get a label.
    const NameCase cases[] = {
        {"1-drums.wav", Family::drums, "drums"},
        {"3 Acoustic.flac", Family::guitars, "Acoustic"},
        {"3-Acoustic Guitar.wav", Family::guitars, "Acoustic"},
        {"8_click.mp3", Family::click, "click"},
        {"5.wav", Family::strings, ""},
        {"drums2.wav", Family::drums, ""},
        {"bass-di.wav", Family::bass, ""},
        {"Guitar.AIFF", Family::guitars, ""},
        {"others.aif", Family::others, ""},
        {"other_fx.wav", Family::others, ""},
        {"stems/2-bass.flac", Family::bass, "bass"},
        {"keys.mp3", Family::keys, ""},
        {"winds.flac", Family::winds, ""},
        {"drumsticks.wav", -1, ""},
        {"10-bass.wav", -1, "0-bass"}, // the label rule looks at the first digit only
        {"9-extra.wav", -1, ""},
        {"1drums.wav", -1, "drums"},
        {"stems/sub/2-bass.flac", -1, "bass"},
        {".1-drums.wav", -1, ""},
        {"1-drums.ogg", -1, "drums"},
        {"__MACOSX/1-drums.wav", -1, "drums"},
        {"4-A very long label.wav", Family::keys, "A very l"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TolvaPackage::stemFamily(c.name), c.family) << c.name;
        EXPECT_EQ(TolvaPackage::stemLabel(c.name), juce::String(c.label)) << c.name;
    }
    // The extension check ignores case.
    EXPECT_TRUE(TolvaPackage::isPackage(juce::File("/x/Song.TOLVA")));
    EXPECT_FALSE(TolvaPackage::isPackage(juce::File("/x/song.zip")));
}

TEST(TolvaPackage, CommonTopFolderAndIgnoredEntries)
{
    // All entries share the top folder My Song, so it is stripped. .DS_Store, the __MACOSX copy
    // and the folder entry itself do not count, which leaves two stems, one of them in stems/.
    const TempPackage wrapped({{"My Song/1-drums.wav", stemBytes(0.1)},
                               {"My Song/stems/2-bass.wav", stemBytes(0.1)},
                               {"My Song/.DS_Store", {}},
                               {"__MACOSX/My Song/._1-drums.wav", stemBytes(0.1)},
                               {"My Song/", {}}});
    EXPECT_EQ(TolvaPackage::stemCount(wrapped.file()), 2);

    // One file at the root keeps the folder in every name: no stems then.
    const TempPackage mixed({{"My Song/1-drums.wav", stemBytes(0.1)}, textEntry("readme.txt", "hi")});
    EXPECT_EQ(TolvaPackage::stemCount(mixed.file()), 0);
}

TEST(TolvaPackage, OpensStemsMidiAndDelay)
{
    // Four stems: drums at 1 s, loops at 2 s, a guitar at 44.1 kHz, and a stem named only by the
    // manifest; also a 12.5 ms delay.
    const TempPackage package({{"song.mid", midiBytes()},
                               {"1-drums.wav", stemBytes(1.0, 0.1f, 0.2f)},
                               {"1-Loops.wav", stemBytes(2.0, 0.3f, 0.3f)},
                               {"3-Acoustic Guitar.wav", stemBytes(0.5, 0.4f, 0.4f, 44100.0)},
                               textEntry("delay.json", "{\"audioDelayMs\": 12.5}"),
                               textEntry("manifest.json", "{\"stems\": [{\"family\": 1, \"file\": \"1-loops.wav\", "
                                                          "\"gainDb\": -6}, {\"family\": 7, \"file\": "
                                                          "\"extra/bed.wav\"}]}"),
                               {"extra/bed.wav", stemBytes(0.2)}});
    TolvaPackage::Progress progress;
    // Progress is optional; passing it lets the fraction and the stem count be checked afterwards.
    const auto contents = TolvaPackage::open(package.file(), 48000.0, &progress);
    ASSERT_EQ(contents.error, juce::String());
    ASSERT_NE(contents.stems, nullptr);
    EXPECT_TRUE(contents.hasTiming);
    // 12.5 ms at 48000 Hz is 600 samples, applied as -600 to every track below.
    EXPECT_EQ(contents.offsetSamples, -600);
    EXPECT_FLOAT_EQ(progress.fraction.load(), 1.0f);
    EXPECT_EQ(progress.stemsDone.load(), 4);

    const auto& tracks = contents.stems->tracks;
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].file, "1-drums.wav");
    // Track 1 is 1-Loops.wav while the manifest names 1-loops.wav; the expected -6 dB gain shows
    // that the match ignores case.
    EXPECT_EQ(tracks[1].family, Family::drums);
    // -6 dB as a linear factor: 10 to the power -6/20, about 0.501.
    EXPECT_NEAR(tracks[1].gain, std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(tracks[2].family, Family::guitars);
    // 0.5 s at 44100 Hz is 22050 frames, which at 48000 Hz becomes 22050 × 48000 / 44100 = 24000.
    EXPECT_EQ(tracks[2].streamer->getLength(), std::llround(22050 * 48000.0 / 44100.0)); // resampled
    // extra/bed.wav takes its family from the manifest entry, since its name carries none.
    EXPECT_EQ(tracks[3].family, Family::others);
    EXPECT_EQ(tracks[3].file, "extra/bed.wav");
    for (const auto& track : tracks)
    {
        EXPECT_NE(track.streamer, nullptr); // stored entries stream
        EXPECT_EQ(track.offset, -600);
    }
    EXPECT_EQ(contents.stems->familyLabels[Family::drums], "drums");
    EXPECT_EQ(contents.stems->familyLabels[Family::guitars], "Acoustic");
    // The longest stem, 2 s, is 96000 samples, less the 600-sample delay.
    EXPECT_EQ(contents.stems->length, 96000 - 600);

    // The MIDI file is the package's own, cached; a second open reuses it.
    const auto song = MidiFileReader().read(contents.midiFile.getFullPathName().toStdString(), 48000.0);
    ASSERT_EQ(song.tempoPoints.size(), 1u);
    EXPECT_DOUBLE_EQ(song.tempoPoints[0].bpm, 100.0);
    EXPECT_EQ(contents.midiFile.getFileName(), "song.mid");
    EXPECT_TRUE(contents.midiFile.getParentDirectory().getParentDirectory().getFileName() == "Tolva2-cache");
    juce::String error;
    EXPECT_EQ(TolvaPackage::midiFor(package.file(), error), contents.midiFile);

    // A changed package gets a new cache folder.
    package.file().setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::hours(1));
    EXPECT_NE(TolvaPackage::midiFor(package.file(), error), contents.midiFile);
}

// The expected tempo, meter and length in seconds of the MIDI file generated for a stems-only
// package, and whether the package counts as timed.
struct GeneratedCase
{
    const char* name;
    std::vector<Entry> extra;
    double bpm;
    int numerator;
    int denominator;
    double seconds;
    bool hasTiming;
};

TEST(TolvaPackage, GeneratesAMidiFileWhenThereIsNone)
{
    // The stems are 3 s and 1 s, so 3 s is the default length. The cases expect a manifest bpm of
    // 10 to read as 20 and a 64 denominator as 32. They expect tempo.json to win over the
    // manifest, and malformed values to fall back to 120 BPM in 4/4 with no timing.
    const GeneratedCase cases[] = {
        {"stems only: 120 BPM, the longest stem", {}, 120.0, 4, 4, 3.0, false},
        {"slow tempo and odd meter",
         {textEntry("manifest.json", "{\"bpm\": 10, \"timeSignature\": [7, 64]}")},
         20.0,
         7,
         32,
         3.0,
         true},
        {"tempo.json wins, duration from the manifest",
         {textEntry("manifest.json", "{\"bpm\": 90, \"durationSeconds\": 10}"),
          textEntry("tempo.json", "{\"bpm\": 150, \"timeSignature\": [6, 8]}")},
         150.0,
         6,
         8,
         10.0,
         true},
        {"wrong types read as defaults",
         {textEntry("manifest.json", "{\"bpm\": \"fast\", \"timeSignature\": [3]}")},
         120.0,
         4,
         4,
         3.0,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries = {{"2-bass.wav", stemBytes(3.0)}, {"1-drums.wav", stemBytes(1.0)}};
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const TempPackage package(entries);
        const auto contents = TolvaPackage::open(package.file(), 48000.0, nullptr);
        ASSERT_EQ(contents.error, juce::String());
        // hasTiming is expected only where a readable manifest or tempo.json gave the tempo.
        EXPECT_EQ(contents.hasTiming, c.hasTiming);

        const auto song = MidiFileReader().read(contents.midiFile.getFullPathName().toStdString(), 48000.0);
        ASSERT_FALSE(song.tempoPoints.empty());
        EXPECT_NEAR(song.tempoPoints[0].bpm, c.bpm, 1e-3);
        ASSERT_FALSE(song.timeSignatures.empty());
        EXPECT_EQ(song.timeSignatures[0].numerator, c.numerator);
        EXPECT_EQ(song.timeSignatures[0].denominator, c.denominator);
        // The song ends with All Notes Off at the length; no notes.
        std::vector<RawMidiEvent> channelEvents;
        for (const auto& e : song.events)
        {
            // Status bytes below 0xF0 are channel messages; meta and system events are skipped.
            if (!e.bytes.empty() && e.bytes[0] < 0xF0)
                channelEvents.push_back(e);
        }
        ASSERT_EQ(channelEvents.size(), 1u);
        // The end tick at 480 per quarter: 3 s at 120 BPM is 3 × 2 × 480 = 2880, and 10 s at 150
        // BPM gives 12000.
        EXPECT_EQ(channelEvents[0].tick, std::llround(c.seconds * c.bpm / 60.0 * 480.0));
        // Controller 123 on the first channel with value 0.
        EXPECT_EQ(channelEvents[0].bytes, (std::vector<uint8_t>{0xB0, 0x7B, 0x00}));
    }
}

TEST(TolvaPackage, AppliesChordsAndLyrics)
{
    // chords.json mixes a label key, a negative time and an empty chord. lyrics.json has a plain
    // line, a line of timed and untimed words, and an empty line.
    const TempPackage package(
        {{"song.mid", midiBytes()},
         textEntry("chords.json", "[{\"time\": 2.0, \"chord\": \"G\"}, {\"time\": 0.5, \"label\": \"Am7\"}, "
                                  "{\"time\": -1, \"chord\": \"X\"}, {\"time\": 3, \"chord\": \"\"}]"),
         textEntry("lyrics.json", "{\"lyrics\": [{\"time\": 1.0, \"text\": \"Hello there\"}, {\"time\": 2.0, "
                                  "\"words\": [{\"time\": 2.0, \"text\": \"One \"}, {\"text\": \"two\"}]}, "
                                  "{\"time\": 3.0, \"text\": \"\"}]}")});
    juce::String error;
    const auto midi = TolvaPackage::midiFor(package.file(), error);
    auto song = MidiFileReader().read(midi.getFullPathName().toStdString(), 48000.0);
    // applyScore adds the package's chords and lyrics to a song already read from its MIDI file.
    TolvaPackage::applyScore(package.file(), song);

    // Only two chords survive, sorted by time: the negative time and the empty chord are dropped.
    ASSERT_EQ(song.chords.size(), 2u);
    EXPECT_EQ(song.chords[0].label, "Am7");
    EXPECT_DOUBLE_EQ(song.chords[0].endSeconds, 2.0);
    // 0.5 s at 48000 Hz is sample 24000, and the first chord ends where G begins, at 2.0 s.
    EXPECT_EQ(song.chords[0].sample, 24000);
    EXPECT_EQ(song.chords[0].tick, secondsToTick(0.5, song.tempoPoints, song.ticksPerQuarterNote));
    EXPECT_DOUBLE_EQ(song.chords[1].endSeconds, 6.0); // lasts at least four seconds

    // The empty line is dropped, which leaves three entries: one for the plain line and one for
    // each word of the second line.
    ASSERT_EQ(song.lyrics.size(), 3u);
    EXPECT_EQ(song.lyrics[0].text, "Hello there");
    EXPECT_TRUE(song.lyrics[0].startsNewLine);
    EXPECT_TRUE(song.lyrics[0].endsLine);
    // The second line is numbered 1; its first word opens it and its last word ends it.
    EXPECT_EQ(song.lyrics[1].line, 1);
    EXPECT_TRUE(song.lyrics[1].startsNewLine);
    EXPECT_FALSE(song.lyrics[1].endsLine);
    EXPECT_DOUBLE_EQ(song.lyrics[2].seconds, 2.0); // a word without time takes the line's
    EXPECT_TRUE(song.lyrics[2].endsLine);
    EXPECT_EQ(song.lyrics[2].text, "two");

    // Without the files the song keeps what it had.
    const TempPackage plain({{"song.mid", midiBytes()}});
    const auto before = song.chords.size();
    // A package without chords.json or lyrics.json leaves the song's earlier chords in place.
    TolvaPackage::applyScore(plain.file(), song);
    EXPECT_EQ(song.chords.size(), before);
}

// The package entries and the exact error text that open is expected to return.
struct ErrorCase
{
    const char* name;
    std::vector<Entry> entries;
    std::string error;
};

TEST(TolvaPackage, FailuresCarryTheirMessage)
{
    // 4000 bytes of a single repeated byte, which no decoder accepts as a stem.
    juce::MemoryBlock garbage;
    garbage.setSize(4000);
    garbage.fillWith(0x42);
    // The start of a manifest whose first stem's family comes next; each case completes it.
    const std::string badStems = "{\"stems\": [{\"family\": ";
    // A manifest must be a JSON object; arrays and numbers give the same message as broken text.
    // Stem paths that leave the archive or carry a drive letter are refused by name.
    const ErrorCase cases[] = {
        {"manifest not JSON",
         {Entry{"1-drums.wav", stemBytes(0.1)}, textEntry("manifest.json", "{oops")},
         "manifest.json is not valid JSON."},
        {"manifest an array",
         {Entry{"1-drums.wav", stemBytes(0.1)}, textEntry("manifest.json", "[{\"bpm\": 90}]")},
         "manifest.json is not valid JSON."},
        {"manifest an empty array",
         {Entry{"1-drums.wav", stemBytes(0.1)}, textEntry("manifest.json", " [] ")},
         "manifest.json is not valid JSON."},
        {"manifest a number",
         {Entry{"1-drums.wav", stemBytes(0.1)}, textEntry("manifest.json", "42")},
         "manifest.json is not valid JSON."},
        {"family 9",
         {textEntry("manifest.json", badStems + "9, \"file\": \"a.wav\"}]}")},
         "A stem has family 9; use 1 to 8."},
        {"path outside the archive",
         {textEntry("manifest.json", badStems + "2, \"file\": \"../../etc/passwd\"}]}")},
         "Invalid stem file name: ../../etc/passwd"},
        {"drive letter",
         {textEntry("manifest.json", badStems + "2, \"file\": \"C:\\\\x.wav\"}]}")},
         "Invalid stem file name: C:\\x.wav"},
        {"missing stem",
         {Entry{"song.mid", midiBytes()}, textEntry("manifest.json", badStems + "2, \"file\": \"gone.wav\"}]}")},
         "Stem not found in the .tolva file: gone.wav"},
        {"nothing to play",
         {textEntry("notes.txt", "hello")},
         "This .tolva file has no MIDI file and no readable stems (name stems like 1-drums.flac)."},
        {"stem that is no audio",
         {Entry{"song.mid", midiBytes()}, Entry{"2-bass.wav", garbage}},
         "Cannot read the stem 2-bass.wav (use wav, flac or mp3)."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TempPackage package(c.entries);
        const auto contents = TolvaPackage::open(package.file(), 48000.0, nullptr);
        // Every failure also leaves stems null.
        EXPECT_EQ(contents.error.toStdString(), c.error);
        EXPECT_EQ(contents.stems, nullptr);
    }

    // A temporary .tolva file holding text, removed at the end; stemCount reports 0 for it rather
    // than failing.
    const auto notZip = juce::File::createTempFile(".tolva");
    notZip.replaceWithText("not a zip at all");
    const auto contents = TolvaPackage::open(notZip, 48000.0, nullptr);
    EXPECT_EQ(contents.error, "This .tolva file is not a valid zip file.");
    EXPECT_EQ(TolvaPackage::stemCount(notZip), 0);
    notZip.deleteFile();
}

TEST(TolvaPackage, StemsInMemoryDecodeAndResample)
{
    const double hz = 441.0;
    // One second of a 441 Hz mono sine at amplitude 0.5: 44100 frames.
    const auto sine = makeChannels(
        1, 44100,
        [&](int, int64_t i)
        { return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0)); });
    StemTrack track;
    std::vector<float> reported;
    // Decodes a FLAC from memory, resampled to 48000 Hz, with a progress callback. The track is
    // filled in place, and the returned string is empty on success.
    const auto error = TolvaPackage::decodeStem(
        encodeAudio(sine, 44100.0, "flac"), "4-keys.flac", 48000.0, nullptr, [&](float p) { reported.push_back(p); },
        track);
    ASSERT_EQ(error, juce::String());
    // 44100 frames at 44.1 kHz become 48000 frames at 48 kHz.
    ASSERT_EQ(track.left.size(), 48000u);
    ASSERT_FALSE(reported.empty());
    // The last reported value is 0.8, not 1.
    EXPECT_FLOAT_EQ(reported.back(), 0.8f);
    double worst = 0.0;
    // The hundred samples at each end are left out; the rest is compared with the same sine
    // sampled at 48000 Hz.
    for (size_t i = 100; i < 47900; ++i)
    {
        worst =
            std::max(worst, std::abs(track.left[i]
                                     - 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0)));
        ASSERT_EQ(track.left[i], track.right[i]); // mono plays on both sides
    }
    // Within one thousandth of the ideal sine.
    EXPECT_LT(worst, 1e-3);

    // At the player's rate the samples are copied unchanged.
    StemTrack same;
    // A 32-bit WAV at 48000 Hz needs no resampling, so the left channel equals the source samples
    // exactly.
    ASSERT_EQ(TolvaPackage::decodeStem(encodeAudio(sine, 48000.0, "wav", 32), "x.wav", 48000.0, nullptr, {}, same),
              juce::String());
    EXPECT_EQ(same.left, sine[0]);

    juce::MemoryBlock junk("not audio", 9);
    // Bytes that cannot be decoded give the error naming the stem and the accepted formats.
    EXPECT_EQ(TolvaPackage::decodeStem(junk, "2-bass.mp3", 48000.0, nullptr, {}, same),
              "Cannot read the stem 2-bass.mp3 (use wav, flac or mp3).");
}

// Offset of the first occurrence of a four-letter chunk id; -1 when there is none.
int64_t chunkAt(const juce::MemoryBlock& bytes, const char* id)
{
    // Scans every offset, and the first match wins wherever it falls.
    const auto* data = static_cast<const char*>(bytes.getData());
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, id, 4) == 0)
            return static_cast<int64_t>(i);
    return -1;
}

// Writes the low count bytes of value at at, least significant first; for example, 0x01020304 with
// count 4 gives 04 03 02 01.
void putLittle(juce::MemoryBlock& bytes, int64_t at, uint32_t value, int count)
{
    for (int k = 0; k < count; ++k)
        bytes[static_cast<size_t>(at + k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// The same write, most significant byte first, as AIFF and FLAC headers store numbers.
void putBig(juce::MemoryBlock& bytes, int64_t at, uint32_t value, int count)
{
    for (int k = 0; k < count; ++k)
        bytes[static_cast<size_t>(at + k)] = static_cast<char>((value >> (8 * (count - 1 - k))) & 0xFF);
}

// A stem with an altered header, the entry name it is stored under, and the phrase that its
// refusal message must contain.
struct HostileStem
{
    const char* name;
    const char* file;
    std::function<juce::MemoryBlock()> bytes;
    const char* claim; // what the message says the header claims
};

// Stems whose headers lie, as a fuzzer made them: each used to take gigabytes or hang the loader.
// They are refused before anything is sized or decoded from them, streamed or held in memory.
TEST(TolvaPackage, StemsWhoseHeadersLieAreRefused)
{
    // 2000 frames of a ramp repeating every 50 samples, encoded as WAV with the given layout.
    const auto wav = [](int channels, double rate, int bits)
    {
        return encodeAudio(
            makeChannels(channels, 2000, [](int, int64_t i) { return static_cast<float>(i % 50) / 100.0f; }), rate,
            "wav", bits);
    };
    // In a WAV the "fmt " chunk holds channels at +10, the rate at +12 and the bits at +22.
    const auto wavWith = [wav](int at, uint32_t value, int count)
    {
        // Each call builds a fresh 48 kHz stereo 16-bit WAV and overwrites one fmt field.
        return [=]
        {
            auto bytes = wav(2, 48000.0, 16);
            putLittle(bytes, chunkAt(bytes, "fmt ") + at, value, count);
            return bytes;
        };
    };
    // By these cases the accepted rates run from 8000 to 384000 Hz: 7999 and 384001 are refused,
    // while the honest cases below pass at both ends.
    const HostileStem cases[] = {
        {"a rate of two gigahertz", "1-drums.wav", wavWith(12, 2000000000u, 4), "a sample rate of 2000000000 Hz"},
        {"a rate of 1 Hz", "2-bass.wav", wavWith(12, 1u, 4), "a sample rate of 1 Hz"},
        {"a rate just below 8 kHz", "2-bass.wav", wavWith(12, 7999u, 4), "a sample rate of 7999 Hz"},
        {"a rate just above 384 kHz", "2-bass.wav", wavWith(12, 384001u, 4), "a sample rate of 384001 Hz"},
        {"a thousand channels", "3-guitars.wav", wavWith(10, 1000u, 2), "1000 channels"},
        {"twelve bits", "4-keys.wav", wavWith(22, 12u, 2), "12 bits per sample"},
        {"a data chunk longer than the entry", "5-strings.wav",
         [&]
         {
             auto bytes = wav(2, 48000.0, 24);
             // The data chunk's size field sits four bytes after its id.
             putLittle(bytes, chunkAt(bytes, "data") + 4, 0x7FFFFFF0u, 4);
             return bytes;
         },
         "more audio than the file holds"},
        {"a truncated entry", "6-winds.wav",
         [&]
         {
             auto bytes = wav(1, 44100.0, 16);
             // Halving the bytes leaves the data chunk claiming twice what remains.
             bytes.setSize(bytes.getSize() / 2);
             return bytes;
         },
         "more audio than the file holds"},
        {"an AIFF of 64528 bits without its sound chunk", "8-click.aiff",
         []
         {
             auto bytes = encodeAudio(makeChannels(1, 2000, [](int, int64_t) { return 0.1f; }), 48000.0, "aiff", 16);
             putBig(bytes, chunkAt(bytes, "COMM") + 14, 64528u, 2);
             // The SSND id is altered too, so the file has no sound chunk, as the case name says.
             bytes[static_cast<size_t>(chunkAt(bytes, "SSND") + 3)] = 'X';
             return bytes;
         },
         "64528 bits per sample"},
        {"an AIFF claiming more frames than it holds", "7-others.aif",
         []
         {
             auto bytes = encodeAudio(makeChannels(1, 2000, [](int, int64_t) { return 0.1f; }), 48000.0, "aiff", 16);
             putBig(bytes, chunkAt(bytes, "COMM") + 10, 100000000u, 4);
             bytes[static_cast<size_t>(chunkAt(bytes, "SSND") + 3)] = 'X';
             return bytes;
         },
         "more audio than the file holds"},
        {"a FLAC claiming four billion frames", "1-drums.flac",
         []
         {
             auto bytes = encodeAudio(makeChannels(2, 2000, [](int, int64_t) { return 0.1f; }), 48000.0, "flac", 16);
             // STREAMINFO: the low 32 bits of the total sample count at bytes 22..25 of the file.
             putBig(bytes, 22, 0xFFFFFFF0u, 4);
             return bytes;
         },
         "more audio than the file holds"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes = c.bytes();
        // The full message that open and decodeStem must both return.
        const auto expected = "Cannot read the stem " + juce::String(c.file) + " (its header claims " + c.claim + ").";

        // keys-pad.wav, a healthy stem, sits beside the bad one, and the whole open still fails.
        const TempPackage package({{"song.mid", midiBytes()}, {"keys-pad.wav", stemBytes(0.1)}, {c.file, bytes}});
        TolvaPackage::Progress progress;
        const auto contents = TolvaPackage::open(package.file(), 48000.0, &progress);
        EXPECT_EQ(contents.error, expected);
        EXPECT_EQ(contents.stems, nullptr);

        StemTrack track;
        EXPECT_EQ(TolvaPackage::decodeStem(bytes, c.file, 48000.0, nullptr, {}, track), expected);
        // The stem is refused before any samples are stored.
        EXPECT_TRUE(track.left.empty());
    }

    // The archive's directory may lie as well: a WAV of a few kilobytes whose entry and data chunk
    // both claim 100 MB.
    {
        auto bytes = wav(2, 48000.0, 16);
        putLittle(bytes, chunkAt(bytes, "data") + 4, 100000000u, 4);
        const TempPackage package({{"song.mid", midiBytes()}, {"2-bass.wav", bytes}});
        juce::MemoryBlock zip;
        ASSERT_TRUE(package.file().loadFileAsData(zip));
        // The directory names the entry last; its record starts 46 bytes before the name.
        const auto* data = static_cast<const char*>(zip.getData());
        int64_t record = -1;
        // Searches backwards from the end, where the central directory lies, and stops at 46 so
        // the record offset stays non-negative.
        for (int64_t at = static_cast<int64_t>(zip.getSize()) - 10; at >= 46 && record < 0; --at)
            if (std::memcmp(data + at, "2-bass.wav", 10) == 0)
                record = at - 46;
        ASSERT_GE(record, 0);
        // Confirms that the match is a central directory record, not the local header.
        ASSERT_EQ(std::memcmp(data + record, "PK\x01\x02", 4), 0);
        putLittle(zip, record + 20, 100000044u, 4); // compressed and uncompressed size
        putLittle(zip, record + 24, 100000044u, 4);
        ASSERT_TRUE(package.file().replaceWithData(zip.getData(), zip.getSize()));
        const auto contents = TolvaPackage::open(package.file(), 48000.0, nullptr);
        EXPECT_EQ(contents.error,
                  "Cannot read the stem 2-bass.wav (its header claims more audio than the file holds).");
    }

    // The same checks leave honest extremes alone: 8 kHz 8-bit mono, 384 kHz, and a FLAC of pure
    // silence, which compresses further than any music.
    const HostileStem honest[] = {
        {"8 kHz 8-bit mono", "1-drums.wav", [&] { return wav(1, 8000.0, 8); }, ""},
        {"384 kHz", "2-bass.wav", [&] { return wav(2, 384000.0, 32); }, ""},
        {"a minute of silence", "3-guitars.flac",
         []
         { return encodeAudio(makeChannels(2, 48000 * 60, [](int, int64_t) { return 0.0f; }), 48000.0, "flac", 16); },
         ""},
    };
    for (const auto& c : honest)
    {
        SCOPED_TRACE(c.name);
        const TempPackage package({{"song.mid", midiBytes()}, {c.file, c.bytes()}});
        const auto contents = TolvaPackage::open(package.file(), 48000.0, nullptr);
        EXPECT_EQ(contents.error, juce::String());
        ASSERT_NE(contents.stems, nullptr);
        EXPECT_GT(contents.stems->length, 0);
    }
}

// A package whose stems do not fit its own entries cannot make a song of them either: the MIDI
// file generated for a package without one takes its length from honest stems only.
TEST(TolvaPackage, LyingStemsGiveNoSongLength)
{
    auto bytes = encodeAudio(makeChannels(1, 4800, [](int, int64_t) { return 0.1f; }), 48000.0, "wav", 16);
    putLittle(bytes, chunkAt(bytes, "fmt ") + 12, 1u, 4); // 4800 frames at 1 Hz: "80 minutes"
    const TempPackage package({{"1-drums.wav", bytes}});
    juce::String error;
    // The stem counts as unreadable, which leaves nothing to build a song from: midiFor returns an
    // empty File and sets the error.
    EXPECT_EQ(TolvaPackage::midiFor(package.file(), error), juce::File());
    EXPECT_EQ(error, "This .tolva file has no MIDI file and no readable stems (name stems like 1-drums.flac).");
}

TEST(TolvaPackage, CancelEndsWithoutStemsOrError)
{
    const TempPackage package({{"song.mid", midiBytes()}, {"1-drums.wav", stemBytes(1.0)}});
    TolvaPackage::Progress progress;
    progress.cancel = true;
    // The flag, set before open, ends the load at once: cancelled, no error and no stems.
    const auto contents = TolvaPackage::open(package.file(), 48000.0, &progress);
    EXPECT_TRUE(contents.cancelled);
    EXPECT_EQ(contents.error, juce::String());
    EXPECT_EQ(contents.stems, nullptr);
}
} // namespace

namespace
{
// A package the fuzzer damaged: one entry's stream read nothing while claiming more was coming, and
// the audio decoders probing it waited for ever. Opening it must end, with or without stems.
TEST(TolvaPackage, DamagedEntriesDoNotHang)
{
    const juce::File damaged(TOLVA_PACKAGE_FIXTURES "/damaged-entry.tolva");
    ASSERT_TRUE(damaged.existsAsFile());
    // A hang ends the test at its time limit.
    const auto contents = TolvaPackage::open(damaged, 48000.0, nullptr);
    // Either outcome passes; the test only needs open to return.
    EXPECT_TRUE(contents.stems != nullptr || contents.error.isNotEmpty());

    // Entry names that are not UTF-8 are never matched (the sanitizer build checks the reading).
    const juce::File badName(TOLVA_PACKAGE_FIXTURES "/invalid-utf8-name.tolva");
    ASSERT_TRUE(badName.existsAsFile());
    const auto opened = TolvaPackage::open(badName, 48000.0, nullptr);
    EXPECT_TRUE(opened.stems != nullptr || opened.error.isNotEmpty());
    // stemCount on the package with names that are not UTF-8 still returns a count.
    EXPECT_GE(TolvaPackage::stemCount(badName), 0);
}
} // namespace
