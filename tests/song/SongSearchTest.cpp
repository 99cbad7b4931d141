/*
 * Checks SongSearch against a fixed two-setlist library. The library covers splitting a query into
 * words, requiring every word with ASCII-only case folding, and ranking by where the first word
 * sits in the song name. It also covers the setlist filter, the minimum query length and the cap
 * on hits.
 */
#include "song/SongSearch.h"

#include <gtest/gtest.h>

namespace
{
// Each snapshot is a setlist name, its song names and a parallel list of lengths. The lengths have
// one entry per song, with -1 appearing among them.
std::vector<SetlistSnapshot> library()
{
    return {
        {"Friday", {"I Love You", "Lovely Youth", "Caf\xc3\xa9 Song", "Abc", "Hello"}, {200, 180, -1, 60, 90}},
        {"Saturday", {"you love me", "LOVE YOU MORE", "Abcd"}, {100, 120, 30}},
    };
}

// Encodes each hit as name@setlistIndex:songIndex so a whole ordered result compares in one
// EXPECT_EQ. For example, "Abc@0:3" is the fourth song of the first setlist.
std::vector<std::string> names(const std::vector<SearchHit>& hits)
{
    std::vector<std::string> out;
    for (const auto& hit : hits)
        out.push_back(hit.songName + "@" + std::to_string(hit.setlistIndex) + ":" + std::to_string(hit.songIndex));
    return out;
}
} // namespace

TEST(SongSearch, WordsSplitAtSpacesAndTabsOnly)
{
    EXPECT_EQ(SongSearch::words("  ab\tcd  e-f,g "), (std::vector<std::string>{"ab", "cd", "e-f,g"}));
    EXPECT_TRUE(SongSearch::words(" \t ").empty());
}

TEST(SongSearch, MatchesEveryWordAndRanksByTheFirst)
{
    struct Case
    {
        std::string query;
        int filter;
        std::vector<std::string> expected;
    };
    // A filter of -1 searches all setlists and 7 names none. For "love you", both songs starting
    // with "love" (rank 0) come before both containing " love" (rank 1). Within a rank, ties keep
    // setlist order, then song order. The "  ab " case shows the length check counts the raw
    // query, while the words searched for are the trimmed ones.
    const Case cases[] = {
        // starts with "love" (rank 0), then " love" (rank 1) in library order
        {"love you", -1, {"Lovely Youth@0:1", "LOVE YOU MORE@1:1", "I Love You@0:0", "you love me@1:0"}},
        {"you love", -1, {"you love me@1:0", "I Love You@0:0", "Lovely Youth@0:1", "LOVE YOU MORE@1:1"}},
        {"LOVE", 1, {"LOVE YOU MORE@1:1", "you love me@1:0"}}, // one setlist only
        {"ab", -1, {}},                                        // too short
        {"abc", -1, {"Abc@0:3", "Abcd@1:2"}},
        {"  ab ", -1, {"Abc@0:3", "Abcd@1:2"}}, // five bytes: searches for "ab"
        {"caf\xc3\xa9", -1, {"Caf\xc3\xa9 Song@0:2"}},
        {"CAF\xc3\x89", -1, {}}, // only ASCII letters fold
        {"   ", -1, {}},
        {"zzz", -1, {}},
        {"love", 7, {}}, // a filter naming no setlist
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(SongSearch::search(library(), c.query, c.filter, 60)), c.expected) << c.query;

    // The hit also carries the name of the setlist it came from, not just its index.
    const auto hit = SongSearch::search(library(), "hello", -1, 60).at(0);
    EXPECT_EQ(hit.setlistName, "Friday");
}

TEST(SongSearch, KeepsTheBestUpToTheLimit)
{
    SetlistSnapshot big{"Big", {}, {}};
    for (int i = 0; i < 100; ++i)
    {
        big.songs.push_back("Song x" + std::to_string(i)); // rank 1 for "x"
        big.lengths.push_back(-1);
    }
    big.songs.push_back("x marks the spot"); // rank 0, last in library order
    big.lengths.push_back(-1);
    // Of 101 matches, the one rank-0 song is last in library order yet comes first. The limit then
    // cuts the rank-1 songs at Song x58, so ranking happens before truncation. "x  " is three
    // bytes, so it passes the length check with "x" as its only word.
    const auto hits = SongSearch::search({big}, "x  ", -1, 60);
    ASSERT_EQ(hits.size(), 60u);
    EXPECT_EQ(hits[0].songName, "x marks the spot");
    EXPECT_EQ(hits[1].songName, "Song x0");
    EXPECT_EQ(hits[59].songName, "Song x58");
}
