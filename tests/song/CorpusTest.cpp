/*
 * Runs the MIDI file reader over a shared corpus of real files, when one is present, and checks
 * each resulting Song against the rules it must keep. corpusFiles gathers the files in sorted
 * order. checkInvariants rebuilds a TempoMap from the song's own tempo points and compares every
 * event time with it. joinedLyrics rebuilds readable text from the lyric word flags so that known
 * phrases can be searched for. Each test skips when the corpus directory is empty instead of
 * failing.
 */
#include "song/MidiFileReader.h"
#include "song/TempoMap.h"
#include "song/TextEncoding.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{

// Collects every regular file under the corpus directory except the manifest. An empty directory
// path gives an empty list, which the tests turn into a skip.
std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    const auto dir = testsupport::corpusDirectory();
    if (dir.empty())
        return files;

    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "MANIFEST.tsv")
            files.push_back(entry.path());
    // Directory iteration has no defined order, so sorting keeps runs and failure output
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// ASSERT failures here return only from this helper, so the calling loop still goes on to the next
// file. Every message carries the file name.
void checkInvariants(const Song& song, const std::string& name)
{
    ASSERT_FALSE(song.tempoPoints.empty()) << name;
    // The first tempo point anchors the map at tick 0 and second 0, and later ticks must strictly
    // rise, so no two points share a tick.
    EXPECT_EQ(song.tempoPoints.front().tick, 0) << name;
    EXPECT_EQ(song.tempoPoints.front().seconds, 0.0) << name;
    for (size_t i = 1; i < song.tempoPoints.size(); ++i)
        ASSERT_LT(song.tempoPoints[i - 1].tick, song.tempoPoints[i].tick) << name;

    ASSERT_FALSE(song.timeSignatures.empty()) << name;
    // A time signature must already apply at the start of the song, so no opening bar is left
    // without one.
    EXPECT_LE(song.timeSignatures.front().tick, 0) << name;

    // The same tempo map again, from the song's own points: every event time must be its time.
    TempoMap map(song.ticksPerQuarterNote);
    for (const auto& point : song.tempoPoints)
        map.addTempo(point.tick, point.bpm);
    map.finalise();

    for (size_t i = 0; i < song.events.size(); ++i)
    {
        const auto& e = song.events[i];
        // Exact equality, with no tolerance: the reader must reach event times through the same
        // map arithmetic used here.
        ASSERT_EQ(e.seconds, map.tickToSeconds(e.tick)) << name << " event " << i;
        ASSERT_EQ(e.sample, map.tickToSample(e.tick, song.sampleRate)) << name << " event " << i;
        if (i > 0)
        {
            const auto& p = song.events[i - 1];
            // Events are ordered by sample, and among equal samples by track number.
            ASSERT_TRUE(p.sample < e.sample || (p.sample == e.sample && p.track <= e.track)) << name << " event " << i;
        }
    }

    for (const auto& lyric : song.lyrics)
    {
        // Lyric times come from the file library's time analysis, samples from the tempo map:
        // the two must agree exactly.
        ASSERT_EQ(lyric.sample, std::llround(lyric.seconds * song.sampleRate)) << name;
        ASSERT_TRUE(TextEncoding::isValidUtf8(lyric.text)) << name;
    }

    for (size_t i = 1; i < song.sections.size(); ++i)
        ASSERT_LE(song.sections[i - 1].tick, song.sections[i].tick) << name;
    for (const auto& chord : song.chords)
        ASSERT_GE(chord.endSeconds, chord.seconds + 0.0099) << name;
}

// Inserts one space before a piece that starts a new word or follows a piece that ended one, and
// never a leading space. For example, pieces "Hel", "lo" and "world", with startsNewWord set only
// on the third, give "Hello world".
std::string joinedLyrics(const Song& song)
{
    std::string text;
    bool previousEndsWord = false;
    for (const auto& lyric : song.lyrics)
    {
        if (!text.empty() && (lyric.startsNewWord || previousEndsWord))
            text += ' ';
        text += lyric.text;
        previousEndsWord = lyric.endsWord;
    }
    return text;
}

} // namespace

// A file in the malformed folder may throw, but only with one of the reader's two exact messages;
// a file elsewhere that throws fails the test. Every read must finish within one second.
TEST(Corpus, EveryFileReadsOrFailsWithTheReadersMessage)
{
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "the shared MIDI corpus is not available at " << TOLVA_CORPUS_DIR;

    int read = 0;
    for (const auto& path : files)
    {
        // Only the name of the file's immediate parent folder decides whether it may fail.
        const bool malformed = path.parent_path().filename() == "malformed";
        const auto start = std::chrono::steady_clock::now();
        try
        {
            const Song song = MidiFileReader().read(path.string(), 48000.0);
            checkInvariants(song, path.filename().string());
            ++read;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_TRUE(malformed) << path << ": " << e.what();
            // The message carries the full path exactly as it was passed to read.
            EXPECT_EQ(std::string(e.what()), "Cannot read MIDI file: " + path.string());
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_TRUE(malformed) << path << ": " << e.what();
            EXPECT_STREQ(e.what(), "ticksPerQuarterNote must be positive");
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << path; // guards against runaway parsing
    }
    // A floor on successful reads catches a reader that starts rejecting good files while still
    // throwing the expected messages.
    EXPECT_GE(read, 54);
}

// The lyrics in these files are stored in Windows-1252, so the UTF-8 sequences for accented
// letters can only appear if the reader converted them.
TEST(Corpus, Windows1252LyricsComeOutAsUtf8)
{
    const auto dir = testsupport::corpusDirectory();
    if (dir.empty())
        GTEST_SKIP() << "the shared MIDI corpus is not available at " << TOLVA_CORPUS_DIR;

    const Song spanish = MidiFileReader().read((dir / "karaoke/dwm__shakira-tu_lyrics_and_kar.mid").string(), 48000.0);
    const std::string spanishText = joinedLyrics(spanish);
    EXPECT_NE(spanishText.find("Te regalo mi cintura"), std::string::npos);
    EXPECT_NE(spanishText.find("m\xC3\xA1s"), std::string::npos); // más
    EXPECT_NE(spanishText.find("t\xC3\xBA"), std::string::npos);  // tú

    const Song lithium = MidiFileReader().read((dir / "karaoke/dwm__Lithium_4.kar").string(), 48000.0);
    // The literal is split after each hex escape so that the letters that follow, b and c, are not
    // read as more hex digits.
    EXPECT_NE(joinedLyrics(lithium).find("F\xC3\xA1"
                                         "bio C\xC3\xA1us S\xC3\xAD"
                                         "coli"),
              std::string::npos);
}

// Spot checks on three corpus files: marker names filtered into sections, a file without tempo
// events falling back to one 120 BPM point, and a format 2 file still giving events.
TEST(Corpus, KnownContentIsFound)
{
    const auto dir = testsupport::corpusDirectory();
    if (dir.empty())
        GTEST_SKIP() << "the shared MIDI corpus is not available at " << TOLVA_CORPUS_DIR;

    const Song markers =
        MidiFileReader().read((dir / "chords-markers/dwm__jennifer_lopez-que_hiciste.mid").string(), 48000.0);
    std::vector<std::string> names;
    for (const auto& s : markers.sections)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Intro", "Verse 1", "Chorus 1", "Verse 2", "Chorus 2", "Chorus 3",
                                               "Fine"})); // "Special" and "Lead reprise" are no section words
    // Its copyright line starts with the lyric "(c) ": no chord C for the whole song.
    EXPECT_TRUE(markers.chords.empty());

    const Song noTempo = MidiFileReader().read((dir / "general/openmsx__ttsong_iii_imuh3.mid").string(), 48000.0);
    ASSERT_EQ(noTempo.tempoPoints.size(), 1u);
    EXPECT_EQ(noTempo.tempoPoints[0].bpm, 120.0);

    const Song format2 = MidiFileReader().read((dir / "general/dwm__Dark_Forces_format2.mid").string(), 48000.0);
    EXPECT_FALSE(format2.events.empty());
}
