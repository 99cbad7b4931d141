/*
 * Tests LibraryEditor, which applies setlist and song edits to a SetlistLibrary, calls onChanged
 * once for each edit that changes something, and keeps undo/redo history. It also moves
 * TransportFlow's playing setlist, resume point and queued jump along with their setlists. The
 * fixture builds the library from real files in a temporary folder. text() renders the whole
 * library as one compact string, so each expected result is a single literal. The last two tests
 * cover which dropped files are accepted and the strict parsing of drag descriptions.
 */
#include "library/LibraryEditor.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// A library written as text: setlists separated by " | ", each "name: song song ..." with the
// selected one marked by "*"; a song is its shown name, with "(t=..)" or "(v=..)" when set.
class LibraryEditorTest : public testing::Test
{
protected:
    // The file is written so the entry points at an existing song file; its contents are never
    // read.
    SongEntry song(const juce::String& name)
    {
        SongEntry entry;
        entry.file = folder / (name + ".mid");
        entry.file.replaceWithText("x");
        return entry;
    }
    void setlist(const juce::String& name, const juce::StringArray& songs)
    {
        // Starts with no songs; the loop then adds one entry per name.
        SetlistData data{name, {}};
        for (const auto& s : songs)
            data.songs.push_back(song(s));
        library.setlists.push_back(std::move(data));
    }
    juce::String text() const
    {
        juce::StringArray setlists;
        for (size_t i = 0; i < library.setlists.size(); ++i)
        {
            const auto& s = library.setlists[i];
            juce::StringArray songs;
            for (const auto& entry : s.songs)
            {
                // Without the extension, so "a.mid" shows as "a".
                auto shown = entry.shownName(false);
                if (entry.transpose != 0)
                    shown << "(t=" << entry.transpose << ")";
                if (entry.volume != 0)
                    shown << "(v=" << entry.volume << ")";
                songs.add(shown);
            }
            // A "*" marks the selected setlist; an empty setlist shows only its name and a colon,
            // e.g. "Setlist 1:".
            setlists.add((static_cast<int>(i) == library.selectedSetlist ? "*" : "") + s.name + ":"
                         + (songs.isEmpty() ? juce::String() : " " + songs.joinIntoString(" ")));
        }
        return setlists.joinIntoString(" | ");
    }

    TempFolder folder;
    SetlistLibrary library;
    // The member order matters: members are built in declaration order, so library exists before
    // flow, and both exist before editor, which takes references to them.
    TransportFlow flow{library};
    LibraryEditor editor{library, flow};
};
} // namespace

TEST_F(LibraryEditorTest, EditsChangeTheLibraryAsTheyShould)
{
    // One table row per edit: its label, the call, and the expected text, or nullptr when the call
    // must change nothing and return false.
    struct Case
    {
        const char* name;
        std::function<bool(LibraryEditor&)> edit;
        const char* after; // nullptr: nothing changes
    };
    // Each case starts from "*Gig: a b c d e | Setlist 1: | Setlist 3: x"; for example, addSetlist
    // picks 2 because 1 and 3 are taken, appends "Setlist 2" and selects it.
    const std::vector<Case> cases = {
        {"new setlist takes the lowest free number", [](LibraryEditor& e) { return e.addSetlist(); },
         "Gig: a b c d e | Setlist 1: | Setlist 3: x | *Setlist 2:"},
        {"duplicate", [](LibraryEditor& e) { return e.duplicateSetlist(0); },
         "Gig: a b c d e | *Gig copy: a b c d e | Setlist 1: | Setlist 3: x"},
        {"rename", [](LibraryEditor& e) { return e.renameSetlist(1, "Encores"); },
         "*Gig: a b c d e | Encores: | Setlist 3: x"},
        {"rename to nothing", [](LibraryEditor& e) { return e.renameSetlist(1, ""); }, nullptr},
        {"clear", [](LibraryEditor& e) { return e.clearSetlist(2); }, "*Gig: a b c d e | Setlist 1: | Setlist 3:"},
        {"clear an empty setlist", [](LibraryEditor& e) { return e.clearSetlist(1); }, nullptr},
        {"delete", [](LibraryEditor& e) { return e.removeSetlist(1); }, "*Gig: a b c d e | Setlist 3: x"},
        {"delete out of range", [](LibraryEditor& e) { return e.removeSetlist(3); }, nullptr},
        {"move a setlist to the end", [](LibraryEditor& e) { return e.moveSetlist(0, 3); },
         "Setlist 1: | Setlist 3: x | *Gig: a b c d e"},
        {"move a setlist below itself", [](LibraryEditor& e) { return e.moveSetlist(0, 1); }, nullptr},
        {"move songs 2 and 3 to the end",
         [](LibraryEditor& e) {
             // The rows may be given in any order: rows 3 and 2 (d, c) dropped at 5, the end, land
             // after e in their setlist order, giving "a b e c d".
             return e.moveSongsWithinSetlist({3, 2}, 5).has_value();
         },
         "*Gig: a b e c d | Setlist 1: | Setlist 3: x"},
        {"move songs onto themselves",
         [](LibraryEditor& e) {
             // Dropping rows 2 and 3 at 4, just below themselves, moves nothing, so the result is
             // empty.
             return e.moveSongsWithinSetlist({2, 3}, 4).has_value();
         },
         nullptr},
        {"move songs to the top",
         [](LibraryEditor& e) {
             // Rows 1 and 4 (b, e) dropped at the top keep their order: "b e a c d".
             return e.moveSongsWithinSetlist({1, 4}, 0).has_value();
         },
         "*Gig: b e a c d | Setlist 1: | Setlist 3: x"},
        {"copy to a setlist",
         [](LibraryEditor& e) {
             // Copying rows 4 and 0 to setlist 2 appends them in setlist order, "a e", and leaves
             // Gig unchanged.
             return e.moveOrCopySongs({4, 0}, 2, true);
         },
         "*Gig: a b c d e | Setlist 1: | Setlist 3: x a e"},
        {"move to a setlist",
         [](LibraryEditor& e) {
             // A move removes the rows from Gig and appends them to the target setlist.
             return e.moveOrCopySongs({0, 4}, 1, false);
         },
         "*Gig: b c d | Setlist 1: a e | Setlist 3: x"},
        {"move to its own setlist", [](LibraryEditor& e) { return e.moveOrCopySongs({0}, 0, false); }, nullptr},
        {"delete songs",
         [](LibraryEditor& e) {
             // Row 9 is out of range and ignored; rows 4 and 1 (e, b) are removed.
             return e.removeSongs({4, 1, 9}).has_value();
         },
         "*Gig: a c d | Setlist 1: | Setlist 3: x"},
        {"transpose from the menu",
         [](LibraryEditor& e) {
             // Only the given rows get the transpose; the others keep 0 and show no "(t=..)".
             return e.setTranspose({0, 1}, 3);
         },
         "*Gig: a(t=3) b(t=3) c d e | Setlist 1: | Setlist 3: x"},
        {"volume from the menu", [](LibraryEditor& e) { return e.setVolume({2}, -6); },
         "*Gig: a b c(v=-6) d e | Setlist 1: | Setlist 3: x"},
        {"rename a song", [](LibraryEditor& e) { return e.renameSong(1, "Bee"); },
         "*Gig: a Bee c d e | Setlist 1: | Setlist 3: x"},
        {"rename a song to its file name", [](LibraryEditor& e) { return e.renameSong(1, "b"); }, nullptr},
    };
    // Every case rebuilds the same three setlists, so no edit sees the result of the one before
    // it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        library.setlists.clear();
        library.selectedSetlist = 0;
        setlist("Gig", {"a", "b", "c", "d", "e"});
        setlist("Setlist 1", {});
        setlist("Setlist 3", {"x"});
        const auto before = text();
        int changes = 0;
        // Counts onChanged calls: exactly one for a change, none for a refused edit.
        editor.onChanged = [&changes] { ++changes; };
        const bool changed = c.edit(editor);
        EXPECT_EQ(changed, c.after != nullptr);
        EXPECT_EQ(text(), c.after != nullptr ? juce::String(c.after) : before);
        EXPECT_EQ(changes, changed ? 1 : 0);
        // Clearing history keeps undo entries from piling up across cases.
        editor.clearHistory();
    }
}

TEST_F(LibraryEditorTest, NamesOfCopiesAndTheLastSetlist)
{
    setlist("Gig", {"a"});
    EXPECT_TRUE(editor.duplicateSetlist(0));
    EXPECT_TRUE(editor.duplicateSetlist(0));
    // Each copy goes right after the original and becomes selected, so the second copy, "Gig copy
    // 2", pushes the first one down.
    EXPECT_EQ(text(), "Gig: a | *Gig copy 2: a | Gig copy: a");
    EXPECT_TRUE(editor.removeSetlist(1));
    EXPECT_TRUE(editor.removeSetlist(1));
    EXPECT_FALSE(editor.removeSetlist(0)); // never the last one
    EXPECT_EQ(text(), "*Gig: a");
}

TEST_F(LibraryEditorTest, UndoneOneByOneAndRedoneTheLibraryIsExactlyAsItWas)
{
    setlist("Gig", {"a", "b", "c"});
    setlist("Other", {"x"});
    // states[k] is the text after k edits; undo must walk back through them one by one, and redo
    // forward again.
    std::vector<juce::String> states{text()};
    const std::vector<std::function<bool()>> edits = {
        [&] { return editor.addSetlist(); },
        [&] { return editor.renameSetlist(2, "Late"); },
        [&] { return editor.moveSetlist(2, 0); },
        [&] { return editor.duplicateSetlist(1); },
        [&] {
            return editor.setTranspose({0, 2}, -2);
        },
        [&] { return editor.renameSong(1, "Bee"); },
        [&] { return editor.moveSongsWithinSetlist({0}, 3).has_value(); },
        [&] { return editor.moveOrCopySongs({1}, 3, false); },
        [&] { return editor.removeSongs({0}).has_value(); },
        [&] { return editor.clearSetlist(1); },
        [&] { return editor.removeSetlist(0); },
    };
    for (const auto& edit : edits)
    {
        ASSERT_TRUE(edit());
        states.push_back(text());
    }
    // Undoing while at state i must give exactly states[i-1], down to the starting state.
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE(editor.undo());
        EXPECT_EQ(text(), states[i - 1]) << "undoing edit " << i;
    }
    EXPECT_FALSE(editor.canUndo());
    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE(editor.redo());
        EXPECT_EQ(text(), states[i]) << "redoing edit " << i;
    }
    EXPECT_FALSE(editor.canRedo());
}

TEST_F(LibraryEditorTest, UndoKeepsLaterSettingsAndScannedFactsOfOtherSongs)
{
    setlist("Gig", {"a", "b", "c"});
    // The rename is the only recorded edit; the two writes below go straight to the library,
    // outside the editor.
    ASSERT_TRUE(editor.renameSong(0, "Alpha"));
    // Meanwhile the transport writes a transpose into b and the scanner finds c's length.
    library.setlists[0].songs[1].transpose = 4;
    library.setlists[0].songs[2].length = 181.0;
    ASSERT_TRUE(editor.undo());
    // Undo brings back only the renamed field: a's name is restored, while b keeps the transpose
    // written after the edit.
    EXPECT_EQ(text(), "*Gig: a b(t=4) c");
    EXPECT_EQ(library.setlists[0].songs[2].length, 181.0);
}

TEST_F(LibraryEditorTest, ThePlayingSetlistTheResumePointAndAQueuedJumpFollowTheirSetlists)
{
    setlist("One", {"a", "b"});
    setlist("Two", {"c", "d"});
    setlist("Three", {"e", "f"});
    // "b" plays from setlist Two's neighbour: an insert from setlist One while row 0 of Three plays,
    // with a jump into Two queued.
    flow.songLoaded(*flow.jumpToSetlistSong(2, 0));
    flow.songLoaded(flow.startInsert(library.setlists[0].songs[1], 0));
    flow.queueJump(1, 1);
    ASSERT_EQ(flow.resumeLabel(), "Three (after #1)");

    // Indexes shift to Three One Two; the resume point and the queued jump must follow their
    // setlists, not their old numbers.
    ASSERT_TRUE(editor.moveSetlist(2, 0)); // Three One Two
    EXPECT_EQ(flow.resumeLabel(), "Three (after #1)");
    EXPECT_EQ(flow.nextSetlistEntry()->file.getFileNameWithoutExtension(), "d");
    const auto jump = flow.peekNextInSetlist(-1);
    ASSERT_TRUE(jump.has_value());
    // The queued jump now points at Two's new index, 2.
    EXPECT_EQ(jump->setlistIndex, 2);
    EXPECT_EQ(jump->songIndex, 1);

    // Removing a setlist drops a queued jump into it; removing the resume setlist clears the
    // resume label.
    ASSERT_TRUE(editor.removeSetlist(2)); // Two goes: the queued jump with it
    EXPECT_FALSE(flow.hasQueue());
    ASSERT_TRUE(editor.removeSetlist(0)); // Three goes: the resume point with it
    EXPECT_EQ(flow.resumeLabel(), "");

    // A playing setlist that moves is still the one the row lookup uses.
    flow.songLoaded(*flow.jumpToSetlistSong(0, 1)); // One: b
    // Only One is left at index 0; the new setlist is appended at 1, then moved on top, pushing
    // One to 1.
    ASSERT_TRUE(editor.addSetlist());
    ASSERT_TRUE(editor.moveSetlist(1, 0));
    EXPECT_EQ(flow.getPlayingSetlist(), 1);
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), 1);
    // Undoing the move returns One to index 0, and the playing setlist follows it back.
    ASSERT_TRUE(editor.undo());
    EXPECT_EQ(flow.getPlayingSetlist(), 0);
}

TEST_F(LibraryEditorTest, DroppedFilesOnlySongFilesThatExist)
{
    setlist("Gig", {});
    // The upper-case extension is still accepted as a song file.
    const auto midi = folder / "one.MID";
    midi.replaceWithText("x");
    const auto package = folder / "two.tolva";
    package.replaceWithText("x");
    const auto text_ = folder / "notes.txt";
    text_.replaceWithText("x");
    const juce::Array<juce::File> files{midi, folder / "gone.mid", text_, package, folder.dir};
    // Only one.MID and two.tolva count: the missing file, the text file and the folder are
    // skipped, and the return value is the number added.
    EXPECT_EQ(editor.addFiles(files), 2);
    EXPECT_EQ(text(), "*Gig: one two");
    EXPECT_EQ(editor.addFiles({text_}), 0);
}

TEST(LibraryEditorDescriptions, ParsedStrictly)
{
    struct Case
    {
        const char* text;
        int setlist; // -1: not a song description
        std::vector<int> rows;
    };
    // In "song:<setlist>:<rows>", unreadable row entries are dropped while at least one valid row
    // remains; no valid rows, a negative or non-numeric setlist, an extra field or a wrong prefix
    // give no value.
    const Case songs[] = {
        {"song:2:0,3,4", 2, {0, 3, 4}}, {"song:0:7", 0, {7}},  {"song:1:x,5", 1, {5}}, {"song:1:", -1, {}},
        {"song:1:x", -1, {}},           {"song:-1:2", -1, {}}, {"song:a:2", -1, {}},   {"song:1:2:3", -1, {}},
        {"songs:1:2", -1, {}},          {"setlist:1", -1, {}}, {"", -1, {}},
    };
    for (const auto& c : songs)
    {
        SCOPED_TRACE(c.text);
        const auto drag = LibraryEditor::parseSongDescription(c.text);
        ASSERT_EQ(drag.has_value(), c.setlist >= 0);
        if (drag)
        {
            EXPECT_EQ(drag->setlist, c.setlist);
            EXPECT_EQ(drag->rows, c.rows);
        }
    }
    EXPECT_EQ(LibraryEditor::parseSetlistDescription("setlist:3"), std::optional<int>(3));
    // A number too large for an int is refused rather than wrapped.
    for (const char* bad : {"setlist:", "setlist:-2", "setlist:1x", "song:1:2", "setlist:99999999999"})
        EXPECT_FALSE(LibraryEditor::parseSetlistDescription(bad).has_value()) << bad;
}
