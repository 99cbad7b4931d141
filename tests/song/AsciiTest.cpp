#include "song/Ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Every byte, against the C library's classes in the "C" locale for ASCII; bytes above 127 belong to
// no class and are never folded.
TEST(Ascii, ClassesAndFoldingMatchTheCLocaleForAsciiAndLeaveOtherBytes)
{
    for (int value = 0; value < 256; ++value)
    {
        SCOPED_TRACE(value);
        const auto c = static_cast<char>(value);
        const bool ascii = value < 128;
        EXPECT_EQ(isAsciiUpper(c), ascii && std::isupper(value) != 0);
        EXPECT_EQ(isAsciiLower(c), ascii && std::islower(value) != 0);
        EXPECT_EQ(isAsciiLetter(c), ascii && std::isalpha(value) != 0);
        EXPECT_EQ(isAsciiDigit(c), ascii && std::isdigit(value) != 0);
        EXPECT_EQ(isAsciiBlank(c), ascii && std::isblank(value) != 0);
        EXPECT_EQ(isAsciiSpace(c), ascii && std::isspace(value) != 0);
        EXPECT_EQ(isSpaceTabCrLf(c), isAsciiSpace(c) && c != '\v' && c != '\f');
        EXPECT_EQ(asciiLower(c), ascii ? static_cast<char>(std::tolower(value)) : c);
        EXPECT_EQ(asciiUpper(c), ascii ? static_cast<char>(std::toupper(value)) : c);
    }
    EXPECT_EQ(asciiLower(std::string("Ab@[`{Z\xC3\x84")), "ab@[`{z\xC3\x84");
}

struct TrimCase
{
    std::string text;
    std::string trimmed;     // trimAscii: all six kinds of white space
    std::string trimmedCrLf; // trimSpaceTabCrLf: space, tab, CR and LF only
};

TEST(Ascii, TrimsItsOwnSetOfWhiteSpaceFromBothEnds)
{
    const TrimCase cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"\v\f", "", "\v\f"},
        {" a b\t", "a b", "a b"},
        {"\r\n\fa\v\r\n", "a", "\fa\v"},
        {" \t\n\v\f\rx y\r\n", "x y", "\v\f\rx y"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimAscii(c.text), c.trimmed);
        EXPECT_EQ(trimSpaceTabCrLf(c.text), c.trimmedCrLf);
    }
}
