#include "library/TransportFlow.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{

// A library of setlists whose songs are files in a private folder (named by the test), with lengths.
class TransportFlowTest : public testing::Test
{
protected:
    SongEntry song(const juce::String& name, double length = 100.0, bool exists = true)
    {
        SongEntry entry;
        entry.file = folder / (name + ".mid");
        if (exists)
            entry.file.replaceWithText("x");
        entry.length = length;
        return entry;
    }

    void setlist(const juce::String& name, std::vector<SongEntry> songs)
    {
        library.setlists.push_back({name, std::move(songs)});
    }

    // Loads what a flow asked for, as the window does after reading the file.
    void load(const std::optional<TransportFlow::LoadRequest>& request)
    {
        ASSERT_TRUE(request.has_value());
        flow.songLoaded(*request);
    }

    juce::String fileOf(const std::optional<TransportFlow::LoadRequest>& request) const
    {
        return request ? request->file.getFileNameWithoutExtension() : juce::String("none");
    }

    TempFolder folder;
    SetlistLibrary library;
    TransportFlow flow{library};
};

} // namespace

TEST_F(TransportFlowTest, AnInsertFromTheSearchReturnsToTheRowAfterTheOneThatPlayed)
{
    setlist("Friday", {song("a"), song("b"), song("c"), song("d"), song("e"), song("f"), song("g")});
    setlist("Other", {song("x"), song("y")});
    load(flow.jumpToSetlistSong(0, 4));
    EXPECT_EQ(flow.resumeLabel(), "");

    // "Play now" on a song of another setlist while row index 4 plays.
    load(flow.playFromSearch(1, 1, TransportFlow::SearchAction::PlayNow, true, -1));
    EXPECT_TRUE(flow.isInsertSong());
    EXPECT_EQ(flow.resumeLabel(), "Friday (after #5)");
    ASSERT_NE(flow.nextSetlistEntry(), nullptr);
    EXPECT_EQ(flow.nextSetlistEntry()->file.getFileNameWithoutExtension(), "f");

    // At its end the flow goes on with the sixth row of the set, and the resume point is gone.
    const auto next = flow.playNextInSetlist(-1);
    EXPECT_EQ(fileOf(next), "f");
    load(next);
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), 5);
    EXPECT_EQ(flow.resumeLabel(), "");
}

TEST_F(TransportFlowTest, TheRowFollowsTheFileWhenSongsMoveOrGo)
{
    setlist("Set", {song("a"), song("b"), song("c"), song("d")});
    library.selectedSetlist = 0;
    load(flow.jumpToSetlistSong(0, 1)); // b
    auto& songs = library.setlists[0].songs;

    std::swap(songs[1], songs[3]); // b moves to the end
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), 3);
    EXPECT_EQ(flow.nextSetlistEntry(), nullptr);

    songs.erase(songs.begin() + 3); // b is deleted while it plays
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), -1);
    EXPECT_EQ(flow.setlistLabel(0.0), ""); // no position, and no flow to count the time left by
    // Next: the row after the selected one when the playing setlist is shown...
    EXPECT_EQ(fileOf(flow.skipToNextSong(0)), "d");
    // ...else the first song of the playing setlist.
    setlist("Shown", {song("s")});
    library.selectedSetlist = 1;
    EXPECT_EQ(fileOf(flow.skipToNextSong(0)), "a");
}

TEST_F(TransportFlowTest, TheSameFileTwicePrefersTheRowItStartedFrom)
{
    const auto twice = song("twice");
    setlist("Set", {twice, song("b"), twice});
    load(flow.jumpToSetlistSong(0, 2));
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), 2);
    library.setlists[0].songs.erase(library.setlists[0].songs.begin() + 2);
    EXPECT_EQ(flow.currentRowInPlayingSetlist(), 0); // the first row with that file
}

TEST_F(TransportFlowTest, TheQueueComesFirstAndCountsInTheTimeLeft)
{
    setlist("Set", {song("a", 60), song("b", 60), song("c", 60), song("d", 60), song("e", 60)});
    setlist("Other", {song("x", 30)});
    load(flow.jumpToSetlistSong(0, 0));
    // Each song plays two seconds past its last event, the end its length counts to.
    EXPECT_DOUBLE_EQ(flow.setlistRemainingSeconds(10.0), 10.0 + 4 * 62);

    // Queue from the search while playing: no load, the queue names the next song.
    EXPECT_FALSE(flow.playFromSearch(1, 0, TransportFlow::SearchAction::Queue, true, -1).has_value());
    EXPECT_EQ(flow.nextSetlistEntry()->file.getFileNameWithoutExtension(), "x");
    EXPECT_DOUBLE_EQ(flow.setlistRemainingSeconds(10.0), 10.0 + 32 + 4 * 62);
    EXPECT_EQ(fileOf(flow.skipToNextSong(-1)), "x"); // Next starts the queued song
    EXPECT_FALSE(flow.hasQueue());

    // A queued jump into the same setlist counts on from the jump target.
    flow.queueJump(0, 3);
    EXPECT_DOUBLE_EQ(flow.setlistRemainingSeconds(10.0), 10.0 + 62 + 62);
    // A look at what comes next (to ready it) names the jump and leaves the queue in place.
    const auto peeked = flow.peekNextInSetlist(-1);
    EXPECT_EQ(fileOf(peeked), "d");
    EXPECT_TRUE(flow.hasQueue());
    const auto jump = flow.playNextInSetlist(-1); // the end of the song starts it
    EXPECT_EQ(peeked->songIndex, jump->songIndex);
    EXPECT_EQ(fileOf(jump), "d");
    EXPECT_TRUE(jump->fromSetlist);
    EXPECT_EQ(jump->songIndex, 3);

    // A queue while nothing plays counts as play now.
    const auto now = flow.playFromSearch(1, 0, TransportFlow::SearchAction::Queue, false, -1);
    EXPECT_EQ(fileOf(now), "x");
    EXPECT_FALSE(flow.hasQueue());
}

TEST_F(TransportFlowTest, TheSetlistLabelShowsPositionAndTimeLeft)
{
    std::vector<SongEntry> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(song("s" + juce::String(i), i > 2 ? 250.0 : 10.0));
    setlist("Twelve", twelve);
    load(flow.jumpToSetlistSong(0, 2));
    // 9 songs of 250 s (and their 2 s tails) after row 3, plus 262 s of the current one: 2530 s.
    EXPECT_EQ(flow.setlistLabel(262.0), "3/12   42:10 left");

    library.setlists[0].songs[7].length = -1.0; // unknown
    EXPECT_EQ(flow.setlistLabel(1707.0), "3/12   ~1:02:03 left");

    EXPECT_EQ(TransportFlow::formatTime(3725.0), "62:05");
    EXPECT_EQ(TransportFlow::formatTime(245.0), "4:05");
    EXPECT_EQ(TransportFlow::formatTime(-3.0), "0:00");
    EXPECT_EQ(TransportFlow::formatTime(std::nan("")), "0:00");

    flow.clearSong();
    EXPECT_EQ(flow.setlistLabel(100.0), "");
}

TEST_F(TransportFlowTest, AMissingNextFileEndsTheFlowSilentlyButNextStillTriesIt)
{
    setlist("Set", {song("a"), song("gone", 100.0, false), song("c")});
    load(flow.jumpToSetlistSong(0, 0));
    EXPECT_FALSE(flow.playNextInSetlist(-1).has_value());
    const auto next = flow.skipToNextSong(-1); // the window reports "File not found"
    EXPECT_EQ(fileOf(next), "gone");
    EXPECT_FALSE(next->file.existsAsFile());
}

TEST_F(TransportFlowTest, TransposeAndVolumeAreClampedAndWrittenBack)
{
    setlist("Set", {song("a"), song("b")});
    auto withValues = library.setlists[0].songs[1];
    withValues.transpose = 3;
    withValues.volume = -6;
    library.setlists[0].songs[1] = withValues;
    load(flow.jumpToSetlistSong(0, 1));
    EXPECT_EQ(flow.getTranspose(), 3);
    EXPECT_EQ(flow.getSongVolume(), -6);
    EXPECT_FALSE(library.isDirty()); // the entry's own values: nothing changed

    EXPECT_EQ(flow.setTranspose(20, true), 12);
    EXPECT_EQ(flow.setTranspose(-20, true), -12);
    EXPECT_EQ(library.setlists[0].songs[1].transpose, -12);
    EXPECT_TRUE(library.isDirty());
    EXPECT_EQ(flow.setSongVolume(-30, true), -24);
    EXPECT_EQ(flow.setSongVolume(40, true), 12);
    EXPECT_EQ(library.setlists[0].songs[1].volume, 12);
    EXPECT_EQ(flow.setSongVolume(5, false), 5);
    EXPECT_EQ(library.setlists[0].songs[1].volume, 12); // not persisted

    flow.setHasStems(true); // a package with stems plays untransposed
    EXPECT_EQ(flow.setTranspose(4, true), 0);

    const std::pair<int, const char*> transposeTexts[] = {{3, "+3"}, {0, "0"}, {-3, "-3"}};
    for (const auto& [value, text] : transposeTexts)
        EXPECT_EQ(TransportFlow::transposeText(value), text);
    EXPECT_EQ(TransportFlow::volumeText(0, 0), "0 dB");
    EXPECT_EQ(TransportFlow::volumeText(40, 12), "+12 dB");
    EXPECT_EQ(TransportFlow::volumeText(-30, -24), "-24 dB");
}

TEST_F(TransportFlowTest, GoingBackToTheResumePointSelectsItOnce)
{
    setlist("Set", {song("a"), song("b"), song("c")});
    setlist("Other", {song("x")});
    library.selectedSetlist = 0;
    // Nothing from a setlist plays: the resume point is the selected row.
    load(flow.startInsert(library.setlists[1].songs[0], 1));
    EXPECT_EQ(flow.resumeLabel(), "Set (after #2)");
    EXPECT_EQ(flow.nextSetlistEntry()->file.getFileNameWithoutExtension(), "c");
    const auto position = flow.takeResumePosition();
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(*position, std::make_pair(0, 1));
    EXPECT_FALSE(flow.takeResumePosition().has_value());
    EXPECT_EQ(flow.resumeLabel(), "");

    EXPECT_TRUE(flow.hasNextSong(1));
    EXPECT_FALSE(flow.hasNextSong(2));
}
