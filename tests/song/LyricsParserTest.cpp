/*
 * Tests LyricsParser on MIDI files built in memory with MidiWriter, and its static text helpers
 * directly. parse serialises the writer, loads the bytes into smf::MidiFile and hands that file to
 * the parser. expectSegments then compares each segment's text, line number and four word and line
 * flags, in order. The cases cover soft-karaoke text with slash and backslash markers, lyric
 * events taking precedence over text events, carriage returns as line breaks, track order at equal
 * ticks, lyrics carried in system exclusive messages, and decoding of the meta length quantity.
 */
#include "song/LyricsParser.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

using testsupport::MidiWriter;

namespace
{

// The parser sees exactly the bytes a file on disk would hold. A failed load is reported, but the
// empty file is still parsed.
LyricsData parse(const MidiWriter& writer)
{
    const auto bytes = writer.bytes();
    smf::MidiFile file;
    EXPECT_TRUE(file.readFromMemory(bytes.data(), bytes.size()));
    return LyricsParser().parse(file);
}

struct Expected
{
    std::string text;
    int line;
    bool startsNewWord, startsNewLine, endsWord, endsLine;
};

void expectSegments(const LyricsData& data, const std::vector<Expected>& expected)
{
    // A count mismatch stops here, before the loop would index past the shorter list.
    ASSERT_EQ(data.segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& s = data.segments[i];
        const auto& e = expected[i];
        EXPECT_EQ(s.text, e.text) << "segment " << i;
        EXPECT_EQ(s.line, e.line) << "segment " << i;
        EXPECT_EQ(s.startsNewWord, e.startsNewWord) << "segment " << i;
        EXPECT_EQ(s.startsNewLine, e.startsNewLine) << "segment " << i;
        EXPECT_EQ(s.endsWord, e.endsWord) << "segment " << i;
        EXPECT_EQ(s.endsLine, e.endsLine) << "segment " << i;
    }
}

} // namespace

TEST(LyricsParser, ReadsSoftKaraokeTextEvents)
{
    MidiWriter writer(480);
    writer.addTrack()
        .text(0, "@KMIDI KARAOKE FILE")
        .text(0, "@TSome Title")
        .text(480, "\\Hel")
        .text(720, "lo")
        .text(960, " world")
        .text(1440, "/How")
        .text(1680, " are")
        .text(1920, " you");
    const auto data = parse(writer);

    expectSegments(data, {{"Hel", 0, true, true, false, false},
                          {"lo", 0, false, false, false, false},
                          {"world", 0, true, false, false, false},
                          {"How", 1, true, true, false, false},
                          {"are", 1, true, false, false, false},
                          {"you", 1, true, false, false, false}});
    ASSERT_EQ(data.lines.size(), 2u);
    EXPECT_EQ(data.lines[0].text, "Hello world");
    EXPECT_EQ(data.lines[1].text, "How are you");
    EXPECT_DOUBLE_EQ(data.lines[1].seconds, 1.5);
    EXPECT_DOUBLE_EQ(data.segments[1].seconds, 0.75);
    EXPECT_EQ(data.segments[1].tick, 720);
}

TEST(LyricsParser, LyricEventsWinOverTextEventsAndLineBreaksOpenNewLines)
{
    MidiWriter writer(480);
    writer.addTrack()
        .text(0, "ignored text")
        .lyric(0, "love \r")
        .lyric(100, "\r")
        .lyric(200, "   ")
        .lyric(300, "next ")
        .lyric(400, "line\n")
        .lyric(500, "(C) 1999 Someone")
        .lyric(600, "see www.example.com")
        .lyric(700, "last");
    const auto data = parse(writer);

    expectSegments(data, {{"love", 0, true, true, true, true},
                          {"next", 1, true, true, true, false},
                          {"line", 1, false, false, false, true},
                          {"last", 2, true, true, false, false}});
    // The extra lone \r after "love \r" adds no empty line: there are three lines, not four.
    ASSERT_EQ(data.lines.size(), 3u);
    EXPECT_EQ(data.lines[1].text, "next line");
}

TEST(LyricsParser, CarriageReturnAloneEndsTheLineWithoutAPiece)
{
    MidiWriter writer(480);
    writer.addTrack().lyric(0, "one").lyric(10, "\r").lyric(20, "two");
    expectSegments(parse(writer), {{"one", 0, true, true, false, false}, {"two", 1, true, true, false, false}});
}

// Track 0 is empty, so the lyrics sit on tracks 1 and 2. At the same tick the lower track comes
// first, and its trailing space is trimmed from the text.
TEST(LyricsParser, EqualTicksComeInTrackOrder)
{
    MidiWriter writer(480);
    writer.addTrack();
    writer.addTrack().lyric(100, "first ");
    writer.addTrack().lyric(100, "second");
    const auto data = parse(writer);
    ASSERT_EQ(data.segments.size(), 2u);
    EXPECT_EQ(data.segments[0].track, 1);
    EXPECT_EQ(data.segments[0].text, "first");
    EXPECT_EQ(data.segments[1].track, 2);
}

TEST(LyricsParser, SystemExclusiveLyricsEachStartANewLine)
{
    // Builds a system exclusive body from the fixed prefix bytes below, the text, and a closing
    // 0xF7.
    const auto sysexLyric = [](const std::string& text)
    {
        std::vector<uint8_t> data{0x43, 0x00, 0x20, 0x24, 0x00, 0x01};
        for (const char c : text)
            data.push_back(static_cast<uint8_t>(c));
        data.push_back(0xF7);
        return data;
    };

    MidiWriter writer(480);
    // The text event is ignored once sysex lyrics exist, and the \x01 after Hello is dropped from
    // the text. Each sysex lyric opens its own line.
    writer.addTrack().text(0, "only text").sysex(0, sysexLyric("Hello\x01")).sysex(480, sysexLyric("World"));
    const auto data = parse(writer);
    expectSegments(data, {{"Hello", 0, true, true, false, false}, {"World", 1, true, true, false, false}});
}

TEST(LyricsParser, KaraokePiecesFollowTheMarkerRules)
{
    struct Case
    {
        std::string text;
        KaraokePiece piece;
    };
    // Each row pairs raw text with the piece parseKaraokeText must return. The rows cover lone and
    // backslash-escaped line breaks, leading slash and backslash markers, surrounding spaces and
    // blank input. In "\\rest" the backslash is a line marker, not an escaped \r, so the text
    // keeps its r.
    const Case cases[] = {
        {"\r", {true, true, true, false, true, ""}},
        {"\\r\\n", {true, true, true, false, true, ""}},
        {"/Hello", {false, true, true, false, false, "Hello"}},
        {"\\\\/x", {false, true, true, false, false, "x"}},
        {" word ", {false, true, false, true, false, "word"}},
        {"end\r\n", {false, false, false, false, true, "end"}},
        {"end\\n", {false, false, false, false, true, "end"}},
        {"end \\r", {false, false, false, true, true, "end"}},
        {"/\r", {false, true, true, false, false, ""}},
        {"  ", {false, true, false, false, false, ""}},
        {"\\rest", {false, true, true, false, false, "rest"}},
    };
    // PrintToString shows control characters escaped, so a failing row can be identified.
    for (const auto& c : cases)
    {
        const auto p = LyricsParser::parseKaraokeText(c.text);
        EXPECT_EQ(p.lineBreakOnly, c.piece.lineBreakOnly) << testing::PrintToString(c.text);
        EXPECT_EQ(p.startsNewWord, c.piece.startsNewWord) << testing::PrintToString(c.text);
        EXPECT_EQ(p.startsNewLine, c.piece.startsNewLine) << testing::PrintToString(c.text);
        EXPECT_EQ(p.endsWord, c.piece.endsWord) << testing::PrintToString(c.text);
        EXPECT_EQ(p.endsLine, c.piece.endsLine) << testing::PrintToString(c.text);
        EXPECT_EQ(p.text, c.piece.text) << testing::PrintToString(c.text);
    }
}

TEST(LyricsParser, TextHelpers)
{
    EXPECT_TRUE(LyricsParser::isMetadataText("@KMIDI KARAOKE FILE"));
    EXPECT_TRUE(LyricsParser::isMetadataText("\\@LENGL"));
    EXPECT_TRUE(LyricsParser::isMetadataText("(c) 2001"));
    EXPECT_TRUE(LyricsParser::isMetadataText("visit https://x.y"));
    EXPECT_FALSE(LyricsParser::isMetadataText("@IInfo line"));
    EXPECT_FALSE(LyricsParser::isMetadataText(" / "));
    EXPECT_FALSE(LyricsParser::isMetadataText("Hello"));

    for (const char* text : {"\n", "\r", "\r\n", "\\r", "\\n", "\\r\\n"})
        EXPECT_TRUE(LyricsParser::isStandaloneLineBreak(text)) << text;
    for (const char* text : {"", "\n\n", "\\n\\r", " \n"})
        EXPECT_FALSE(LyricsParser::isStandaloneLineBreak(text)) << text;

    // The explicit length 9 keeps the embedded NUL, where a C string would end. The NUL is
    // dropped, the other control bytes 0x01 and 0x1F become spaces, and tab, CR and LF are kept.
    EXPECT_EQ(LyricsParser::sanitizeRawText(std::string("a\0b\x01\tc\x1F\r\n", 9)), "ab \tc \r\n");
}

TEST(LyricsParser, DecodesMetaTextWithinTheMessage)
{
    // Loads raw bytes straight into an event so that malformed length quantities can be tried
    // without building a file.
    const auto decode = [](std::vector<uint8_t> bytes)
    {
        smf::MidiEvent event;
        event.assign(bytes.data(), bytes.size());
        return LyricsParser::decodeMetaText(event);
    };
    EXPECT_EQ(decode({0xFF, 0x05, 0x02, 'h', 'i'}), "hi");
    // The declared length is clamped to the bytes the message actually holds.
    EXPECT_EQ(decode({0xFF, 0x05, 0x05, 'h', 'i'}), "hi");            // never past the end
    EXPECT_EQ(decode({0xFF, 0x05, 0x81, 0x00, 'h'}), "h");            // two-byte quantity
    EXPECT_EQ(decode({0xFF, 0x05, 0x81, 0x81, 0x81, 0x81, 'h'}), ""); // five-byte quantity
    EXPECT_EQ(decode({0xFF, 0x05, 0x81}), "");                        // ends inside the quantity
    EXPECT_EQ(decode({0x90, 0x05, 0x01}), "");                        // not a meta event
}
