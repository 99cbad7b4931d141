/*
 * Tests the scanner two ways: the synchronous `scan`, which turns one file into a length in
 * seconds plus lyric, chord, MIDI-note and audio flags, and the threaded `request` path. Inputs
 * cover MIDI files and packages built in memory with `MidiWriter` and `encodeAudio`, an optional
 * corpus file, and damaged or missing files. The threaded test shows a new request replacing the
 * queued files, results arriving on the message thread, and `SetlistLibrary::applySongInfo`
 * storing them.
 */
#include "library/SongInfoScanner.h"
#include "AudioFiles.h"
#include "MessageLoop.h"
#include "MidiWriter.h"
#include "Packages.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
juce::MemoryBlock asBlock(const std::vector<uint8_t>& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// 120 BPM, 480 ticks a quarter: 960 ticks are one second.
std::vector<uint8_t> songWithLyricsAndNotes()
{
    MidiWriter writer(480);
    // The note-off at 1920 ticks falls at 2.0 s, which is the length the first case expects; the
    // lyric at 480 ticks falls at 0.5 s.
    writer.addTrack().tempo(0, 120.0).lyric(0, "Hel").noteOn(0, 0, 60, 90).lyric(480, "lo ").noteOff(1920, 0, 60);
    return writer.bytes();
}

// Note-ons of velocity 0 only, and a lyric after the last of them.
std::vector<uint8_t> silentSongWithLyric()
{
    MidiWriter writer(480);
    // The lyric at 2880 ticks (3.0 s) sets the length. The only note-on has velocity 0, so the
    // expected MIDI flag is 0.
    writer.addTrack().tempo(0, 120.0).noteOn(0, 1, 64, 0).lyric(2880, "late");
    return writer.bytes();
}

std::vector<uint8_t> songWithMarkerChords()
{
    MidiWriter writer(480);
    // Marker texts are the chords here; the note-off at 2880 ticks gives 3.0 s.
    writer.addTrack().tempo(0, 120.0).marker(0, "Am").noteOn(0, 9, 36, 100).marker(960, "G7").noteOff(2880, 9, 36);
    return writer.bytes();
}

juce::MemoryBlock stem(double seconds = 0.1)
{
    // One channel of a constant 0.1 at 48000 Hz, so the default 0.1 s is 4800 frames and 1.5 s is
    // 72000.
    return encodeAudio(makeChannels(1, static_cast<int64_t>(seconds * 48000), [](int, int64_t) { return 0.1f; }),
                       48000.0);
}

struct Expected
{
    double length;
    // The flags are compared as exact integers, 0 or 1.
    int32_t lyrics, chords, midi, audio;
};

void expectInfo(const SongInfoScanner::Info& info, const Expected& e)
{
    // Only the length gets a tolerance, since it comes from tick and sample arithmetic.
    EXPECT_NEAR(info.lengthSeconds, e.length, 1e-6);
    EXPECT_EQ(info.hasLyrics, e.lyrics);
    EXPECT_EQ(info.hasChords, e.chords);
    EXPECT_EQ(info.hasMidi, e.midi);
    EXPECT_EQ(info.hasAudio, e.audio);
}

TEST(SongInfoScanner, FactsOfMidiFilesAndPackages)
{
    const TempFolder folder;
    auto write = [&](const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder / name;
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    };
    // The last chord starts at 3.0 s; with the four seconds the case comment gives it, the package
    // length is 7.0.
    const auto chordsJson =
        textEntry("chords.json", "[{\"time\": 0.5, \"chord\": \"C\"}, {\"time\": 3.0, \"chord\": \"F\"}]");
    const TempPackage withStem({{"song.mid", asBlock(songWithLyricsAndNotes())}, {"1-drums.wav", stem()}, chordsJson},
                               "full.tolva");
    const TempPackage noStemsNoNotes({{"song.mid", asBlock(silentSongWithLyric())}}, "quiet.tolva");
    const TempPackage stemsOnly({{"2-bass.wav", stem(1.5)}}, "stems.tolva");
    juce::MemoryBlock garbage(2000);
    // A block of one repeated byte value is read as neither a MIDI file nor a package; the
    // expected result is all zeros.
    garbage.fillWith(0x5A);

    struct Case
    {
        const char* name;
        juce::File file;
        Expected expected;
    };
    const Case cases[] = {
        {"lyrics and notes", write("a.mid", asBlock(songWithLyricsAndNotes())), {2.0, 1, 0, 1, 0}},
        {"silent notes, lyric last", write("b.kar", asBlock(silentSongWithLyric())), {3.0, 1, 0, 0, 0}},
        {"marker chords", write("c.midi", asBlock(songWithMarkerChords())), {3.0, 0, 1, 1, 0}},
        // The package's chords replace the file's; the last lasts four seconds past its start.
        {"package with a stem and chords", withStem.file(), {7.0, 1, 1, 1, 1}},
        {"package without stems or notes", noStemsNoNotes.file(), {3.0, 1, 0, 0, 0}},
        // Its generated MIDI file lasts as long as the stem.
        {"package of stems only", stemsOnly.file(), {1.5, 0, 0, 0, 1}},
        {"not a MIDI file", write("garbage.mid", garbage), {0.0, 0, 0, 0, 0}},
        {"damaged package", write("garbage.tolva", garbage), {0.0, 0, 0, 0, 0}},
        {"missing file", folder / "gone.mid", {0.0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // `scan` is static and blocking, so no message loop is needed here.
        expectInfo(SongInfoScanner::scan(c.file), c.expected);
    }
}

// A real karaoke file of the corpus: 880 lyric events over about five minutes.
TEST(SongInfoScanner, CorpusKaraokeFile)
{
    const auto corpus = corpusDirectory();
    // Without a corpus directory the test is skipped, not failed.
    if (corpus.empty())
        GTEST_SKIP() << "no corpus";
    const juce::File file((corpus / "karaoke" / "mtok__I_Gotta_Feeling.mid").string());
    ASSERT_TRUE(file.existsAsFile());
    const auto info = SongInfoScanner::scan(file);
    EXPECT_NEAR(info.lengthSeconds, 299.9, 0.5);
    EXPECT_EQ(info.hasLyrics, 1);
    EXPECT_EQ(info.hasMidi, 1);
    EXPECT_EQ(info.hasAudio, 0);
}

// The scanner's thread reads while holding the song-read lock, a new request replaces what is
// still queued, and the results arrive on the message thread, where the library takes them.
TEST(SongInfoScanner, RequestsReplaceTheQueueAndResultsReachTheLibrary)
{
    const TempFolder folder;
    std::vector<juce::File> files;
    for (const auto* name : {"one.mid", "two.mid", "three.mid", "four.mid"})
    {
        const auto bytes = songWithLyricsAndNotes();
        files.push_back(folder / name);
        files.back().replaceWithData(bytes.data(), bytes.size());
    }
    SetlistLibrary library;
    library.setlists = {{"A", {}}, {"B", {}}};
    for (const auto& f : files)
    {
        SongEntry song;
        song.file = f;
        library.setlists[0].songs.push_back(song);
    }
    // The same file now sits in two setlists, yet `filesToScan` still returns four files, so it is
    // listed once.
    library.setlists[1].songs.push_back(library.setlists[0].songs[3]); // in both setlists

    MessageLoop loop;
    std::mutex songReadMutex;
    std::vector<juce::File> received;
    bool allOnMessageThread = true;
    auto scanner = std::make_unique<SongInfoScanner>(
        songReadMutex,
        [&](const juce::File& file, const SongInfoScanner::Info& info)
        {
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            received.push_back(file);
            library.applySongInfo(file, info);
            if (received.size() == 2)
                MessageLoop::stop();
        });
    {
        // Holding the lock keeps the scanner thread stuck after it takes the first file, so the
        // queue settles at exactly three.
        std::unique_lock<std::mutex> reading(songReadMutex);
        auto request = library.filesToScan();
        ASSERT_EQ(request, files);
        scanner->request(request);
        // The thread takes the first file and waits for the lock; the rest stays queued.
        for (int i = 0; i < 2000 && scanner->queued() != 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(scanner->queued(), 3u);
        // The new request replaces the two files still queued behind `files[3]`, leaving one.
        scanner->request({files[3]});
        EXPECT_EQ(scanner->queued(), 1u);
    }
    // The lock was released at the end of the block above. The loop runs until the callback stops
    // it after the second result.
    loop.run();
    EXPECT_EQ(received, (std::vector<juce::File>{files[0], files[3]}));
    EXPECT_TRUE(allOnMessageThread);
    EXPECT_EQ(scanner->queued(), 0u);
    // The scanner is destroyed before the library is checked, so no callback can touch it
    // afterwards.
    scanner.reset();

    // The file in both setlists was read once and both entries took the result.
    for (const auto* song : {&library.setlists[0].songs[3], &library.setlists[1].songs[0]})
    {
        EXPECT_EQ(song->length, 2.0);
        EXPECT_EQ(song->lyrics, 1);
        EXPECT_EQ(song->midi, 1);
        // The entry records the file's modification time in milliseconds, which lets the library
        // tell later whether it changed.
        EXPECT_EQ(song->fileTime, files[3].getLastModificationTime().toMilliseconds());
    }
    EXPECT_TRUE(library.isDirty());
    // The two dropped files were never scanned, so they are still reported as needing a scan.
    EXPECT_EQ(library.filesToScan(), (std::vector<juce::File>{files[1], files[2]}));
}
} // namespace
