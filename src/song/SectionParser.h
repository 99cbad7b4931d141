#pragma once

#include <optional>
#include <string>

// Decides whether a marker text names a song section (intro, verse, chorus ... in English,
// Dutch and German) and returns its display name.
class SectionParser
{
public:
    static std::optional<std::string> parse(const std::string& text);

    // Removes leading and trailing space, tab, line feed, vertical tab, form feed, carriage return.
    static std::string trim(const std::string& text);

    // True when `text` begins with `word` and ends there or goes on with a non-letter.
    static bool startsWithWord(const std::string& text, const char* word);

    // "Verse-2" reads "Verse 2"; all-capital text becomes title case.
    static std::string tidy(std::string text);
};
