#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A plain copy of one setlist for other threads (the web server, the search): names and lengths.
struct SetlistSnapshot
{
    std::string name;
    std::vector<std::string> songs; // shown names, in setlist order
    std::vector<double> lengths;    // parallel to `songs`; -1 when unknown
};

// One search result.
struct SearchHit
{
    int32_t setlistIndex = 0;
    int32_t songIndex = 0;
    std::string setlistName;
    std::string songName;
};

// Word search over song names: every word must occur in the name; names that start with the
// first word come first, then names with a word starting with it, then the rest.
class SongSearch
{
public:
    // The non-empty pieces of `text` between spaces and tabs, in order.
    static std::vector<std::string> words(const std::string& text);

    // Hits best first, at most `maxResults`. `setlistFilter` below 0 searches every setlist,
    // otherwise only that one. A query shorter than 3 bytes finds nothing.
    static std::vector<SearchHit> search(const std::vector<SetlistSnapshot>& library, const std::string& query,
                                         int setlistFilter, size_t maxResults);
};
