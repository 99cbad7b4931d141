/*
 * Tests TolvaBuilder, which scans a folder into a plan and builds a .tolva zip archive from it.
 * Each test writes stems with writeStem and a MIDI file with writeMidi into a fresh Folder, then
 * calls scan to get the plan: items, counts, warnings and ignored names. It then calls build with
 * a flag, a target and a progress callback that may return false to cancel. The archive is checked
 * through entriesOf, which walks the zip local headers, and through TolvaPackage::open or
 * juce::ZipFile. The fixture points TMPDIR at a folder of its own, so workingFoldersLeft can tell
 * whether build removed its working folders.
 */
#include "package/TolvaBuilder.h"
#include "AudioFiles.h"
#include "MidiWriter.h"
#include "TempFolder.h"
#include "package/TolvaPackage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace testsupport;

namespace
{
// A folder in the temporary directory, removed with the object.
// Every folder of these tests is a fresh temporary one.
struct Folder : TempFolder
{
    Folder()
        : TempFolder("tolva-builder-test")
    {
    }
};

// Writes a stereo sine file at the given rate and bit depth, creating the parent folder first so
// paths in subfolders work; the ASSERT returns only from this helper, though gtest still marks the
// test failed.
void writeStem(const juce::File& file, double seconds, int bits = 24, double rate = 48000.0)
{
    file.getParentDirectory().createDirectory();
    // One second at 48000 Hz gives 48000 frames; truncation drops any fractional frame.
    const auto frames = static_cast<int64_t>(seconds * rate);
    ASSERT_TRUE(
        writeAudioFile(file,
                       makeChannels(2, frames,
                                    [](int c, int64_t i)
                                    { return static_cast<float>(std::sin(0.01 * static_cast<double>(i) + c)) * 0.5f; }),
                       rate, bits));
}

// A one-track MIDI file with a single note 60 on channel 0, from tick 0 to tick 480.
void writeMidi(const juce::File& file)
{
    MidiWriter writer;
    writer.addTrack().noteOn(0, 0, 60, 100).noteOff(480, 0, 60);
    const auto bytes = writer.bytes();
    file.replaceWithData(bytes.data(), bytes.size());
}

// Each test gets its own temporary directory, so that the check for leftover working folders sees
// only this test's, even when tests run side by side.
class TolvaBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the previous TMPDIR, with an empty string standing for unset, so TearDown can put
        // it back.
        previous = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
        ownTemp.dir.createDirectory();
        // The third argument 1 overwrites any existing value.
        setenv("TMPDIR", ownTemp.dir.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        if (previous.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previous.c_str(), 1);
    }
    bool workingFoldersLeft() const
    {
        // Only direct children are searched, by the name pattern of the working folders.
        return !ownTemp.dir.findChildFiles(juce::File::findDirectories, false, "Tolva2-maker-*").isEmpty();
    }

    Folder ownTemp;
    std::string previous;
};

// Names and compression methods of the entries, read from the local file headers.
std::vector<std::pair<juce::String, int>> entriesOf(const juce::File& package)
{
    // A load failure leaves data empty, and the loop then yields no entries.
    juce::MemoryBlock data;
    package.loadFileAsData(data);
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    std::vector<std::pair<juce::String, int>> entries;
    // Each local header is 30 bytes long before its name. The loop stops at the first signature
    // that is not a local header, such as the central directory, or when fewer than 30 bytes
    // remain.
    for (size_t at = 0; at + 30 <= data.getSize();)
    {
        if (bytes[at] != 'P' || bytes[at + 1] != 'K' || bytes[at + 2] != 3 || bytes[at + 3] != 4)
            break;
        // Little-endian reads relative to the current header; u32 joins two u16 halves.
        auto u16 = [&](size_t o) { return bytes[at + o] | (bytes[at + o + 1] << 8); };
        auto u32 = [&](size_t o) { return static_cast<size_t>(u16(o) | (u16(o + 2) << 16)); };
        // Offsets follow the zip local header layout: method at 8, compressed size at 18, name
        // length at 26 and extra field length at 28; method 0 means stored.
        const int method = u16(8);
        const size_t compressed = u32(18);
        const size_t nameLength = static_cast<size_t>(u16(26));
        const size_t extra = static_cast<size_t>(u16(28));
        entries.emplace_back(
            juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + at + 30), static_cast<int>(nameLength)),
            method);
        // Moves to the next header; for example, an 8-byte name, no extra field and 1000 bytes of
        // data move at forward by 1038.
        at += 30 + nameLength + extra + compressed;
    }
    return entries;
}

TEST_F(TolvaBuilderTest, StoresMidiFirstAndStemsUncompressed)
{
    Folder folder;
    // The stems are written out of numeric order; the expectations below want them sorted by
    // number.
    writeStem(folder / "2-bass.wav", 1.0);
    writeStem(folder / "1-drums.wav", 1.0);
    writeMidi(folder / "song.mid");
    (folder / ".hidden").replaceWithText("x");
    (folder / "Thumbs.db").replaceWithText("x");
    (folder / "notes.txt").replaceWithText("x");
    (folder / "lyrics.json").replaceWithText("[]");

    // Per the expectations, the hidden file and Thumbs.db vanish without mention, notes.txt is
    // listed as ignored, and lyrics.json becomes an item.
    const auto plan = TolvaBuilder::scan(folder.dir);
    EXPECT_EQ(plan.stemCount, 2);
    EXPECT_TRUE(plan.hasMidi);
    EXPECT_FALSE(plan.hasTempo);
    EXPECT_EQ(plan.ignored, juce::StringArray("notes.txt"));
    EXPECT_TRUE(plan.warnings.isEmpty()) << plan.warnings.joinIntoString(" | ");
    // Four items: the MIDI file first, then the two stems, then lyrics.json.
    ASSERT_EQ(plan.items.size(), 4u);
    EXPECT_EQ(plan.items[0].description, "song.mid   tempo, lyrics, chords, MIDI parts");
    EXPECT_EQ(plan.items[1].description, "1-drums.wav   family 1 Drums (shown as \"drums\")");
    EXPECT_EQ(plan.items[3].description, "lyrics.json   lyrics (replace those from the MIDI file)");

    const auto target = folder / "out.tolva";
    std::vector<float> fractions;
    // With the flag false no stem is converted; the callback returns true to go on and records
    // every fraction.
    const auto result = TolvaBuilder::build(plan, false, target,
                                            [&](float f, const juce::String&)
                                            {
                                                fractions.push_back(f);
                                                return true;
                                            });
    ASSERT_TRUE(result.ok) << result.error;
    // The reported size must equal the finished file, and the .part file that build writes to must
    // be gone.
    EXPECT_EQ(result.bytes, target.getSize());
    EXPECT_FALSE(target.getSiblingFile("out.tolva.part").exists());
    const std::vector<std::pair<juce::String, int>> expected = {
        {"song.mid", 0}, {"1-drums.wav", 0}, {"2-bass.wav", 0}, {"lyrics.json", 0}};
    // Every entry has method 0, so none is compressed, and the entries keep the plan's order.
    EXPECT_EQ(entriesOf(target), expected);
    EXPECT_EQ(fractions.back(), 1.0f);

    // What the builder writes, the reader opens.
    const auto contents = TolvaPackage::open(target, 48000.0, nullptr);
    ASSERT_EQ(contents.error, juce::String());
    ASSERT_NE(contents.stems, nullptr);
    EXPECT_EQ(contents.stems->tracks.size(), 2u);
    EXPECT_EQ(contents.stems->length, 48000);
}

TEST_F(TolvaBuilderTest, ConvertsWavAndAiffToFlac)
{
    Folder folder;
    writeStem(folder / "1-drums.wav", 0.5, 32); // float
    // The bass stem sits in a subfolder; the expected entries below store it at the root as
    // 2-bass.flac.
    writeStem((folder / "stems").getChildFile("2-bass.wav"), 0.5, 16);
    writeStem(folder / "4-keys.aiff", 0.5, 24);
    (folder / "3-guitar.mp3").replaceWithText("not really an mp3");
    // Two MIDI files: the plan is expected to take b2.mid over b10.mid, store it as song.mid and
    // warn about the other.
    writeMidi(folder / "b10.mid");
    writeMidi(folder / "b2.mid");

    const auto plan = TolvaBuilder::scan(folder.dir);
    // The unreadable mp3 still counts as one of the four stems; it draws a warning and is stored
    // unchanged.
    EXPECT_EQ(plan.stemCount, 4);
    EXPECT_EQ(plan.items[0].storedName, "song.mid");
    EXPECT_EQ(plan.items[0].description, "b2.mid   saved as song.mid   tempo, lyrics, chords, MIDI parts");
    EXPECT_TRUE(plan.warnings.contains("3-guitar.mp3 cannot be read as audio."));
    EXPECT_TRUE(plan.warnings.contains("There are 2 MIDI files; b2.mid is used. Name the one you want song.mid."));

    const auto target = folder / "out.tolva";
    juce::StringArray texts;
    // With the flag true, wav and aiff stems become FLAC; the callback gathers each distinct
    // progress text.
    const auto result = TolvaBuilder::build(plan, true, target,
                                            [&](float, const juce::String& text)
                                            {
                                                texts.addIfNotAlreadyThere(text);
                                                return true;
                                            });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(texts.contains("Converting 1-drums.wav to FLAC"));
    // Converted stems are also written without zip compression, as method 0 throughout the
    // expected entries shows.
    EXPECT_TRUE(texts.contains("Writing the .tolva file (no compression)"));
    const std::vector<std::pair<juce::String, int>> expected = {
        {"song.mid", 0}, {"1-drums.flac", 0}, {"2-bass.flac", 0}, {"3-guitar.mp3", 0}, {"4-keys.flac", 0}};
    EXPECT_EQ(entriesOf(target), expected);

    // 32-bit float becomes 24-bit FLAC, 16-bit stays 16-bit, 24-bit stays 24-bit.
    juce::ZipFile zip(target);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::pair<const char*, unsigned int> depths[] = {
        {"1-drums.flac", 24}, {"2-bass.flac", 16}, {"4-keys.flac", 24}};
    // 0.5 s at 48000 Hz is 24000 frames in each converted stem.
    for (const auto& [name, bits] : depths)
    {
        // The zip entry stream goes to the reader, which owns it from then on.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
            std::unique_ptr<juce::InputStream>(zip.createStreamForEntry(zip.getIndexOfFileName(name)))));
        ASSERT_NE(reader, nullptr) << name;
        EXPECT_EQ(reader->bitsPerSample, bits) << name;
        EXPECT_EQ(reader->lengthInSamples, 24000) << name;
    }
    // No working folder is left behind.
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(TolvaBuilderTest, WarnsAboutWhatThePackageLacks)
{
    // One scan scenario: the stems to write, whether song.mid exists, and the exact warning list
    // expected, in order.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> stems; // file, seconds (44.1 kHz when the name says so)
        bool midi;
        juce::StringArray warnings;
    };
    // The lengths case mixes 1 s and 2 s stems and puts two stems in family 1 and two in family 8;
    // only family 1 draws a warning, so two click stems pass.
    const Case cases[] = {
        {"no stems",
         {},
         true,
         juce::StringArray("No audio stems found. Name them like 1-drums.wav, 2-bass.wav, ... (number 1-8 or a family "
                           "name).")},
        {"no timing",
         {{"1-drums.wav", 1.0}},
         false,
         juce::StringArray("No MIDI file and no tempo.json: Tolva Studio will not play its own click and shows no beat "
                           "display (a click stem named 8-click works).")},
        {"lengths and families",
         {{"1-drums.wav", 1.0}, {"1-loops.wav", 2.0}, {"8-click.wav", 1.0}, {"8-count.wav", 1.0}},
         true,
         juce::StringArray("The stems differ in length (1.0 s to 2.0 s). They should all start at the same point and "
                           "have the same length.",
                           "More than one stem in family 1: they are mixed together.")},
        {"another rate",
         {{"1-drums.wav", 1.0}, {"2-bass-44k.wav", 1.0}},
         true,
         juce::StringArray("2-bass-44k.wav has another sample rate (44100 Hz instead of 48000 Hz). Tolva Studio "
                           "converts it, but check the length.")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Folder folder;
        for (const auto& [name, seconds] : c.stems)
            writeStem(folder / name, seconds, 24, juce::String(name).contains("44k") ? 44100.0 : 48000.0);
        if (c.midi)
            writeMidi(folder / "song.mid");
        // Joining with newlines compares the whole list, order included, and shows it in one
        // message.
        EXPECT_EQ(TolvaBuilder::scan(folder.dir).warnings.joinIntoString("\n"), c.warnings.joinIntoString("\n"));
    }
}

TEST_F(TolvaBuilderTest, FailuresAndCancelLeaveNothingBehind)
{
    Folder folder;
    // An empty folder gives an empty plan, and build refuses it with this error even without a
    // callback.
    EXPECT_EQ(TolvaBuilder::build(TolvaBuilder::scan(folder.dir), false, folder / "x.tolva", {}).error,
              "Nothing to put in the file.");

    writeStem(folder / "1-drums.wav", 2.0);
    const auto plan = TolvaBuilder::scan(folder.dir);
    // A target in a folder that does not exist; the error begins with the path and then a
    // parenthesis holding the reason.
    const auto unwritable = juce::File("/nonexistent-folder/x.tolva");
    const auto failed = TolvaBuilder::build(plan, false, unwritable, {});
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.startsWith("Cannot write /nonexistent-folder/x.tolva (")) << failed.error;

    // Cancelled while converting: an existing target stays as it was, no .part file.
    const auto target = folder / "keep.tolva";
    target.replaceWithText("old package");
    // A callback returning false cancels at the first progress report during conversion: cancelled
    // is set, ok is false and error stays empty.
    const auto cancelled = TolvaBuilder::build(plan, true, target, [](float, const juce::String&) { return false; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, juce::String());
    // The old content survives, and the .part sibling is removed.
    EXPECT_EQ(target.loadFileAsString(), "old package");
    EXPECT_FALSE((folder / "keep.tolva.part").exists());
    EXPECT_FALSE(workingFoldersLeft());
}
} // namespace
