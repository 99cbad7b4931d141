/*
 * Tests ChordParser's chord-label grammar, transposition, text extraction, XF chord decoding and
 * whole-file parsing. A reference namespace restates the grammar as std::regex patterns. A seeded
 * generator feeds 30000 random texts to both versions, and they must agree on every result and
 * output. The file tests write small MIDI files with MidiWriter, read them back through
 * smf::MidiFile and ChordParser::parse, and check the labels, sources, start and end times.
 */
#include "song/ChordParser.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using testsupport::MidiWriter;

namespace
{

// Reference versions of the label grammar, written with the documented regular expressions.
// The parser matches by hand; these keep it honest.
namespace reference
{
// Matches either N.C. with optional dots, or a root letter with up to three of one accidental (#,
// b or c), an optional quality word, a run of digits, +, #, b, parentheses or hyphens, and an
// optional slash bass. With icase, "nc" and "MIN" match too, while "Ammm" fails because only one
// quality word is allowed.
const std::regex chordPattern(
    R"(^(?:N\.?C\.?|[A-Ga-g](?:#{1,3}|b{1,3}|c{1,3})?(?:(?:maj|min|dim|aug|sus|add|m|M)?[0-9+#b()\-]*)?(?:/[A-Ga-g](?:#{1,3}|b{1,3}|c{1,3})?)?)$)",
    std::regex::ECMAScript | std::regex::icase);
// The opening and closing brackets need not be of the same kind, and the inner text may hold no
// closing bracket.
const std::regex bracketPattern(R"(^\s*[\[\(\{]\s*([^\]\)\}]+)\s*[\]\)\}]\s*$)", std::regex::ECMAScript);
// The lazy capture together with the trailing \s* drops the spaces after the chord, so "  AKKOORD
// = G " yields "G".
const std::regex prefixPattern(R"(^\s*(?:chord|akkoord|cho|ch)\s*[:=]\s*(.+?)\s*$)",
                               std::regex::ECMAScript | std::regex::icase);
// The copyright sign "(c)" is never a chord, whatever the patterns above say.
const std::regex copyrightPattern(R"(^\(\s*[cC]\s*\)$)", std::regex::ECMAScript);
// The lazy suffix lets the slash group take only the last bass: "C/E/G" splits into root C, suffix
// "/E" and bass G.
const std::regex labelPattern(R"(^([A-Ga-g])([#bc]{0,5})(.*?)(?:/([A-Ga-g])([#bc]{0,5}))?$)", std::regex::ECMAScript);

// Trims first, so " Am " counts as a chord.
bool looksLikeChord(const std::string& text)
{
    return std::regex_match(ChordParser::trim(text), chordPattern);
}

bool extractTextChord(const std::string& text, bool allowBare, std::string& out)
{
    const std::string t = ChordParser::trim(text);
    if (t.empty() || std::regex_match(t, copyrightPattern))
        return false;

    std::smatch m;
    std::string taken;
    if (std::regex_match(t, m, bracketPattern) || std::regex_match(t, m, prefixPattern))
        taken = ChordParser::trim(m[1].str());
    else if (allowBare)
        taken = t;
    else
        return false;

    // The taken text must still pass the chord grammar, so "[Verse]" fails even when bare text is
    // allowed.
    if (!looksLikeChord(taken))
        return false;
    out = taken;
    return true;
}

std::string transposeLabel(const std::string& label, int n)
{
    const std::string t = ChordParser::trim(label);
    if (t.empty())
        return "";
    const std::string l = ChordParser::lower(t);
    // No-chord labels come back as written, trimmed, whatever the shift.
    if (l == "n.c." || l == "nc")
        return t;

    std::smatch m;
    // Labels without a root letter A to G, such as "H7", come back trimmed and unchanged.
    if (!std::regex_match(t, m, labelPattern))
        return t;

    // Sharps are used only when the root's accidentals hold '#'; otherwise flats are used, and the
    // bass follows the root's spelling. So "D/F#" by 0 gives "D/Gb".
    const bool sharps = m[2].str().find('#') != std::string::npos;
    const int root = ChordParser::noteToPitchClass(m[1].str()[0], m[2].str());
    // The double modulo keeps negative shifts in 0..11: F# is 6, and 6 - 1 = 5 gives "F". The
    // suffix is copied as it stands.
    std::string result = ChordParser::pitchClassName(((root + n) % 12 + 12) % 12, sharps) + m[3].str();
    if (m[4].matched)
    {
        const int bass = ChordParser::noteToPitchClass(m[4].str()[0], m[5].str());
        result += '/';
        result += ChordParser::pitchClassName(((bass + n) % 12 + 12) % 12, sharps);
    }
    return result;
}
} // namespace reference

// Texts of 0 to 7 pieces mixing roots, accidentals, quality words, every kind of white space,
// prefixes, brackets and a non-ASCII byte pair. This makes edge cases of trimming and matching
// come up often.
std::vector<std::string> generatedTexts(size_t count)
{
    static const std::vector<std::string> pieces = {
        "A",   "B",   "C",   "D",   "E",     "F",  "G",       "H",   "N",    "a",  "b", "c",       "d",   "g",
        "m",   "M",   "j",   "#",   "##",    "bb", "/",       "(",   ")",    "+",  "-", ".",       "7",   "9",
        "11",  " ",   "\t",  "\r",  "\n",    "\v", ":",       "=",   "[",    "]",  "{", "}",       "maj", "MIN",
        "dim", "aug", "sus", "add", "chord", "Ch", "akkoord", "cho", "N.C.", "nc", "x", "\xC3\xA9"};

    // A fixed seed gives the same texts on each run, so a failure repeats.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<size_t> length(0, 7);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);

    std::vector<std::string> texts;
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        std::string text;
        for (size_t n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        texts.push_back(text);
    }
    return texts;
}

// Writes the MIDI bytes, reads them back with the midifile library and parses them. `length` is
// the song length in seconds, which closes the last chord.
ChordData parseChords(const MidiWriter& writer, double length)
{
    const auto bytes = writer.bytes();
    smf::MidiFile file;
    EXPECT_TRUE(file.readFromMemory(bytes.data(), bytes.size()));
    return ChordParser().parse(file, length);
}

std::vector<std::string> labels(const ChordData& data)
{
    std::vector<std::string> out;
    for (const auto& c : data.chords)
        out.push_back(c.label);
    return out;
}

// A meta event of type 0x7F and length 7: a fixed three-byte header, then the chord root, chord
// type, bass note and bass type.
std::vector<uint8_t> xfChord(uint8_t cr, uint8_t ct, uint8_t bn, uint8_t bt)
{
    return {0xFF, 0x7F, 0x07, 0x43, 0x7B, 0x01, cr, ct, bn, bt};
}

} // namespace

// The 'c' accidental lowers the note like 'b' ("Cc" is B). "Dbbbbbb" is D minus six, which is 8,
// spelled Ab. In "A/c#" by 3, the root A (9) has no '#', so flats are used: C over the bass 1 + 3
// = E.
TEST(ChordParser, TransposesWithTheRootsSpelling)
{
    const std::tuple<std::string, int, std::string> cases[] = {
        {"C", 1, "Db"},           {"C#m7", 1, "Dm7"},    {"Bb/D", 2, "C/E"},
        {"D/F#", 0, "D/Gb"},      {"N.C.", 5, "N.C."},   {"nc", 3, "nc"},
        {"H7", 3, "H7"},          {"  Am7  ", 0, "Am7"}, {"", 4, ""},
        {"F#", -1, "F"},          {"F#", 1, "G"},        {"G#", 1, "A"},
        {"Ebmaj7", 12, "Ebmaj7"}, {"Cc", 0, "B"},        {"cm", 2, "Dm"},
        {"A/c#", 3, "C/E"},       {"C/E/G", 2, "D/E/A"}, {"Cb", 0, "B"},
        {"E#sus4", 0, "Fsus4"},   {"Dbbbbbb", 0, "Ab"},
    };
    for (const auto& [label, n, expected] : cases)
        EXPECT_EQ(ChordParser::transposeLabel(label, n), expected) << label << " by " << n;

    EXPECT_EQ(ChordParser::normalizeLabel("A#/D"), "A#/D");
}

// Roots are A to G only, so "H" and "C/H" fail. A space, 'x' or a second slash is outside the
// suffix set.
TEST(ChordParser, RecognisesChordSymbols)
{
    for (const char* yes : {"C", "Am7", "F#m", "Bbmaj7", "C/E", "Dsus4", "Gadd9", "E7(b9)", "N.C.", "nc", "c#dim7",
                            "Abm7-5", "CM7", "Cbbb", "G/B", "A+", " Am ", "Cmin"})
        EXPECT_TRUE(ChordParser::looksLikeChord(yes)) << yes;

    for (const char* no : {"", "H", "Hello", "Am7 Dm", "C/H", "Cx", "Verse", "Chorus", "1", "C//E", "Ammm"})
        EXPECT_FALSE(ChordParser::looksLikeChord(no)) << no;
}

// A prefix's capture is not unwrapped again, so "chord: { G }" fails on "{ G }".
TEST(ChordParser, ExtractsChordsFromBracketsPrefixesAndBareText)
{
    std::string out;
    EXPECT_TRUE(ChordParser::extractTextChord("[Am7]", false, out));
    EXPECT_EQ(out, "Am7");
    EXPECT_FALSE(ChordParser::extractTextChord("Am7", false, out));
    EXPECT_TRUE(ChordParser::extractTextChord("Am7", true, out));
    EXPECT_TRUE(ChordParser::extractTextChord("chord: F#m", false, out));
    EXPECT_EQ(out, "F#m");
    EXPECT_TRUE(ChordParser::extractTextChord("  AKKOORD = G ", false, out));
    EXPECT_EQ(out, "G");
    EXPECT_FALSE(ChordParser::extractTextChord("chord: { G }", false, out));
    EXPECT_TRUE(ChordParser::extractTextChord("( D/F# )", false, out));
    EXPECT_EQ(out, "D/F#");
    EXPECT_FALSE(ChordParser::extractTextChord("[Verse]", true, out));
    EXPECT_FALSE(ChordParser::extractTextChord("   ", true, out));
}

// ASSERT stops at the first disagreement, so the one failing text is printed instead of thousands.
TEST(ChordParser, HandWrittenGrammarAgreesWithTheRegularExpressions)
{
    for (const auto& text : generatedTexts(30000))
    {
        ASSERT_EQ(ChordParser::looksLikeChord(text), reference::looksLikeChord(text)) << testing::PrintToString(text);

        for (bool bare : {false, true})
        {
            std::string mine = "unset", theirs = "unset";
            const bool a = ChordParser::extractTextChord(text, bare, mine);
            const bool b = reference::extractTextChord(text, bare, theirs);
            ASSERT_EQ(a, b) << testing::PrintToString(text) << " bare " << bare;
            ASSERT_EQ(mine, theirs) << testing::PrintToString(text);
        }

        for (int n : {0, 1, 7, -3})
            ASSERT_EQ(ChordParser::transposeLabel(text, n), reference::transposeLabel(text, n))
                << testing::PrintToString(text) << " by " << n;
    }
}

// The failing cases show the byte layout: the low nibble is the note and the high nibble the
// accidental (note 8 from 0x38, accidental 7 from 0x71). 0x7F means no root or no bass, and a
// chord type above 34 is rejected.
TEST(ChordParser, DecodesYamahaXFChords)
{
    const auto decode = [](std::vector<uint8_t> bytes)
    {
        smf::MidiEvent event;
        event.assign(bytes.data(), bytes.size());
        std::string out;
        return ChordParser::decodeYamahaXFChord(event, out) ? out : std::string("<none>");
    };
    EXPECT_EQ(decode(xfChord(0x31, 8, 0x7F, 0)), "Cm");
    EXPECT_EQ(decode(xfChord(0x26, 19, 0x33, 0)), "Ab7/E");
    EXPECT_EQ(decode(xfChord(0x45, 0, 0x37, 8)), "G#/Bm");
    EXPECT_EQ(decode(xfChord(0x01, 34, 0x7F, 0x7F)), "Cbbbcc");
    EXPECT_EQ(decode(xfChord(0x31, 35, 0x7F, 0)), "<none>");                 // type out of range
    EXPECT_EQ(decode(xfChord(0x7F, 0, 0x7F, 0)), "<none>");                  // no root
    EXPECT_EQ(decode(xfChord(0x38, 0, 0x7F, 0)), "<none>");                  // note 8
    EXPECT_EQ(decode(xfChord(0x71, 0, 0x7F, 0)), "<none>");                  // accidental 7
    EXPECT_EQ(decode({0xFF, 0x7F, 0x04, 0x43, 0x7B, 0x01, 0x31}), "<none>"); // too short

    std::string root;
    // The low nibble 4 gives F and the high nibble 6 gives three sharps.
    EXPECT_TRUE(decodeXFRoot(0x64, root));
    EXPECT_EQ(root, "F###");
}

// Once an XF chord is found, every marker is dropped, even the "G" that comes before it.
TEST(ChordParser, PrefersXFChordsOverMarkers)
{
    MidiWriter writer(480);
    writer.addTrack().marker(0, "G").raw(480, xfChord(0x31, 0, 0x7F, 0)).marker(960, "D");
    EXPECT_EQ(labels(parseChords(writer, 10.0)), std::vector<std::string>{"C"});
}

// The repeated C merges into one chord that ends where G starts, at 960 ticks (1.0 s). The last
// chord ends at the song length of 118 s.
TEST(ChordParser, MergesRepeatsAndClosesChords)
{
    MidiWriter writer(480);
    writer.addTrack().marker(0, "C").marker(480, "C").marker(960, "G");
    const auto data = parseChords(writer, 118.0);
    ASSERT_EQ(labels(data), (std::vector<std::string>{"C", "G"}));
    EXPECT_DOUBLE_EQ(data.chords[0].endSeconds, 1.0);
    EXPECT_DOUBLE_EQ(data.chords[1].endSeconds, 118.0);
    EXPECT_EQ(data.chords[0].source, ChordSource::Marker);
    EXPECT_EQ(data.chords[0].rawText, "C");

    MidiWriter late(480);
    late.addTrack().marker(115200, "Am"); // 120 s at 120 BPM
    // A chord that starts after the song length still ends 10 ms after its start.
    const auto lateData = parseChords(late, 118.0);
    ASSERT_EQ(lateData.chords.size(), 1u);
    EXPECT_DOUBLE_EQ(lateData.chords[0].endSeconds, 120.01);
}

// Both markers sit at tick 0 on the third and fourth tracks. Dm comes first in track order and
// still lasts 10 ms, even though Em starts at the same time.
TEST(ChordParser, ChordsAtOneTickComeInTrackOrderAndLastAtLeastTenMilliseconds)
{
    MidiWriter writer(480);
    writer.addTrack();
    writer.addTrack();
    writer.addTrack().marker(0, "Dm");
    writer.addTrack().marker(0, "Em");
    const auto data = parseChords(writer, 5.0);
    ASSERT_EQ(labels(data), (std::vector<std::string>{"Dm", "Em"}));
    EXPECT_EQ(data.chords[0].track, 2);
    EXPECT_DOUBLE_EQ(data.chords[0].endSeconds, 0.01);
}

// A bracketed lyric gives a chord, while the bare lyric "Am7" and "hello" add none. A bare text
// counts only on a track whose trimmed name is "Chords".
TEST(ChordParser, ReadsLyricTextAndChordTrackSources)
{
    MidiWriter lyrics(480);
    lyrics.addTrack().lyric(0, "[Am7]").lyric(480, "Am7").lyric(960, "hello");
    auto data = parseChords(lyrics, 4.0);
    ASSERT_EQ(labels(data), std::vector<std::string>{"Am7"});
    EXPECT_EQ(data.chords[0].source, ChordSource::Lyric);
    EXPECT_EQ(data.chords[0].rawText, "[Am7]");

    MidiWriter texts(480);
    texts.addTrack().text(0, "chord: F#m").text(480, "G");
    texts.addTrack().trackName(0, " Chords ").text(960, "Bb");
    data = parseChords(texts, 4.0);
    ASSERT_EQ(labels(data), (std::vector<std::string>{"F#m", "Bb"}));
    EXPECT_EQ(data.chords[0].source, ChordSource::Text);
    EXPECT_EQ(data.chords[1].source, ChordSource::ChordTrack);
}

TEST(ChordParser, TheCopyrightSignIsNeverAChord)
{
    // With or without bare texts: "(c)" is the copyright sign, while other brackets still hold chords.
    const std::pair<const char*, const char*> texts[] = {
        {"(c)", ""},           {"(C) ", ""}, {" ( c ) ", ""}, {"\xC2\xA9", ""}, {"\xA9", ""},
        {"\xC2\xA9 2007", ""}, {"[C]", "C"}, {"{c}", "c"},    {"(Cm)", "Cm"},
    };
    for (const auto& [text, chord] : texts)
    {
        for (const bool bare : {false, true})
        {
            std::string out;
            EXPECT_EQ(ChordParser::extractTextChord(text, bare, out), *chord != '\0') << text << " bare " << bare;
            EXPECT_EQ(out, chord) << text;
        }
    }

    // A karaoke copyright line split into lyric syllables, before the first real chord.
    MidiWriter karaoke(480);
    karaoke.addTrack().lyric(26, "(c) ").lyric(26, "01-2007 ").lyric(26, "by ").lyric(26, "M-Live ").lyric(960, "[G]");
    const auto data = parseChords(karaoke, 300.0);
    ASSERT_EQ(labels(data), std::vector<std::string>{"G"});
    EXPECT_DOUBLE_EQ(data.chords[0].seconds, 1.0);

    MidiWriter onlyCopyright(480);
    onlyCopyright.addTrack().lyric(26, "(c) ").lyric(26, "2007").marker(480, "Intro").text(960, "(C)");
    EXPECT_TRUE(parseChords(onlyCopyright, 300.0).chords.empty());
}

// The text after the six header bytes is split on spaces, and "Verse" is dropped. The marker C at
// 0 is dropped too once the sysex chords are found.
TEST(ChordParser, ReadsSystemExclusiveChordTokens)
{
    std::vector<uint8_t> sysex{0x43, 0x00, 0x20, 0x24, 0x00, 0x01};
    for (char c : std::string("Am7 Verse G/B"))
        sysex.push_back(static_cast<uint8_t>(c));
    sysex.push_back(0xF7);

    MidiWriter writer(480);
    writer.addTrack().marker(0, "C").sysex(480, sysex);
    const auto data = parseChords(writer, 4.0);
    ASSERT_EQ(labels(data), (std::vector<std::string>{"Am7", "G/B"}));
    EXPECT_EQ(data.chords[0].source, ChordSource::Midisoft);
    EXPECT_EQ(data.chords[0].rawText, "Midisoft");
}

TEST(ChordParser, Helpers)
{
    // Anything other than a letter A to G gives -1. Accidentals wrap around the octave, so C flat
    // is 11 and B double sharp is 1.
    EXPECT_EQ(ChordParser::noteToPitchClass('x', ""), -1);
    EXPECT_EQ(ChordParser::noteToPitchClass('c', "b"), 11);
    EXPECT_EQ(ChordParser::noteToPitchClass('B', "##"), 1);
    // Pitch classes wrap too: -1 is B and 13 is Db. A value outside the enum is named "Unknown".
    EXPECT_EQ(ChordParser::pitchClassName(-1, true), "B");
    EXPECT_EQ(ChordParser::pitchClassName(13, false), "Db");
    EXPECT_EQ(ChordParser::sourceName(ChordSource::ChordTrack), "ChordTrack");
    EXPECT_EQ(ChordParser::sourceName(static_cast<ChordSource>(9)), "Unknown");
}
