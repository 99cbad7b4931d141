#include "song/SectionParser.h"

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

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char toLower(char c)
{
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char toUpper(char c)
{
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string SectionParser::trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool SectionParser::startsWithWord(const std::string& text, const char* word)
{
    const size_t length = std::strlen(word);
    if (text.compare(0, length, word) != 0 || text.size() < length)
        return false;
    return text.size() == length || !isLetter(text[length]);
}

std::string SectionParser::tidy(std::string text)
{
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == '-' && isLetter(text[i - 1]) && isDigit(text[i + 1]))
            text[i] = ' ';

    bool hasUpper = false;
    bool hasLower = false;
    for (const char c : text)
    {
        hasUpper = hasUpper || isUpper(c);
        hasLower = hasLower || isLower(c);
    }

    if (hasUpper && !hasLower)
    {
        bool wordStart = true;
        for (char& c : text)
        {
            if (isLetter(c))
            {
                c = wordStart ? toUpper(c) : toLower(c);
                wordStart = false;
            }
            else
            {
                wordStart = !isDigit(c);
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
    while (digits < t.size() && isDigit(t[digits]))
        ++digits;
    if (digits > 0 && digits < t.size() && t[digits] == '@')
    {
        t = trim(t.substr(digits + 1));
        explicitlyMarked = true;
    }

    while (!t.empty() && (t.back() == '.' || t.back() == ':' || isSpace(t.back())))
        t.pop_back();

    if (const auto colon = t.find(':'); colon != std::string::npos)
        t = trim(t.substr(0, colon));

    bool hasLetter = false;
    for (const char c : t)
        hasLetter = hasLetter || isLetter(c);
    if (!hasLetter)
        return std::nullopt;

    if (!explicitlyMarked)
    {
        std::string lowered = t;
        for (char& c : lowered)
            c = toLower(c);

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
