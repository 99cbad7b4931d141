/*
 * Accepts a marker text as a section name and returns its display form. The text is trimmed, and a
 * leading "digits@" prefix marks it as a section without a keyword check. Trailing dots, colons
 * and spaces are cut, and so is everything from the first colon on. The rest must hold a letter,
 * begin with a keyword as a whole word unless it is marked, and be at most 30 characters long
 * before tidy formats it.
 */
#include "song/SectionParser.h"

#include "song/Ascii.h"

#include <cstring>

namespace
{

constexpr const char* sectionKeywords[] = {
    "intro", "verse",  "vers",  "couplet", "strofe",     "strophe",    "chorus",       "refrain",
    "koor",  "bridge", "brug",  "solo",    "interlude",  "tussenspel", "instrumental", "instr",
    "outro", "ending", "coda",  "fine",    "pre-chorus", "prechorus",  "pre chorus",   "thema",
    "theme", "break",  "part",  "middle",  "hook",       "tag",        "turnaround",   "vamp",
    "end",   "slot",   "einde", "refrein", "opening",    "reprise",
};

} // namespace

std::string SectionParser::trim(const std::string& text)
{
    return trimAscii(text);
}

bool SectionParser::startsWithWord(const std::string& text, const char* word)
{
    const size_t length = std::strlen(word);
    if (text.compare(0, length, word) != 0 || text.size() < length)
        return false;
    // The keyword must end at a non-letter: "verse 2" and "chorus2" match, but "verses" matches
    // neither "verse" nor "vers", since the next character is a letter.
    return text.size() == length || !isAsciiLetter(text[length]);
}

std::string SectionParser::tidy(std::string text)
{
    // Only a hyphen between a letter and a digit becomes a space, so "Verse-2" turns into "Verse
    // 2" while "Pre-Chorus" keeps its hyphen.
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == '-' && isAsciiLetter(text[i - 1]) && isAsciiDigit(text[i + 1]))
            text[i] = ' ';

    bool hasUpper = false;
    bool hasLower = false;
    for (const char c : text)
    {
        hasUpper = hasUpper || isAsciiUpper(c);
        hasLower = hasLower || isAsciiLower(c);
    }

    // Only text without any lowercase letter is recased: "PRE-CHORUS 2ND" becomes "Pre-Chorus
    // 2nd", because a hyphen or space starts a word and a digit does not.
    if (hasUpper && !hasLower)
    {
        bool wordStart = true;
        for (char& c : text)
        {
            if (isAsciiLetter(c))
            {
                c = wordStart ? asciiUpper(c) : asciiLower(c);
                wordStart = false;
            }
            else
            {
                wordStart = !isAsciiDigit(c);
            }
        }
    }
    return text;
}

std::optional<std::string> SectionParser::parse(const std::string& text)
{
    std::string t = trim(text);
    if (t.empty())
        return std::nullopt;

    bool explicitlyMarked = false;
    size_t digits = 0;
    while (digits < t.size() && isAsciiDigit(t[digits]))
        ++digits;
    // "12@my part" is explicitly marked: the digits and '@' are dropped, and "my part" needs no
    // keyword.
    if (digits > 0 && digits < t.size() && t[digits] == '@')
    {
        t = trim(t.substr(digits + 1));
        explicitlyMarked = true;
    }

    while (!t.empty() && (t.back() == '.' || t.back() == ':' || isAsciiSpace(t.back())))
        t.pop_back();

    // The first remaining colon ends the name: "Verse 1: Home" keeps "Verse 1".
    if (const auto colon = t.find(':'); colon != std::string::npos)
        t = trim(t.substr(0, colon));

    bool hasLetter = false;
    for (const char c : t)
        hasLetter = hasLetter || isAsciiLetter(c);
    if (!hasLetter)
        return std::nullopt;

    if (!explicitlyMarked)
    {
        std::string lowered = t;
        // The keywords are lowercase, so the match runs on a lowered copy, while the original case
        // is what gets returned.
        for (char& c : lowered)
            c = asciiLower(c);

        bool known = false;
        for (const char* keyword : sectionKeywords)
            if (startsWithWord(lowered, keyword))
            {
                known = true;
                break;
            }

        if (!known)
            return std::nullopt;
    }

    if (t.size() > 30)
        return std::nullopt;

    return tidy(t);
}
