#include "song/TextEncoding.h"

#include <gtest/gtest.h>

struct Utf8Case
{
    std::string text;
    bool valid;
};

TEST(TextEncoding, Utf8ValidityFollowsTheLeadAndContinuationRules)
{
    const Utf8Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},      // two bytes
        {"\xE2\x82\xAC", true},     // three bytes
        {"\xF0\x9F\x8E\xB5", true}, // four bytes
        {"\xED\xA0\x80", true},     // surrogate form: not checked
        {"\xE0\x80\x80", true},     // overlong three-byte form: not checked
        {"caf\xE9", false},         // Windows-1252 e acute
        {"\xC0\xAF", false},        // overlong two-byte lead
        {"\xC1\xBF", false},
        {"\x80", false},             // lone continuation
        {"\xF5\x80\x80\x80", false}, // beyond U+10FFFF
        {"\xFF", false},
        {"\xC3", false}, // truncated
        {"\xE2\x82", false},
        {"\xE2\x28\xA1", false}, // wrong continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextEncoding::isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(TextEncoding, Windows1252MapsEveryByte)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"\xE9", "\xC3\xA9"}, // e acute
        {"\xA0", "\xC2\xA0"}, // no-break space
        {"\xA9", "\xC2\xA9"}, // copyright sign
        {"\xFF", "\xC3\xBF"},
        {"\x80", "\xE2\x82\xAC"}, // euro sign
        {"\x91\x92", "\xE2\x80\x98\xE2\x80\x99"},
        {"\x99", "\xE2\x84\xA2"},                                             // trade mark
        {"\x83", "\xC6\x92"},                                                 // f with hook: two bytes
        {"\x9F", "\xC5\xB8"},                                                 // Y with diaeresis
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}, // undefined: C1 controls
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TextEncoding::windows1252ToUtf8(in), out) << testing::PrintToString(in);

    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    EXPECT_TRUE(TextEncoding::isValidUtf8(TextEncoding::windows1252ToUtf8(everyByte)));
}
