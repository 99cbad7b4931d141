// Editing the library in the main window: the song and setlist menus, the confirmations, drops
// inside the window and from outside, and undo by keys.

#include "UiTestSupport.h"

#include "MidiWriter.h"
#include "library/SettingsStore.h"
#include "ui/MainComponent.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// Writes a minimal one-track MIDI file: tempo 120 at tick 0 and a single note 60 on channel 0,
// held from tick 0 to tick 960. The finished bytes replace any file of that name, and the file is
// returned so callers can wrap it in an entry.
juce::File writeSong(const juce::File& folder, const juce::String& name)
{
    MidiWriter writer;
    auto& track = writer.addTrack();
    track.tempo(0, 120);
    track.noteOn(0, 0, 60, 100).noteOff(960, 0, 60);
    const auto bytes = writer.bytes();
    const auto file = folder.getChildFile(name);
    // The folder may not exist yet, as with the nested "a folder with a long name/..." path.
    // JUCE's createDirectory makes the whole chain, so the write after it has a place to land.
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

// Builds a library entry for a file that already exists on disk. fileTime is read from the file
// itself in milliseconds, so the stored time matches the file. length stays -1 unless the test
// passes a length.
SongEntry entryFor(const juce::File& file, double length = -1.0)
{
    SongEntry entry;
    entry.file = file;
    entry.length = length;
    entry.fileTime = file.getLastModificationTime().toMilliseconds();
    return entry;
}

// A flat copy of one popup menu item, so tests can look items up by their text and check their id
// and flags without holding the menu.
struct MenuLine
{
    int id;
    juce::String text;
    bool enabled, ticked, hasSubMenu;
};

// The iterator is created with recursion on, so the items of submenus are listed too. This is how
// "+2" and "Other" are found even though they sit inside submenus. Separators are skipped.
std::vector<MenuLine> linesOf(const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator)
            lines.push_back({item.itemID, item.text, item.isEnabled, item.isTicked, item.subMenu != nullptr});
    }
    return lines;
}

// Returns the first line whose text matches exactly, or nullptr if none does. The pointer points
// into `lines` and is only valid while that vector lives.
const MenuLine* find(const std::vector<MenuLine>& lines, const juce::String& text)
{
    for (const auto& line : lines)
        if (line.text == text)
            return &line;
    return nullptr;
}

// Each test writes a library into the settings first and only then builds the main window, so the
// window starts with that library.
class EditingTest : public testing::Test
{
protected:
    // Saves the setlists through a separate SettingsStore before makeComponent runs. The component
    // made afterwards then loads them when it is constructed.
    void writeLibrary(const std::vector<SetlistData>& setlists, int selected = 0)
    {
        SettingsStore store;
        SetlistLibrary library;
        library.setlists = setlists;
        library.selectedSetlist = selected;
        library.save(*store.settings(), {});
        ASSERT_TRUE(store.save());
    }

    // Replaces any earlier component. The fixed size gives the row and pixel positions the drag
    // tests compute from.
    MainComponent& makeComponent()
    {
        component = std::make_unique<MainComponent>(false);
        component->setSize(1000, 810);
        return *component;
    }

    // The songs of a setlist by file name, as the saved settings file holds them.
    juce::String saved(int setlist)
    {
        // The component's pending settings must be flushed before a second store reads the file.
        // Otherwise the file could lag behind what the window shows.
        component->getSettingsStore().flush();
        SettingsStore store;
        SetlistLibrary library;
        library.load(*store.settings());
        // "-" marks a setlist index past the end of the saved list.
        if (setlist >= static_cast<int>(library.setlists.size()))
            return "-";
        juce::StringArray names;
        for (const auto& song : library.setlists[static_cast<size_t>(setlist)].songs)
            names.add(song.shownName(false));
        return library.setlists[static_cast<size_t>(setlist)].name + ": " + names.joinIntoString(" ");
    }

    // Reads the library the window holds in memory rather than the saved file. There is no bounds
    // check, so the index must name an existing setlist.
    juce::String shown(int setlist)
    {
        juce::StringArray names;
        const auto& library = component->getLibrary();
        for (const auto& song : library.setlists[static_cast<size_t>(setlist)].songs)
            names.add(song.shownName(false));
        return library.setlists[static_cast<size_t>(setlist)].name + ": " + names.joinIntoString(" ");
    }

    // The component is destroyed before pending messages are pumped, so callbacks it posted run
    // while the temporary folders still exist. Members are destroyed in reverse order: component,
    // then songs, then home.
    void TearDown() override
    {
        component.reset();
        uitest::pumpPending();
    }

    uitest::PrivateHome home;
    TempFolder songs{"tolva-editing-songs"};
    std::unique_ptr<MainComponent> component;
};
} // namespace

// Row 3 is x.mid, placed deep in nested folders so that its path in the menu has to be broken into
// several lines.
TEST_F(EditingTest, TheSongMenuOffersWhatTheSelectionAllows)
{
    const auto deep = songs.dir.getChildFile("a folder with a long name/another long folder name/x.mid");
    auto a = entryFor(writeSong(songs.dir, "a.mid"), 125.0);
    a.transpose = 2;
    a.lyrics = 1;
    a.midi = 1;
    auto b = entryFor(writeSong(songs.dir, "b.mid"), 65.0);
    b.transpose = 2;
    b.name = "Bee";
    writeLibrary(
        {{"Set",
          {a, b, entryFor(writeSong(songs.dir, "c.mid")), entryFor(writeSong(deep.getParentDirectory(), "x.mid"))}},
         {"Other", {}}});
    auto& main = makeComponent();

    // Two songs that share their transpose.
    juce::SparseSet<int> rows;
    // A SparseSet range excludes its end, so {0, 2} selects rows 0 and 1: a and b, which both have
    // a transpose of +2.
    rows.addRange({0, 2});
    main.getSongList().setSelectedRows(rows);
    main.showSongMenu(1);
    auto lines = linesOf(main.getLastMenu());
    ASSERT_NE(find(lines, "+2"), nullptr);
    EXPECT_TRUE(find(lines, "+2")->ticked);
    EXPECT_TRUE(find(lines, "0 dB  (original)")->ticked);
    EXPECT_FALSE(find(lines, "Rename...")->enabled);
    EXPECT_TRUE(find(lines, "Restore file name")->enabled);
    EXPECT_NE(find(lines, "Delete 2 songs"), nullptr);
    EXPECT_NE(find(lines, "2 songs selected"), nullptr);
    // The lengths are 125 s + 65 s = 190 s, which the menu shows as 03:10.
    EXPECT_NE(find(lines, "Total length 03:10"), nullptr);
    EXPECT_NE(find(lines, "Other"), nullptr); // the other setlist, to copy or move to

    // "-3" for both; the saved file has it.
    main.chooseFromLastMenu(106 - 3);
    EXPECT_EQ(main.getLibrary().setlists[0].songs[0].transpose, -3);
    EXPECT_EQ(main.getLibrary().setlists[0].songs[1].transpose, -3);
    main.getSettingsStore().flush();
    EXPECT_TRUE(SettingsStore::options().getDefaultFile().loadFileAsString().contains("transpose=\"-3\""));

    // One song: its facts and its path in lines broken after folder separators.
    main.showSongMenu(3);
    lines = linesOf(main.getLastMenu());
    EXPECT_TRUE(find(lines, "Rename...")->enabled);
    EXPECT_NE(find(lines, "Delete"), nullptr);
    juce::String path;
    for (const auto& line : lines)
        if (line.id <= -10)
        {
            EXPECT_LE(line.text.length(), 40) << line.text;
            path << line.text;
        }
    EXPECT_EQ(path, deep.getFullPathName());

    // A menu whose rows changed meanwhile does nothing.
    main.showSongMenu(0);
    // The menu was built for row 0 (a). Removing a first changes the rows, so choosing "Delete"
    // (id 3) from that stale menu must leave Bee, c and x in place.
    main.getEditor().removeSongs({0});
    main.chooseFromLastMenu(3); // "Delete"
    EXPECT_EQ(shown(0), "Set: Bee c x");
}

// The confirmation dialogs are real windows, so without a display the test is skipped.
TEST_F(EditingTest, RemovingAsksFirstAndNeverTheLastSetlist)
{
    if (!uitest::hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog windows";
    writeLibrary(
        {{"Gig", {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid"))}}, {"Empty", {}}});
    auto& main = makeComponent();

    // An empty setlist is removed at once, without asking. Removing the only setlist that remains
    // shows no dialog and leaves the count at 1.
    main.removeSetlistAt(1); // empty: at once
    EXPECT_EQ(main.getLibrary().setlists.size(), 1u);
    main.removeSetlistAt(0); // the last one: never
    uitest::pumpPending();
    EXPECT_EQ(uitest::styledDialogTitled("Remove setlist"), nullptr);
    EXPECT_EQ(main.getLibrary().setlists.size(), 1u);

    // Clearing a setlist asks first. Once accepted, the saved file holds the setlist name followed
    // by an empty song list.
    main.clearSetlist(0);
    StyledDialog* dialog = nullptr;
    ASSERT_TRUE(
        uitest::pumpUntil([&] { return (dialog = uitest::styledDialogTitled("Remove all songs")) != nullptr; }));
    EXPECT_EQ(dialog->getMessageLabel().getText(),
              "Remove all 2 songs from \"Gig\"?\nThe MIDI files themselves are not deleted.");
    EXPECT_EQ(dialog->getAcceptButton().getButtonText(), "Remove all");
    dialog->getAcceptButton().triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getLibrary().setlists[0].songs.empty(); }));
    EXPECT_EQ(saved(0), "Gig: ");
}

// Drag descriptions have the form "song:<setlist>:<rows>" and "setlist:<index>". The drop point
// decides where the items land.
TEST_F(EditingTest, DropsInsideTheWindowMoveSongsAndSetlists)
{
    writeLibrary({{"Set",
                   {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid")),
                    entryFor(writeSong(songs.dir, "c.mid")), entryFor(writeSong(songs.dir, "d.mid")),
                    entryFor(writeSong(songs.dir, "e.mid"))}},
                  {"Other", {}},
                  {"Third", {}}});
    auto& main = makeComponent();
    auto& songList = main.getSongList();
    auto& setlistList = main.getSetlistList();

    // Rows 2 and 3 dropped below the last row.
    const auto below = songList.getRowPosition(4, true).getBottomLeft().translated(20, 4);
    const juce::DragAndDropTarget::SourceDetails songDrag("song:0:2,3", &songList, below);
    ASSERT_TRUE(songList.isInterestedInDragSource(songDrag));
    songList.itemDragEnter(songDrag);
    EXPECT_TRUE(songList.isDragActive());
    EXPECT_EQ(songList.getDragVisual().insertionIndex, 5);
    songList.itemDropped(songDrag);
    EXPECT_FALSE(songList.isDragActive());
    EXPECT_EQ(shown(0), "Set: a b e c d");
    EXPECT_TRUE(songList.isRowSelected(3) && songList.isRowSelected(4) && !songList.isRowSelected(2));
    EXPECT_EQ(saved(0), "Set: a b e c d");

    // Song rows dropped on another setlist move there; on their own setlist nothing happens.
    const auto onOther = setlistList.getRowPosition(1, true).getCentre();
    const juce::DragAndDropTarget::SourceDetails toOther("song:0:0", &songList, onOther);
    setlistList.itemDragEnter(toOther);
    EXPECT_EQ(setlistList.getDragVisual().highlightedRow, 1);
    EXPECT_TRUE(setlistList.getDragVisual().copyAllowed);
    setlistList.itemDropped(toOther);
    const juce::DragAndDropTarget::SourceDetails toOwn("song:0:0", &songList,
                                                       setlistList.getRowPosition(0, true).getCentre());
    setlistList.itemDragEnter(toOwn);
    EXPECT_EQ(setlistList.getDragVisual().highlightedRow, -1);
    setlistList.itemDropped(toOwn);
    EXPECT_EQ(shown(0), "Set: b e c d");
    EXPECT_EQ(shown(1), "Other: a");

    // A setlist dropped at the end; dropped right below itself, nothing.
    const auto end = setlistList.getRowPosition(2, true).getBottomLeft().translated(20, 4);
    setlistList.itemDropped({"setlist:0", &setlistList, end});
    EXPECT_EQ(shown(2), "Set: b e c d");
    EXPECT_EQ(main.getLibrary().selectedSetlist, 2); // the selection follows its setlist
    // This drop lands at the top of row 1, which is right below the dragged setlist 0 ("Other").
    // That leaves the order unchanged.
    setlistList.itemDropped({"setlist:0", &setlistList, setlistList.getRowPosition(1, true).getTopLeft()});
    EXPECT_EQ(shown(0), "Other: a");
    // Malformed descriptions do nothing.
    for (const char* bad : {"song:0:", "song:x:1", "setlist:", "setlist:9", "file:/tmp/x"})
    {
        setlistList.itemDropped({bad, &setlistList, end});
        songList.itemDropped({bad, &songList, below});
    }
    EXPECT_EQ(shown(0), "Other: a");
    EXPECT_EQ(shown(2), "Set: b e c d");
}

TEST_F(EditingTest, FilesFromOutsideAndUndoByKeys)
{
    writeLibrary({{"Set", {entryFor(writeSong(songs.dir, "a.mid"))}}, {"Other", {}}});
    auto& main = makeComponent();
    const auto b = writeSong(songs.dir, "b.kar");
    const auto notes = songs.dir.getChildFile("notes.txt");
    notes.replaceWithText("x");
    // The window accepts a file drag when at least one file is a song (here b.kar). A drag holding
    // only notes.txt is refused.
    EXPECT_TRUE(main.isInterestedInFileDrag({notes.getFullPathName(), b.getFullPathName()}));
    EXPECT_FALSE(main.isInterestedInFileDrag({notes.getFullPathName()}));
    // Only b is added. The text file and the missing gone.mid are left out without stopping the
    // drop.
    main.filesDropped(
        {b.getFullPathName(), notes.getFullPathName(), songs.dir.getChildFile("gone.mid").getFullPathName()}, 10, 10);
    EXPECT_EQ(shown(0), "Set: a b");
    EXPECT_EQ(saved(0), "Set: a b");

    // Loads a so the test can check that undo and redo never unload the current song.
    main.jumpToSetlistSong(0, 0, false); // a is the loaded song
    const auto loaded = main.getFlow().getCurrentFile();
    main.getEditor().renameSetlist(1, "Late");
    main.getEditor().moveOrCopySongs({0}, 1, false);
    EXPECT_EQ(shown(1), "Late: a");
    // Undo and the two redo shortcuts are tested as key presses on the window. Each key the window
    // handles returns true.
    const juce::KeyPress undo('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoShift('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress redoY('y', juce::ModifierKeys::commandModifier, 0);
    // The undo stack now holds, from newest: the move, the rename, and the dropped file. The first
    // undo takes back only the move.
    EXPECT_TRUE(main.keyPressed(undo));
    EXPECT_EQ(shown(0), "Set: a b");
    EXPECT_EQ(shown(1), "Late: ");
    // Two more undos take back the rename and then the added b, which leaves "Set: a" and "Other:
    // ".
    EXPECT_TRUE(main.keyPressed(undo));
    EXPECT_TRUE(main.keyPressed(undo));
    EXPECT_EQ(shown(0), "Set: a");
    EXPECT_EQ(shown(1), "Other: ");
    EXPECT_EQ(saved(1), "Other: "); // undo saves too
    // The two redo keys restore the added b and then the rename. The move is still left to redo.
    EXPECT_TRUE(main.keyPressed(redoShift));
    EXPECT_TRUE(main.keyPressed(redoY));
    EXPECT_EQ(shown(1), "Late: ");
    // The loaded song stayed loaded throughout, and its row is found where it went.
    EXPECT_EQ(main.getFlow().getCurrentFile(), loaded);
    EXPECT_EQ(main.getFlow().getPlayingSetlist(), 0);
    main.showSetlistMenu(0);
    const auto lines = linesOf(main.getLastMenu());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(find(lines, "Undo Rename setlist"), nullptr);
    EXPECT_NE(find(lines, "Redo Move to setlist"), nullptr);
    // Choosing item 901 from the setlist menu redoes the move, as the next check shows.
    main.chooseFromLastMenu(901);
    EXPECT_EQ(shown(1), "Late: a");
}

TEST_F(EditingTest, ADragInProgressIsDrawnOverTheList)
{
    writeLibrary(
        {{"Set", {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid"))}}, {"Other", {}}});
    auto& main = makeComponent();
    auto& setlistList = main.getSetlistList();
    // The drag enters row 1. The test samples a pixel one pixel below that row's top edge, before
    // and after the drag enters.
    const auto row = setlistList.getRowPosition(1, true);
    const auto before = uitest::render(setlistList);
    setlistList.itemDragEnter({"song:0:0", &main.getSongList(), row.getCentre()});
    const auto image = uitest::render(setlistList);
    uitest::saveArtifact(image, "setlist-drop-target");
    // The highlighted row's outline in the highlight colour, where there was none before.
    const juce::Point<int> outline{row.getCentreX(), row.getY() + 1};
    // After the drag enters, the pixel is within 60 of the highlight colour. Before, it was more
    // than 150 away, so the outline comes from the drag and was not there already.
    EXPECT_LT(uitest::colourDistance(image.getPixelAt(outline.x, outline.y), tolvaBlue), 60);
    EXPECT_GT(uitest::colourDistance(before.getPixelAt(outline.x, outline.y), tolvaBlue), 150);
    // Leaving the list ends the drag, so nothing is drawn over it any more.
    setlistList.itemDragExit({"song:0:0", &main.getSongList(), row.getCentre()});
    EXPECT_FALSE(setlistList.isDragActive());
}

TEST_F(EditingTest, BackupAndRestoreWithACopyOfWhatWasReplaced)
{
    // The library is written with setlist 1 selected, so the test can check that a restore brings
    // that selection back.
    writeLibrary({{"Friday", {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid"))}},
                  {"Saturday", {}}},
                 1);
    auto& main = makeComponent();

    // A backup named without its extension gets it.
    main.saveBackupTo(songs.dir.getChildFile("show"));
    const auto backup = songs.dir.getChildFile("show.backup");
    ASSERT_TRUE(backup.existsAsFile());

    // The library changes; then something that is not a backup leaves it as it is.
    main.getEditor().renameSetlist(0, "Changed");
    main.getEditor().addSetlist();
    EXPECT_TRUE(main.getEditor().canUndo());
    const auto notBackup = songs.dir.getChildFile("notes.backup");
    notBackup.replaceWithText("<setlists/>");
    // A file whose name ends in .backup but whose content is not a backup is refused with a
    // dialog, and the library stays as it is.
    main.askToRestore(notBackup);
    auto* refusal = uitest::styledDialogTitled("Not a Tolva backup");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->getMessageLabel().getText(), "notes.backup is not a Tolva backup file.");
    refusal->getAcceptButton().triggerClick();
    uitest::pumpUntil([] { return uitest::styledDialogTitled("Not a Tolva backup") == nullptr; });
    EXPECT_EQ(shown(0), "Changed: a b");

    // The question counts what the backup holds; "Replace" puts it back.
    main.jumpToSetlistSong(0, 1, false);
    main.askToRestore(backup);
    auto* question = uitest::styledDialogTitled("Replace everything?");
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->getMessageLabel().getText().startsWith(
        "This replaces ALL your setlists and songs with the backup (2 setlists, 2 songs)."));
    EXPECT_EQ(question->getAcceptButton().getButtonText(), "Replace");
    question->getAcceptButton().triggerClick();
    // A safety copy is written only after Replace is accepted, so a copy with a name means the
    // restore ran.
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getLastSafetyCopy() != juce::File(); }));
    EXPECT_EQ(shown(0), "Friday: a b");
    EXPECT_EQ(shown(1), "Saturday: ");
    EXPECT_EQ(main.getLibrary().setlists.size(), 2u);
    EXPECT_EQ(main.getLibrary().selectedSetlist, 1);
    EXPECT_EQ(saved(0), "Friday: a b");
    // A restore clears the undo history.
    EXPECT_FALSE(main.getEditor().canUndo()); // a restore is not an edit to undo
    EXPECT_EQ(main.getFlow().getPlayingSetlist(), -1);

    // The library it replaced is in the settings folder, as a backup that restores it.
    const auto copy = main.getLastSafetyCopy();
    EXPECT_EQ(copy.getParentDirectory(), main.getSettingsStore().getFile().getParentDirectory());
    EXPECT_TRUE(copy.getFileName().endsWith(".backup"));
    main.askToRestore(copy);
    question = uitest::styledDialogTitled("Replace everything?");
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->getMessageLabel().getText().contains("(3 setlists, 2 songs)"));
    question->getAcceptButton().triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return shown(0) == "Changed: a b"; }));
    EXPECT_EQ(main.getLibrary().setlists.size(), 3u);

    // The developer commands write and restore a backup without asking.
    const auto scripted = songs.dir.getChildFile("scripted.backup");
    // The remote commands act without any dialog. scripted.backup holds the library as it is now,
    // with "Changed: a b".
    main.dispatchRemoteCommand("backupto:" + scripted.getFullPathName().toStdString());
    ASSERT_TRUE(scripted.existsAsFile());
    main.dispatchRemoteCommand("restorefrom:" + backup.getFullPathName().toStdString());
    EXPECT_EQ(shown(0), "Friday: a b");
    // A file that is not a backup is ignored here as well, with no message.
    main.dispatchRemoteCommand("restorefrom:" + notBackup.getFullPathName().toStdString());
    EXPECT_EQ(shown(0), "Friday: a b"); // not a backup: nothing changes
    main.dispatchRemoteCommand("restorefrom:" + scripted.getFullPathName().toStdString());
    EXPECT_EQ(shown(0), "Changed: a b");
}

TEST_F(EditingTest, DeveloperRecordingWritesNumberedFramesAndTheirTimes)
{
    auto& main = makeComponent();
    const auto folder = songs.dir.getChildFile("frames");
    // "recordstop" with no recording running must do nothing.
    main.dispatchRemoteCommand("recordstop"); // nothing running: nothing happens
    main.dispatchRemoteCommand("record:" + folder.getFullPathName().toStdString() + ":50:0.5");
    ASSERT_TRUE(uitest::pumpUntil([&] { return folder.getChildFile("00003.jpg").existsAsFile(); }));
    // frames.csv is written only at "recordstop", so it must not exist while frames are still
    // being saved.
    EXPECT_FALSE(folder.getChildFile("frames.csv").exists()); // written at the end
    main.dispatchRemoteCommand("recordstop");

    const auto frames = folder.findChildFiles(juce::File::findFiles, false, "*.jpg");
    juce::StringArray lines;
    // The list is split on "\n" alone, so each line keeps its "\r". This shows the lines end in
    // CRLF.
    lines.addTokens(folder.getChildFile("frames.csv").loadFileAsString(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), frames.size());
    int64_t previous = 0;
    // Each line reads "<frame number>,<milliseconds>". Frame numbers count up from 1, times never
    // go down, and there is one line for each saved frame.
    for (int i = 0; i < lines.size(); ++i)
    {
        EXPECT_TRUE(lines[i].endsWith("\r")) << i;
        EXPECT_EQ(lines[i].upToFirstOccurrenceOf(",", false, false).getIntValue(), i + 1);
        const auto ms = lines[i].fromFirstOccurrenceOf(",", false, false).trim().getLargeIntValue();
        EXPECT_GE(ms, previous);
        previous = ms;
    }
    const auto first = juce::ImageFileFormat::loadFrom(folder.getChildFile("00001.jpg"));
    ASSERT_TRUE(first.isValid());
    // The first frame is half the component's width.
    EXPECT_EQ(first.getWidth(), main.getWidth() / 2);

    // A new recording into the same folder starts its numbering and its list again.
    main.dispatchRemoteCommand("record:" + folder.getFullPathName().toStdString() + ":50");
    // Starting a new recording into the same folder removes the old frames.csv before any new
    // frame is written.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !folder.getChildFile("frames.csv").exists(); }, 10));
    main.dispatchRemoteCommand("recordstop");
}
