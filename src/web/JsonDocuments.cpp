/*
 * Builds the JSON song document that a client reads once per song: the display title, the duration
 * and, in a fixed order, the tempo map, time signatures, sections, lyrics and chords, all written
 * through one JsonWriter. `rev` and `songRev` always come first. With no song, the object holds
 * only the two revisions, an empty title, a whole-number duration of 0 and empty `lyrics` and
 * `chords`, so the timing members are absent rather than empty. `createSongDocument` runs
 * `writeSongDocument` on a fresh writer and moves its text out.
 */
#include "web/JsonDocuments.h"

#include "song/ChordParser.h"

#include <algorithm>

// The extension is cut only at a dot after the name's start: "/music/Set List.mid" gives "Set
// List", "a.b/readme" gives "readme", and ".hidden" stays ".hidden" because its dot is at the
// name's start.
std::string songDisplayTitle(const std::string& songTitle, const std::string& path)
{
    if (!songTitle.empty())
        return songTitle;

    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');

    if (dot != std::string::npos && dot > nameStart)
        return path.substr(nameStart, dot - nameStart);

    return path.substr(nameStart);
}

// Only the last element of each list is read, so the result is the song's end only when events,
// lyrics and chords are each in time order; a song with all three lists empty gives 0.0.
double songDocumentDuration(const Song& song)
{
    double duration = 0.0;
    if (!song.events.empty())
        duration = std::max(duration, song.events.back().seconds);
    if (!song.lyrics.empty())
        duration = std::max(duration, song.lyrics.back().seconds);
    if (!song.chords.empty())
        duration = std::max(duration, song.chords.back().endSeconds);
    return duration;
}

void writeSongDocument(JsonWriter& json, const Song* song, const std::string& songTitle, int32_t transpose,
                       uint64_t rev, uint64_t songRev)
{
    json.beginObject().key("rev").integer(rev).key("songRev").integer(songRev);

    if (song == nullptr)
    {
        // No song: no timing members at all, and a whole-number duration.
        json.key("song").string("").key("duration").integer(0);
        json.key("lyrics").beginArray().endArray().key("chords").beginArray().endArray();
        json.endObject();
        return;
    }

    // Only a capacity guess, which never changes the output: 10 tempo points, 100 lyrics and 50
    // chords ask for 256 + 400 + 14000 + 3000 = 17656 bytes beyond the text already written.
    json.reserve(json.text().size() + 256 + song->tempoPoints.size() * 40 + song->lyrics.size() * 140
                 + song->chords.size() * 60);

    json.key("song").string(songDisplayTitle(songTitle, song->path));
    json.key("duration").real(songDocumentDuration(*song));
    json.key("ppq").integer(song->ticksPerQuarterNote);

    json.key("tempo").beginArray();
    for (const auto& point : song->tempoPoints)
        json.beginArray().integer(point.tick).real(point.seconds).real(point.bpm).endArray();
    json.endArray();

    json.key("sigs").beginArray();
    // The `sigs` key is always written; without timing it holds an empty array.
    if (song->hasTiming)
    {
        for (const auto& sig : song->timeSignatures)
            json.beginArray().integer(sig.tick).integer(sig.numerator).integer(sig.denominator).endArray();
    }
    json.endArray();

    json.key("sections").beginArray();
    for (const auto& section : song->sections)
        json.beginObject().key("time").real(section.seconds).key("name").string(section.name).endObject();
    json.endArray();

    json.key("lyrics").beginArray();
    for (const auto& lyric : song->lyrics)
    {
        json.beginObject().key("time").real(lyric.seconds).key("line").integer(lyric.line);
        json.key("startsNewWord").boolean(lyric.startsNewWord).key("endsWord").boolean(lyric.endsWord);
        json.key("startsNewLine").boolean(lyric.startsNewLine).key("endsLine").boolean(lyric.endsLine);
        json.key("text").string(lyric.text).endObject();
    }
    json.endArray();

    json.key("chords").beginArray();
    for (const auto& chord : song->chords)
    {
        json.beginObject().key("time").real(chord.seconds).key("end").real(chord.endSeconds);
        // A transpose of 0 writes the label exactly as stored, without passing it through the
        // parser.
        json.key("label").string(transpose != 0 ? ChordParser::transposeLabel(chord.label, transpose) : chord.label);
        json.endObject();
    }
    json.endArray();

    json.endObject();
}

std::string createSongDocument(const Song* song, const std::string& songTitle, int32_t transpose, uint64_t rev,
                               uint64_t songRev)
{
    JsonWriter json;
    writeSongDocument(json, song, songTitle, transpose, rev, songRev);
    return json.take();
}
