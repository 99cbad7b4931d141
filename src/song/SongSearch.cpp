/*
 * Splits text into words on ASCII blanks and matches a query against setlist snapshots. search
 * lowercases the query and each song name, and keeps the names that contain every query word as a
 * substring. It ranks each kept name by where the first query word appears, then returns the best
 * hits after a stable sort, so names of equal rank stay in library order.
 */
#include "song/SongSearch.h"

#include "song/Ascii.h"

#include <algorithm>

std::vector<std::string> SongSearch::words(const std::string& text)
{
    std::vector<std::string> result;
    std::string current;
    for (const char c : text)
    {
        if (isAsciiBlank(c))
        {
            if (!current.empty())
                result.push_back(std::move(current));
            // A moved-from string has no guaranteed contents, so it is cleared before reuse; runs
            // of blanks add no empty words.
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (!current.empty())
        result.push_back(std::move(current));
    return result;
}

std::vector<SearchHit> SongSearch::search(const std::vector<SetlistSnapshot>& library, const std::string& query,
                                          int setlistFilter, size_t maxResults)
{
    const auto lowered = asciiLower(query);
    const auto queryWords = words(lowered);
    // The length test is on the whole lowered query, blanks included, so "a b" (3 bytes) is
    // searched while "ab" is not.
    if (queryWords.empty() || lowered.size() < 3)
        return {};

    struct Match
    {
        int rank;
        SearchHit hit;
    };
    std::vector<Match> matches;
    for (size_t s = 0; s < library.size(); ++s)
    {
        // A filter at or past library.size() matches no setlist, so the result is empty.
        if (setlistFilter >= 0 && static_cast<size_t>(setlistFilter) != s)
            continue;
        const auto& setlist = library[s];
        for (size_t i = 0; i < setlist.songs.size(); ++i)
        {
            const auto name = asciiLower(setlist.songs[i]);
            const bool all = std::all_of(queryWords.begin(), queryWords.end(),
                                         [&](const std::string& word) { return name.find(word) != std::string::npos; });
            if (!all)
                continue;
            const auto& first = queryWords.front();
            // With the query "love": "lovely day" ranks 0, "endless love" ranks 1 because a space
            // precedes the word, and "glove box" ranks 2. Only a space counts as a word start
            // here, not a tab.
            const int rank = name.rfind(first, 0) == 0 ? 0 : name.find(" " + first) != std::string::npos ? 1 : 2;
            matches.push_back(
                {rank, {static_cast<int32_t>(s), static_cast<int32_t>(i), setlist.name, setlist.songs[i]}});
        }
    }
    // stable_sort compares rank alone, so within one rank hits keep setlist order, then song
    // order.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.rank < b.rank; });

    std::vector<SearchHit> hits;
    for (size_t i = 0; i < matches.size() && i < maxResults; ++i)
        hits.push_back(std::move(matches[i].hit));
    return hits;
}
