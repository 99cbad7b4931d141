/*
 * Checks the helpers that turn a Song into JSON text. They cover byte-by-byte string escaping,
 * reals in fixed notation with six decimals, the display title taken from a setting or a file
 * path, the song document's member order, and the duration. Every test compares exact strings, so
 * any change to formatting or to member order must be matched here.
 */
#include "web/JsonDocuments.h"

#include <gtest/gtest.h>

TEST(JsonDocuments, EscapesByteByByte)
{
    EXPECT_EQ(escapeJson("say \"hi\"\\\t\x01"), "say \\\"hi\\\"\\\\\\t\\u0001");
    EXPECT_EQ(escapeJson("\b\f\n\r\x0B\x1F"), "\\b\\f\\n\\r\\u000b\\u001f");
    // Bytes from 0x7F upward pass through unchanged, so UTF-8 sequences and DEL stay raw, and the
    // slash is not escaped.
    EXPECT_EQ(escapeJson("caf\xC3\xA9 \x7F /"), "caf\xC3\xA9 \x7F /");
    EXPECT_EQ(escapeJson(std::string("a\0b", 3)), "a\\u0000b");
}

TEST(JsonDocuments, WritesRealsInFixedNotation)
{
    std::string out;
    appendJsonReal(out, 12.5);
    out += ' ';
    appendJsonReal(out, -1.0);
    out += ' ';
    appendJsonReal(out, 1.0 / 3.0);
    EXPECT_EQ(out, "12.500000 -1.000000 0.333333");

    std::string huge; // longer than the fast path's buffer
    appendJsonReal(huge, 1e60);
    EXPECT_EQ(huge.size(), 60u + 7u); // 1e60 is 9.99...e59 as a double
    // The exact digits of the nearest double to 1e60 show that the value is printed in full rather
    // than rounded to a 1 followed by zeros.
    EXPECT_EQ(huge.substr(0, 17), "99999999999999994");
    EXPECT_EQ(huge.substr(60), ".000000");
}

TEST(JsonDocuments, TitleComesFromTheSettingOrTheFileName)
{
    // A dot in a directory name is ignored, both slash and backslash end a directory, and a name
    // that is only an extension is kept whole.
    const std::pair<std::string, std::string> cases[] = {
        {"/music/My.Song.mid", "My.Song"}, {"/music/.mid", ".mid"}, {"/music.d/song", "song"},
        {"C:\\Songs\\Tune.kar", "Tune"},   {"plain", "plain"},      {"", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(songDisplayTitle("", path), title) << path;
    // A non-empty setting wins over any path.
    EXPECT_EQ(songDisplayTitle("Given", "/music/x.mid"), "Given");
}

TEST(JsonDocuments, EmptySongDocument)
{
    // With no song, ppq, tempo, sigs and sections are left out entirely, while lyrics and chords
    // still appear as empty arrays.
    EXPECT_EQ(createSongDocument(nullptr, "", 0, 1, 1),
              R"({"rev":1,"songRev":1,"song":"","duration":0,"lyrics":[],"chords":[]})");
}

TEST(JsonDocuments, SongDocumentHasEveryMemberInOrder)
{
    Song song;
    song.path = "/songs/Demo \"One\".mid";
    song.ticksPerQuarterNote = 96;
    song.tempoPoints = {{0, 0.0, 120.0}, {192, 1.0, 90.0}};
    song.timeSignatures = {{0, 0.0, 3, 4}};
    song.sections = {{0, 0.0, "Intro"}};
    song.events = {{0, 0.0, 0, 0, {0x90, 60, 1}}, {384, 2.5, 120000, 0, {0xFF, 0x2F, 0}}};
    song.lyrics = {{96, 0.5, 24000, 1, 0, true, true, false, true, "la\t"}};
    song.chords = {{0, 0.0, 3.25, 0, 0, "C#m7/G#"}};

    // The title drops the directory and ".mid" but keeps the escaped quotes, and the duration of
    // 3.25 comes from the chord's end, which is later than the last event at 2.5.
    const std::string expected =
        R"({"rev":7,"songRev":3,"song":"Demo \"One\"","duration":3.250000,"ppq":96,)"
        R"("tempo":[[0,0.000000,120.000000],[192,1.000000,90.000000]],"sigs":[[0,3,4]],)"
        R"("sections":[{"time":0.000000,"name":"Intro"}],)"
        R"("lyrics":[{"time":0.500000,"line":0,"startsNewWord":true,"endsWord":false,"startsNewLine":true,"endsLine":true,"text":"la\t"}],)"
        R"("chords":[{"time":0.000000,"end":3.250000,"label":"C#m7/G#"}]})";
    // The last two arguments become rev and songRev; a third argument of 0 leaves chord labels as
    // they are.
    EXPECT_EQ(createSongDocument(&song, "", 0, 7, 3), expected);

    // Transposed labels; no time signatures without timing; an explicit title.
    song.hasTiming = false;
    // A third argument of 1 moves both root and bass up one semitone, so C#m7/G# becomes Dm7/A.
    const auto transposed = createSongDocument(&song, "Set Title", 1, 8, 3);
    EXPECT_NE(transposed.find(R"("song":"Set Title")"), std::string::npos);
    // The sigs member stays in place as an empty array rather than disappearing.
    EXPECT_NE(transposed.find(R"("sigs":[],)"), std::string::npos);
    EXPECT_NE(transposed.find(R"("label":"Dm7/A")"), std::string::npos);
}

TEST(JsonDocuments, DurationIsTheLatestOfEventsLyricsAndChords)
{
    Song song;
    EXPECT_EQ(songDocumentDuration(song), 0.0);
    // Event seconds count here, not ticks: both events are at tick 0, yet the duration is 4.0.
    song.events = {{0, 0.0, 0, 0, {0x90, 1, 1}}, {0, 4.0, 0, 0, {0x80, 1, 0}}};
    EXPECT_EQ(songDocumentDuration(song), 4.0);
    song.lyrics.push_back({});
    song.lyrics.back().seconds = 5.0;
    // Lyrics contribute their start seconds, while chords contribute their end seconds.
    EXPECT_EQ(songDocumentDuration(song), 5.0);
    song.chords.push_back({});
    song.chords.back().endSeconds = 6.5;
    EXPECT_EQ(songDocumentDuration(song), 6.5);
}
