/*
 * Tests SetlistLibrary's loading and saving through a juce::PropertySet. The settings use a
 * setlist count, a name per setlist, and per-setlist XML with one <s> element per song. Older
 * per-song keys are converted, and the new layout is written by a deferred save on the fortieth
 * tick. Cached scan facts are trusted only while the stored fileTime equals the file's current
 * modification time, and filesToScan lists the stale ones. The helpers create real files with
 * fixed modification times so these comparisons are exact.
 */
#include "library/SetlistLibrary.h"
#include "TempFolder.h"
#include "library/SettingsStore.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// Milliseconds, the same unit as SongEntry::fileTime.
int64_t modified(const juce::File& file)
{
    return file.getLastModificationTime().toMilliseconds();
}

// An existing song file with a known modification time.
juce::File songFile(const TempFolder& folder, const juce::String& name, int64_t time = 1700000000000)
{
    // The contents are never parsed; only the file's existence and its modification time matter.
    auto file = folder / name;
    file.replaceWithText("not read here");
    file.setLastModificationTime(juce::Time(time));
    return file;
}

SongEntry entry(const juce::File& file)
{
    SongEntry song;
    song.file = file;
    return song;
}

juce::String songsXml(const juce::String& children)
{
    return "<songs>" + children + "</songs>";
}

std::vector<juce::String> names(const SetlistLibrary& library)
{
    std::vector<juce::String> result;
    for (const auto& setlist : library.setlists)
        result.push_back(setlist.name);
    return result;
}

TEST(SetlistLibrary, ShownName)
{
    SongEntry song = entry(juce::File("/music/My Song.final.mid"));
    // Only the last extension is dropped without an extension, so "My Song.final.mid" becomes "My
    // Song.final"; a set name wins in both forms.
    EXPECT_EQ(song.shownName(true), "My Song.final.mid");
    EXPECT_EQ(song.shownName(false), "My Song.final");
    song.name = "Opener";
    EXPECT_EQ(song.shownName(true), "Opener");
    EXPECT_EQ(song.shownName(false), "Opener");
}

TEST(SetlistLibrary, EmptySettingsGiveOneSelectedSetlistAndDefaultToggles)
{
    juce::PropertySet settings;
    SetlistLibrary library;
    library.setlists.push_back({"old", {}});
    library.selectedSetlist = 3;
    // load replaces what was there: with no keys it gives a single empty "Setlist 1", selected,
    // with default toggles in which only checkForUpdates is on.
    const auto toggles = library.load(settings);
    EXPECT_EQ(names(library), std::vector<juce::String>{"Setlist 1"});
    EXPECT_TRUE(library.setlists[0].songs.empty());
    EXPECT_EQ(library.selectedSetlist, 0);
    EXPECT_FALSE(toggles.doubleClickPlays);
    EXPECT_FALSE(toggles.normalize);
    EXPECT_FALSE(toggles.continuousPlay);
    EXPECT_TRUE(toggles.checkForUpdates);
    EXPECT_FALSE(library.isDirty());
}

TEST(SetlistLibrary, MissingNamesAndSelectionOutOfRange)
{
    struct Case
    {
        int stored;
        int expected;
    };
    // The stored selection is clamped to the loaded range: 3 and 99 become 2, and -4 becomes 0.
    for (const auto c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{99, 2}, Case{-4, 0}})
    {
        SCOPED_TRACE(c.stored);
        juce::PropertySet settings;
        settings.setValue("setlistCount", 3);
        settings.setValue("setlist.0.name", "Friday");
        settings.setValue("setlist.2.name", "Encore");
        settings.setValue("selectedSetlist", c.stored);
        SetlistLibrary library;
        library.load(settings);
        // A missing name becomes "Setlist " plus its index plus one, so index 1 is "Setlist 2".
        EXPECT_EQ(names(library), (std::vector<juce::String>{"Friday", "Setlist 2", "Encore"}));
        EXPECT_EQ(library.selectedSetlist, c.expected);
    }
}

TEST(SetlistLibrary, EmptyFileAttributeIsSkipped)
{
    juce::PropertySet settings;
    settings.setValue("setlistCount", 1);
    // Entries with an empty or absent file attribute are skipped; the others keep their order and
    // attributes.
    settings.setValue("setlist.0.songsXml", songsXml("<s file=\"/a/one.mid\"/><s file=\"\" name=\"ghost\"/>"
                                                     "<s name=\"no file\"/><s file=\"/a/two.mid\" transpose=\"-3\"/>"));
    SetlistLibrary library;
    library.load(settings);
    ASSERT_EQ(library.setlists[0].songs.size(), 2u);
    EXPECT_EQ(library.setlists[0].songs[0].file, juce::File("/a/one.mid"));
    EXPECT_EQ(library.setlists[0].songs[1].file, juce::File("/a/two.mid"));
    EXPECT_EQ(library.setlists[0].songs[1].transpose, -3);
    // Skipping entries alone does not mark the library for saving.
    EXPECT_FALSE(library.isDirty());
}

// The cached facts survive a load only when they were taken from the file as it is now.
TEST(SetlistLibrary, CacheIsKeptOnlyForTheCurrentModificationTime)
{
    const TempFolder folder;
    const auto file = songFile(folder, "song.mid");
    const auto time = modified(file);
    struct Case
    {
        const char* name;
        juce::File file;
        int64_t storedTime;
        bool kept;
    };
    // Only "current" keeps the facts: an older stored time, a zero time or a missing file resets
    // them to unknown.
    const Case cases[] = {
        {"current", file, time, true},
        {"file changed since", file, time - 5000, false},
        {"never scanned", file, 0, false},
        {"file gone", folder / "gone.mid", time, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::PropertySet settings;
        settings.setValue("setlistCount", 1);
        settings.setValue("setlist.0.songsXml",
                          songsXml("<s file=\"" + c.file.getFullPathName() + "\" fileTime=\""
                                   + juce::String(c.storedTime)
                                   + "\" length=\"187.5\" lyrics=\"1\" chords=\"0\" midi=\"1\" audio=\"0\"/>"));
        SetlistLibrary library;
        library.load(settings);
        ASSERT_EQ(library.setlists[0].songs.size(), 1u);
        const auto& song = library.setlists[0].songs[0];
        // Unknown is -1 for every fact, and fileTime goes back to 0.
        EXPECT_EQ(song.length, c.kept ? 187.5 : -1.0);
        EXPECT_EQ(song.lyrics, c.kept ? 1 : -1);
        EXPECT_EQ(song.chords, c.kept ? 0 : -1);
        EXPECT_EQ(song.midi, c.kept ? 1 : -1);
        EXPECT_EQ(song.audio, c.kept ? 0 : -1);
        EXPECT_EQ(song.fileTime, c.kept ? time : 0);
        // A stale entry of an existing file is scanned again.
        const bool scanned = !library.filesToScan().empty();
        // Only a stale entry whose file exists is listed for scanning; a missing file is never
        // listed.
        EXPECT_EQ(scanned, !c.kept && c.file.existsAsFile());
    }
}

TEST(SetlistLibrary, OlderLayoutIsConvertedByTheDeferredSave)
{
    const TempFolder folder;
    const auto file = songFile(folder, "old.mid");
    juce::PropertySet settings;
    settings.setValue("setlistCount", 1);
    settings.setValue("setlist.0.name", "Old");
    settings.setValue("setlist.0.songCount", 3);
    settings.setValue("setlist.0.song.0", file.getFullPathName());
    settings.setValue("setlist.0.song.0.name", "First");
    settings.setValue("setlist.0.song.0.transpose", 2);
    settings.setValue("setlist.0.song.0.length", 61.25);
    settings.setValue("setlist.0.song.0.lyrics", 1);
    settings.setValue("setlist.0.song.0.chords", 1);
    settings.setValue("setlist.0.song.0.midi", 1);
    settings.setValue("setlist.0.song.0.audio", 0);
    // The time is stored as a string because it does not fit in an int.
    settings.setValue("setlist.0.song.0.fileTime", juce::String(modified(file)));
    // An empty path drops that song, so three stored songs load as two.
    settings.setValue("setlist.0.song.1", "");
    settings.setValue("setlist.0.song.1.name", "empty path");
    settings.setValue("setlist.0.song.2", "/elsewhere/second.kar");
    settings.setValue("setlist.0.song.2.transpose", -1);

    SetlistLibrary library;
    library.load(settings);
    ASSERT_EQ(library.setlists.size(), 1u);
    const auto& songs = library.setlists[0].songs;
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].name, "First");
    EXPECT_EQ(songs[0].transpose, 2);
    EXPECT_EQ(songs[0].volume, 0);
    EXPECT_EQ(songs[0].length, 61.25);
    EXPECT_EQ(songs[0].lyrics, 1);
    EXPECT_EQ(songs[0].fileTime, modified(file));
    EXPECT_EQ(songs[1].file, juce::File("/elsewhere/second.kar"));
    EXPECT_EQ(songs[1].transpose, -1);
    // The second song had no cached facts, so its length is unknown.
    EXPECT_EQ(songs[1].length, -1.0);

    // The older keys are gone at once; the new layout is written on the 40th tick.
    EXPECT_EQ(settings.getAllProperties().size(), 2) << settings.getAllProperties().getDescription();
    ASSERT_TRUE(library.isDirty());
    int ticks = 0;
    // Each false tick increments the counter; the loop stops on the first true.
    while (!library.tickDeferredSave() && ticks < 100)
        ++ticks;
    // 39 false ticks, then true on the 40th call.
    EXPECT_EQ(ticks, 39);
    EXPECT_FALSE(library.isDirty());
    EXPECT_FALSE(library.tickDeferredSave());
    // Writes the new layout; the reload below must read the same songs and find no key of the
    // older layout.
    library.save(settings, {});

    SetlistLibrary reloaded;
    reloaded.load(settings);
    EXPECT_FALSE(reloaded.isDirty());
    ASSERT_EQ(reloaded.setlists[0].songs.size(), 2u);
    EXPECT_EQ(reloaded.setlists[0].songs[0].name, "First");
    for (const auto& key : settings.getAllProperties().getAllKeys())
        EXPECT_FALSE(key.startsWith("setlist.0.song.") || key == "setlist.0.songCount") << key;
}

TEST(SetlistLibrary, DeferredSaveComesOnTheFortiethTick)
{
    SetlistLibrary library;
    // Ticks do nothing until the library is marked dirty.
    EXPECT_FALSE(library.tickDeferredSave());
    library.markDirty();
    for (int tick = 1; tick < 40; ++tick)
    {
        ASSERT_FALSE(library.tickDeferredSave()) << tick;
        if (tick == 20)
            library.markDirty(); // a second mark does not push the save back
    }
    EXPECT_TRUE(library.tickDeferredSave());
    EXPECT_FALSE(library.isDirty());
}

TEST(SetlistLibrary, WrittenAttributes)
{
    // name, transpose and volume are written only when set, while fileTime and the four facts are
    // always written; missing is never written.
    SetlistData setlist{"x", {}};
    SongEntry plain = entry(juce::File("/m/plain.mid"));
    SongEntry full = entry(juce::File("/m/full.tolva"));
    full.name = "Full";
    full.transpose = -12;
    full.volume = 6;
    full.length = 200.5;
    full.lyrics = 1;
    full.chords = 0;
    full.midi = 1;
    full.audio = 1;
    full.fileTime = 1234567890123;
    full.missing = true;
    setlist.songs = {plain, full};
    juce::XmlElement parent("setlist");
    SetlistLibrary::writeSongs(parent, setlist);
    ASSERT_EQ(parent.getNumChildElements(), 2);
    EXPECT_EQ(parent.getChildElement(0)->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
              "<s file=\"/m/plain.mid\" fileTime=\"0\" length=\"-1.0\" lyrics=\"-1\" chords=\"-1\" midi=\"-1\" "
              "audio=\"-1\"/>");
    EXPECT_EQ(parent.getChildElement(1)->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
              "<s file=\"/m/full.tolva\" name=\"Full\" transpose=\"-12\" volume=\"6\" fileTime=\"1234567890123\" "
              "length=\"200.5\" lyrics=\"1\" chords=\"0\" midi=\"1\" audio=\"1\"/>");
}

// Everything written comes back through the settings file, which a fresh store reads.
TEST(SetlistLibrary, RoundTripThroughTheSettingsFile)
{
    const TempFolder folder;
    const auto a = songFile(folder, "a.mid");
    // A file name with "&" and "<" and its own modification time checks escaping through the
    // settings file.
    const auto b = songFile(folder, "b & <c>.tolva", 1600000000000);
    SetlistLibrary library;
    SongEntry first = entry(a);
    first.name = juce::String::fromUTF8("Ünïcode \"quoted\" name");
    first.transpose = 5;
    first.volume = -24;
    first.length = 123.456;
    first.lyrics = 1;
    first.chords = 0;
    first.midi = 1;
    first.audio = 0;
    first.fileTime = modified(a);
    SongEntry second = entry(b);
    second.length = 42.0;
    second.lyrics = 0;
    second.chords = 1;
    second.midi = 0;
    second.audio = 1;
    second.fileTime = modified(b);
    // The first song appears twice, and names contain markup characters and non-ASCII letters.
    library.setlists = {{"Friday <late>", {first, second, first}}, {"Empty", {}}, {"Sunday", {second}}};
    library.selectedSetlist = 2;
    // In the order read back below: doubleClickPlays, normalize, continuousPlay, checkForUpdates.
    const SetlistLibrary::Toggles toggles{true, true, true, false};
    const auto file = folder / "Settings.settings";
    {
        // The scope ends the first store before a fresh one reads the same file.
        SettingsStore store(file);
        ASSERT_NE(store.settings(), nullptr);
        library.save(*store.settings(), toggles);
        ASSERT_TRUE(store.save());
    }
    SettingsStore store(file);
    ASSERT_NE(store.settings(), nullptr);
    SetlistLibrary loaded;
    const auto read = loaded.load(*store.settings());
    EXPECT_TRUE(read.doubleClickPlays);
    EXPECT_TRUE(read.normalize);
    EXPECT_TRUE(read.continuousPlay);
    EXPECT_FALSE(read.checkForUpdates);
    EXPECT_EQ(loaded.selectedSetlist, 2);
    ASSERT_EQ(loaded.setlists.size(), library.setlists.size());
    for (size_t n = 0; n < library.setlists.size(); ++n)
    {
        EXPECT_EQ(loaded.setlists[n].name, library.setlists[n].name);
        ASSERT_EQ(loaded.setlists[n].songs.size(), library.setlists[n].songs.size());
        for (size_t i = 0; i < library.setlists[n].songs.size(); ++i)
        {
            const auto& want = library.setlists[n].songs[i];
            const auto& got = loaded.setlists[n].songs[i];
            EXPECT_EQ(got.file, want.file);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.transpose, want.transpose);
            EXPECT_EQ(got.volume, want.volume);
            EXPECT_EQ(got.length, want.length);
            EXPECT_EQ(got.lyrics, want.lyrics);
            EXPECT_EQ(got.chords, want.chords);
            EXPECT_EQ(got.midi, want.midi);
            EXPECT_EQ(got.audio, want.audio);
            EXPECT_EQ(got.fileTime, want.fileTime);
        }
    }
    // Every fact was saved with the current fileTime, so nothing needs scanning.
    EXPECT_TRUE(loaded.filesToScan().empty());
}

TEST(SetlistLibrary, KeysOfRemovedSetlistsStayAndAreIgnored)
{
    juce::PropertySet settings;
    SetlistLibrary library;
    library.setlists = {
        {"One", {entry(juce::File("/x/1.mid"))}}, {"Two", {}}, {"Three", {entry(juce::File("/x/3.mid"))}}};
    // The second save leaves the keys of the removed index behind; setlistCount limits what load
    // reads.
    library.save(settings, {});
    library.setlists.erase(library.setlists.begin() + 1);
    library.save(settings, {});
    EXPECT_EQ(settings.getIntValue("setlistCount"), 2);
    EXPECT_EQ(settings.getValue("setlist.1.name"), "Three");
    EXPECT_EQ(settings.getValue("setlist.2.name"), "Three");
    EXPECT_TRUE(settings.containsKey("setlist.2.songsXml"));

    SetlistLibrary reloaded;
    reloaded.load(settings);
    EXPECT_EQ(names(reloaded), (std::vector<juce::String>{"One", "Three"}));
}

TEST(SetlistLibrary, FilesToScanSelectedFirstEachOnceExistingOnly)
{
    const TempFolder folder;
    const auto shared = songFile(folder, "shared.mid");
    const auto fresh = songFile(folder, "fresh.mid");
    const auto other = songFile(folder, "other.mid");
    const auto selectedOnly = songFile(folder, "selected.mid");
    SongEntry scanned = entry(fresh);
    scanned.length = 10.0;
    scanned.midi = 1;
    scanned.fileTime = modified(fresh);
    SongEntry lengthOnly = entry(other);
    lengthOnly.length = 10.0; // midi still unknown
    lengthOnly.fileTime = modified(other);

    SetlistLibrary library;
    library.setlists = {
        {"A", {entry(shared), scanned, lengthOnly}},
        {"B", {entry(folder / "missing.mid"), entry(selectedOnly), entry(shared), entry(selectedOnly)}}};
    library.selectedSetlist = 1;
    // The selected setlist B comes first: the missing file and repeats are skipped. A follows:
    // shared is already listed, fresh is fully scanned, and other is listed because one fact is
    // still unknown.
    EXPECT_EQ(library.filesToScan(), (std::vector<juce::File>{selectedOnly, shared, other}));

    // Only files that do not exist are flagged as missing.
    library.updateMissingFlags();
    EXPECT_TRUE(library.setlists[1].songs[0].missing);
    EXPECT_FALSE(library.setlists[1].songs[1].missing);

    // One result reaches every entry of the file, in every setlist.
    SetlistLibrary::Info info{95.5, 1, 0, 1, 0};
    EXPECT_FALSE(library.isDirty());
    // The result reaches every entry of the file, stamps fileTime with the file's current
    // modification time, and marks the library dirty.
    EXPECT_TRUE(library.applySongInfo(shared, info));
    EXPECT_TRUE(library.isDirty());
    for (const auto& song : {library.setlists[0].songs[0], library.setlists[1].songs[2]})
    {
        EXPECT_EQ(song.length, 95.5);
        EXPECT_EQ(song.lyrics, 1);
        EXPECT_EQ(song.chords, 0);
        EXPECT_EQ(song.midi, 1);
        EXPECT_EQ(song.audio, 0);
        EXPECT_EQ(song.fileTime, modified(shared));
    }
    EXPECT_EQ(library.filesToScan(), (std::vector<juce::File>{selectedOnly, other}));
    // A file that is not in any setlist changes nothing and returns false.
    EXPECT_FALSE(library.applySongInfo(folder / "unknown.mid", info));

    // A file changed after its scan is stale again.
    shared.setLastModificationTime(juce::Time(modified(shared) + 60000));
    EXPECT_EQ(library.filesToScan(), (std::vector<juce::File>{selectedOnly, shared, other}));
}

TEST(SetlistLibrary, SnapshotHasShownNamesAndLengths)
{
    SetlistLibrary library;
    SongEntry named = entry(juce::File("/m/a.mid"));
    named.name = "Named";
    named.length = 30.0;
    library.setlists = {
        {juce::String::fromUTF8("Ä set"), {named, entry(juce::File(juce::String::fromUTF8("/m/Ünnamed.kar")))}},
        {"Empty", {}}};
    const auto snapshot = library.snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].name, "Ä set");
    // The shown names come as std::string, and unknown lengths stay -1.
    EXPECT_EQ(snapshot[0].songs, (std::vector<std::string>{"Named", "Ünnamed"}));
    EXPECT_EQ(snapshot[0].lengths, (std::vector<double>{30.0, -1.0}));
    EXPECT_TRUE(snapshot[1].songs.empty());
}
} // namespace
