#pragma once

#include <string>
#include <string_view>

// Character classes, case folding and trimming for texts held as bytes (UTF-8 or an older
// encoding): only the 128 ASCII characters are classified or changed, every other byte stays as
// it is, and no locale is consulted.

inline bool isAsciiUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool isAsciiLower(char c)
{
    return c >= 'a' && c <= 'z';
}

inline bool isAsciiLetter(char c)
{
    return isAsciiUpper(c) || isAsciiLower(c);
}

inline bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Space and tab.
inline bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The six white-space characters: space, tab, line feed, vertical tab, form feed and carriage
// return (the class \s of regular expressions).
inline bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Space, tab, carriage return and line feed, without vertical tab and form feed.
inline bool isSpaceTabCrLf(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline char asciiLower(char c)
{
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char asciiUpper(char c)
{
    return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLower(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

// The text without the characters `isTrimmed` accepts at its start and end.
template <typename Predicate>
std::string trimAsciiBy(std::string_view text, Predicate isTrimmed)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Without leading and trailing white space of all six kinds (`isAsciiSpace`).
inline std::string trimAscii(std::string_view text)
{
    return trimAsciiBy(text, isAsciiSpace);
}

// Without leading and trailing space, tab, carriage return and line feed (`isSpaceTabCrLf`).
inline std::string trimSpaceTabCrLf(std::string_view text)
{
    return trimAsciiBy(text, isSpaceTabCrLf);
}
