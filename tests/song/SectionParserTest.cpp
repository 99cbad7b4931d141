/*
 * Table-driven tests of SectionParser. parse maps a marker string to a tidied section name, or to
 * nullopt when the marker is not a section. The helpers trim, startsWithWord and tidy are also
 * checked on their own.
 */
#include "song/SectionParser.h"

#include <gtest/gtest.h>

// A nullopt section means parse must reject the marker.
struct SectionCase
{
    std::string marker;
    std::optional<std::string> section;
};

TEST(SectionParser, NamesSectionsAndIgnoresOtherMarkers)
{
    // A marker must begin with a known section word as a whole word: digits may follow it
    // directly, letters may not. All-caps text is title-cased, hyphens become spaces, and trailing
    // punctuation and anything after a colon are removed. After an N@ prefix any text is accepted,
    // as long as something other than digits remains.
    const SectionCase cases[] = {
        {"CHORUS 2", "Chorus 2"},
        {"PRE-CHORUS", "Pre-Chorus"},
        {"2ND VERSE", std::nullopt},
        {"VERSE 2ND", "Verse 2nd"},
        {"verse-1", "verse 1"},
        {"Verse-2", "Verse 2"},
        {"Intro: 4 bars", "Intro"},
        {"Chorus.", "Chorus"},
        {"Chorus:", "Chorus"},
        {"  Bridge \t", "Bridge"},
        {"12@Anything Goes", "Anything Goes"},
        {"3@ take 3", "take 3"},
        {"Verses", std::nullopt},
        {"Verse2", "Verse2"},
        {"Refrain", "Refrain"},
        {"Refrein", "Refrein"},
        {"Couplet", "Couplet"},
        {"Strophe", "Strophe"},
        {"Brug", "Brug"},
        {"Slot", "Slot"},
        {"Pre Chorus", "Pre Chorus"},
        {"Guitar Solo", std::nullopt},
        {"End of Music", "End of Music"},
        {"Ending", "Ending"},
        {"Verse 1/(Moderato)", "Verse 1/(Moderato)"},
        {"Interlude 1 and then some more!", std::nullopt}, // 31 characters
        {"A", std::nullopt},
        {"Take 3", std::nullopt},
        {"1234", std::nullopt},
        {"", std::nullopt},
        {"12@", std::nullopt},
        {"12@ 34", std::nullopt},
        {"..::", std::nullopt},
        {"CHORUS 1B", "Chorus 1b"},
        {"INTRO-2", "Intro 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SectionParser::parse(c.marker), c.section) << '"' << c.marker << '"';
}

// startsWithWord accepts the word when it is followed by the end of the text, a space or a digit,
// but not a letter. tidy changes case only when the whole text is upper case, so "Mixed-2 CASE"
// keeps CASE while its hyphen still becomes a space.
TEST(SectionParser, HelpersBehaveAsDocumented)
{
    // Every standard whitespace character is stripped from both ends, but the inner space stays.
    EXPECT_EQ(SectionParser::trim(" \t\n\v\f\rx y\r\n"), "x y");
    EXPECT_TRUE(SectionParser::startsWithWord("verse", "verse"));
    EXPECT_TRUE(SectionParser::startsWithWord("verse 2", "verse"));
    EXPECT_TRUE(SectionParser::startsWithWord("verse2", "verse"));
    EXPECT_FALSE(SectionParser::startsWithWord("verses", "verse"));
    EXPECT_FALSE(SectionParser::startsWithWord("vers", "verse"));
    EXPECT_EQ(SectionParser::tidy("OUTRO-3 FADE"), "Outro 3 Fade");
    EXPECT_EQ(SectionParser::tidy("Mixed-2 CASE"), "Mixed 2 CASE");
}
