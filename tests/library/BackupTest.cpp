/*
 * Tests backups of the setlist library: writing it to an XML file, reading that file back with
 * size, structure and UTF-8 checks, restoring it into fresh settings, building the question shown
 * before a restore, and keeping dated safety copies. The fixture builds a library of two setlists,
 * one holding a real file and a missing one, and the `restored` helper turns a parsed backup
 * document into a loaded library the way a restore does. The BackupXml and BackupBytes tests go
 * below Backup to the parser itself, giving the exact inputs it must accept and refuse.
 */
#include "library/Backup.h"
#include "library/BackupXml.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace
{
class BackupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SongEntry intro;
        intro.file = folder / "Intro.mid";
        // Writing the file makes it exist, so it has a modification time to record below.
        intro.file.replaceWithText("x");
        intro.name = "Opening";
        intro.transpose = -2;
        intro.volume = 3;
        intro.length = 183.5;
        intro.lyrics = 1;
        intro.chords = 0;
        intro.midi = 1;
        intro.audio = 0;
        // The recorded time equals the file's own, which is what lets a restore keep the length
        // and other facts rather than drop them.
        intro.fileTime = intro.file.getLastModificationTime().toMilliseconds();
        SongEntry missing;
        // A song whose folder does not exist; its path must still survive the round trip.
        missing.file = (folder / "gone").getChildFile("Wild World.tolva");
        // The second setlist is empty and its name holds an ampersand, so escaping and empty
        // setlists are both exercised.
        library.setlists = {{"Friday", {intro, missing}}, {"Encores & more", {}}};
        // Index 1 selects the second setlist, which the backup must carry as its `selected`
        // attribute.
        library.selectedSetlist = 1;
    }

    // Restores `document` into fresh settings and loads a library from them, as a restore does.
    SetlistLibrary restored(const juce::XmlElement& document)
    {
        // Fresh settings, so nothing but the backup's contents can reach the loaded library.
        juce::PropertySet settings;
        Backup::applyToSettings(document, settings);
        SetlistLibrary result;
        result.load(settings);
        return result;
    }

    TempFolder folder{"tolva-backup"};
    SetlistLibrary library;
};
} // namespace

TEST_F(BackupTest, WritesEverySetlistAndSongAndReadsThemBack)
{
    const auto file = folder / "tolva.backup";
    ASSERT_TRUE(Backup::write(library, file));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    const auto document = juce::parseXML(text);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "tolvabackup");
    EXPECT_EQ(document->getIntAttribute("version"), 1);
    EXPECT_EQ(document->getIntAttribute("selected"), 1);
    // The first `s` element of the first setlist is the song from `intro`.
    const auto* first = document->getChildByName("setlist")->getChildByName("s");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getStringAttribute("name"), "Opening");
    EXPECT_EQ(first->getIntAttribute("transpose"), -2);
    EXPECT_EQ(first->getIntAttribute("volume"), 3);
    // The missing song never had a name set, so its element carries no `name` attribute at all.
    EXPECT_FALSE(first->getNextElement()->hasAttribute("name")); // only when set

    const auto contents = Backup::read(file);
    ASSERT_NE(contents.document, nullptr);
    // `read` also counts what the backup holds: two setlists and two songs, the empty setlist
    // adding none.
    EXPECT_EQ(contents.setlists, 2);
    EXPECT_EQ(contents.songs, 2);
    const auto back = restored(*contents.document);
    ASSERT_EQ(back.setlists.size(), 2u);
    EXPECT_EQ(back.selectedSetlist, 1);
    EXPECT_EQ(back.setlists[1].name, "Encores & more");
    ASSERT_EQ(back.setlists[0].songs.size(), 2u);
    const auto& song = back.setlists[0].songs[0];
    EXPECT_EQ(song.file, folder / "Intro.mid");
    EXPECT_EQ(song.name, "Opening");
    EXPECT_EQ(song.transpose, -2);
    EXPECT_EQ(song.volume, 3);
    EXPECT_DOUBLE_EQ(song.length, 183.5); // the file's time matches: the facts are kept
    // The path is kept as written even though neither the file nor its folder exists.
    EXPECT_EQ(back.setlists[0].songs[1].file, (folder / "gone").getChildFile("Wild World.tolva"));
}

TEST_F(BackupTest, AnythingButAWholeBackupIsRefused)
{
    const auto good = folder / "good.backup";
    ASSERT_TRUE(Backup::write(library, good));
    const auto text = good.loadFileAsString();

    // Each case must be refused outright, with a null document, whatever part of it might be
    // readable.
    const std::vector<std::pair<juce::String, juce::String>> cases = {
        {"not XML", "Friday: Intro, Wild World"},
        {"cut short", text.substring(0, text.length() / 2)},
        {"another root", "<?xml version=\"1.0\"?><setlists><setlist name=\"a\"/></setlists>"},
        {"empty", ""},
        {"binary", juce::String::charToString(0x7f) + "ELF"},
        // Entities that refer to themselves would expand without end.
        {"entities", "<!DOCTYPE t [<!ENTITY a \"&a;&a;\">]><tolvabackup><setlist name=\"&a;\"/></tolvabackup>"},
    };
    for (const auto& [what, content] : cases)
    {
        const auto file = folder / "case.backup";
        file.replaceWithText(content);
        EXPECT_EQ(Backup::read(file).document, nullptr) << what;
    }
    // A file that does not exist is refused the same way.
    EXPECT_EQ(Backup::read(folder / "missing.backup").document, nullptr);

    // Larger than the limit: not even read (a sparse file, so the test writes nothing much).
    const auto huge = folder / "huge.backup";
    huge.replaceWithText(text);
    // Growing the file to one byte past `maxBytes` leaves a hole rather than written data; `read`
    // must refuse it by its size alone.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(),
                                 static_cast<std::uintmax_t>(Backup::maxBytes) + 1);
    EXPECT_EQ(Backup::read(huge).document, nullptr);
}

TEST_F(BackupTest, TheQuestionCountsSetlistsAndSongs)
{
    // Each case is the number of setlists, the number of songs and the text expected inside the
    // question; a count of one takes the singular and zero takes the plural.
    const std::vector<std::tuple<int, int, juce::String>> cases = {
        {1, 1, "(1 setlist, 1 song)"},
        {1, 0, "(1 setlist, 0 songs)"},
        {3, 42, "(3 setlists, 42 songs)"},
    };
    for (const auto& [setlists, songs, counted] : cases)
    {
        Backup::Contents contents;
        contents.setlists = setlists;
        contents.songs = songs;
        EXPECT_EQ(Backup::replaceQuestion(contents),
                  "This replaces ALL your setlists and songs with the backup " + counted
                      + ".\n\nThe current setlists are lost. The MIDI and .tolva files themselves are not changed.");
    }
}

TEST_F(BackupTest, AnEmptyBackupGivesOneSetlistAndTheSelectionIsClamped)
{
    // A backup without any setlist is still accepted by `parse`, and it counts zero setlists.
    auto empty = Backup::parse("<tolvabackup version=\"1\" selected=\"0\"/>");
    ASSERT_NE(empty.document, nullptr);
    EXPECT_EQ(empty.setlists, 0);
    auto back = restored(*empty.document);
    // Loading such a backup gives a single default setlist rather than none.
    ASSERT_EQ(back.setlists.size(), 1u);
    EXPECT_EQ(back.setlists[0].name, "Setlist 1");

    // The selection of 7 lies past the two setlists, so it is clamped to the last index, 1.
    auto beyond = Backup::parse("<tolvabackup selected=\"7\"><setlist name=\"a\"/><setlist/></tolvabackup>");
    ASSERT_NE(beyond.document, nullptr);
    back = restored(*beyond.document);
    ASSERT_EQ(back.setlists.size(), 2u);
    EXPECT_EQ(back.selectedSetlist, 1);
    // A setlist without a name takes a default name from its position.
    EXPECT_EQ(back.setlists[1].name, "Setlist 2"); // a setlist without a name
}

TEST_F(BackupTest, AFailedWriteLeavesTheOldFile)
{
    const auto file = folder / "tolva.backup";
    file.replaceWithText("old");
    // Both targets cannot be written: one is in a folder that does not exist, the other is a
    // folder itself; each write returns false.
    EXPECT_FALSE(Backup::write(library, (folder / "no such folder").getChildFile("tolva.backup")));
    EXPECT_FALSE(Backup::write(library, folder.dir)); // a folder
    EXPECT_EQ(file.loadFileAsString(), "old");
}

TEST_F(BackupTest, SafetyCopiesAreDatedAndTheLastTenKept)
{
    const auto settingsFolder = folder / "settings";
    // juce::Time counts months from zero, so the month in the file name is one more than the one
    // passed here.
    auto time = juce::Time(2026, 11, 14, 21, 30, 0, 0);
    juce::Array<juce::File> written;
    for (int i = 0; i < 12; ++i)
    {
        library.setlists[1].name = "Version " + juce::String(i);
        // Twelve copies, each made from the library with a different second setlist name, so every
        // copy can be told apart.
        written.add(Backup::writeSafetyCopy(library, settingsFolder, "Tolva2 before restore", time));
        // Stepping past a minute keeps every name distinct, since the name is built from the time
        // down to the millisecond.
        time += juce::RelativeTime::seconds(61.0);
    }
    EXPECT_EQ(written[0].getFileName(), "Tolva2 before restore 2026-12-14 21-30-00-000.backup");
    auto kept = settingsFolder.findChildFiles(juce::File::findFiles, false, "*.backup");
    // The names start alike and then hold the time, so sorting them by path puts them in the order
    // they were written.
    kept.sort();
    ASSERT_EQ(kept.size(), 10);
    // Only the ten newest are kept, so the first two copies were removed.
    EXPECT_FALSE(written[0].exists());
    EXPECT_FALSE(written[1].exists());
    EXPECT_EQ(kept.getFirst(), written[2]);
    EXPECT_EQ(kept.getLast(), written[11]);
    // Each is a backup of the library as it was.
    const auto last = Backup::read(written[11]);
    ASSERT_NE(last.document, nullptr);
    EXPECT_EQ(restored(*last.document).setlists[1].name, "Version 11");
    // Other files in the folder are left alone.
    settingsFolder.getChildFile("Tolva2.settings").replaceWithText("x");
    // Writing one more copy prunes the old ones again, and this file, not ending in `.backup`,
    // must stay.
    Backup::writeSafetyCopy(library, settingsFolder, "Tolva2 before restore", time);
    EXPECT_TRUE(settingsFolder.getChildFile("Tolva2.settings").existsAsFile());
}

TEST(BackupXml, ReadsWhatBackupsHoldAndNothingElse)
{
    // The input starts with a byte order mark, then an XML declaration, comments, a single-quoted
    // attribute, text between elements, named and numeric character references, and an end tag
    // with a space before its `>`; all of these must be accepted.
    const auto document =
        BackupXml::parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n"
                         "<tolvabackup version='1' selected=\"0\">\n  text is skipped\n"
                         "  <setlist name=\"R&amp;B &lt;live&gt; &quot;A&quot; &apos;&#233;&#x2013;\">"
                         "<!-- a song --><s file=\"/m/a.mid\"/></setlist >\n</tolvabackup>\n");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "tolvabackup");
    EXPECT_EQ(document->getIntAttribute("version"), 1);
    const auto* setlist = document->getChildByName("setlist");
    ASSERT_NE(setlist, nullptr);
    EXPECT_EQ(setlist->getStringAttribute("name"), juce::String::fromUTF8("R&B <live> \"A\" '\xC3\xA9\xE2\x80\x93"));
    EXPECT_EQ(setlist->getChildByName("s")->getStringAttribute("file"), "/m/a.mid");

    // Children keep their order, however many there are.
    std::string many = "<setlist>";
    // Twenty thousand children, to check that both count and order hold on a long list.
    for (int i = 0; i < 20000; ++i)
        many += "<s n=\"" + std::to_string(i) + "\"/>";
    many += "</setlist>";
    const auto list = BackupXml::parse(many);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getNumChildElements(), 20000);
    EXPECT_EQ(list->getChildElement(19999)->getIntAttribute("n"), 19999);

    juce::String deep;
    // Forty levels of nesting, which the parser must refuse.
    for (int i = 0; i < 40; ++i)
        deep << "<a>";
    for (int i = 0; i < 40; ++i)
        deep << "</a>";
    // Each text must give a null document: a self-referring entity, unknown or unterminated
    // references, code points that are not allowed, a repeated attribute, a missing space or
    // missing quotes, a raw `<` in a value, mismatched or unclosed tags, two roots, trailing text,
    // CDATA, processing instructions, unclosed comments, a broken declaration, a name starting
    // with a digit, empty input and too deep a nesting.
    const std::vector<std::string> refused = {
        "<!DOCTYPE t [<!ENTITY a \"&a;\">]><t a=\"&a;\"/>",
        "<t a=\"&unknown;\"/>",
        "<t a=\"&amp\"/>",
        "<t a=\"&#0;\"/>",
        "<t a=\"&#xD800;\"/>",
        "<t a=\"&#1114112;\"/>",
        "<t a=\"1\" a=\"2\"/>",
        "<t a=\"1\"b=\"2\"/>",
        "<t a=1/>",
        "<t a=\"<\"/>",
        "<t><u></t></u>",
        "<t>",
        "<t/><u/>",
        "<t/>trailing",
        "<t><![CDATA[x]]></t>",
        "<t><?pi x?></t>",
        "<t><!-- never closed </t>",
        "<!-- never closed",
        "<?xml version=\"1.0\" <t/>",
        "<1t/>",
        "",
        deep.toStdString(),
    };
    for (const auto& text : refused)
        EXPECT_EQ(BackupXml::parse(text), nullptr) << text;
}

TEST(BackupBytes, OnlyWellFormedUtf8IsRead)
{
    const std::string good = "<tolvabackup><setlist name=\"Caf\xC3\xA9 \xF0\x9F\x8E\xB8\"/></tolvabackup>";
    // `parseBytes` takes raw bytes and checks their encoding before any XML parsing; well-formed
    // multi-byte sequences, including a four-byte one, pass through unchanged.
    const auto contents = Backup::parseBytes(good.data(), good.size());
    ASSERT_NE(contents.document, nullptr);
    EXPECT_EQ(contents.document->getChildByName("setlist")->getStringAttribute("name"),
              juce::String::fromUTF8("Caf\xC3\xA9 \xF0\x9F\x8E\xB8"));
    const std::vector<std::string> broken = {
        std::string("<tolvabackup name=\"a\0b\"/>", 26), // a NUL
        "<tolvabackup name=\"\xFF\"/>",                  // not UTF-8
        "<tolvabackup name=\"\xC0\xAF\"/>",              // overlong
        "<tolvabackup name=\"\xED\xBB\xBF\"/>",          // a surrogate
        "<tolvabackup name=\"\xF4\x90\x80\x80\"/>",      // beyond U+10FFFF
        "<tolvabackup name=\"\xE2\x82\"/>",              // cut short
    };
    for (const auto& bytes : broken)
        EXPECT_EQ(Backup::parseBytes(bytes.data(), bytes.size()).document, nullptr) << bytes;
}
