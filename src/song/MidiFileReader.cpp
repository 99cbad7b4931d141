/*
 * Loads a MIDI file, makes its ticks absolute and sorts each track, then lets the lyrics and chord
 * parsers read it in that state. A tempo map built from the tempo events of every track gives the
 * seconds or samples of time signatures, lyrics, chords and sections. All events are merged into
 * one list ordered by sample, then track. The lyric, chord and section lists are sorted at the
 * end, so the loops that build them may visit tracks in any order.
 */
#include "song/MidiFileReader.h"

#include "song/ChordParser.h"
#include "song/LyricsParser.h"
#include "song/SectionParser.h"
#include "song/TempoMap.h"
#include "song/TextEncoding.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace
{

// Stable sort by sample, then track.
template <typename T>
void sortBySampleThenTrack(std::vector<T>& items)
{
    // Equal samples keep the lower track first, and stable_sort keeps items with equal sample and
    // track in the order they were added.
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b)
                     { return a.sample != b.sample ? a.sample < b.sample : a.track < b.track; });
}

} // namespace

// Takes the maximum rather than each track's last event, so the result does not depend on track
// order; no tracks or no events give 0.0.
double getSongLengthSeconds(smf::MidiFile& file)
{
    double length = 0.0;
    for (int t = 0; t < file.getTrackCount(); ++t)
        for (const auto& event : file[t])
            length = std::max(length, event.seconds);
    return length;
}

Song MidiFileReader::read(const std::string& path, double sampleRate) const
{
    smf::MidiFile file;
    if (!file.read(path))
        throw std::runtime_error("Cannot read MIDI file: " + path);

    // Everything below reads event.tick as an absolute tick, and the merge needs each track in
    // time order; events sharing a tick keep their reading order.
    file.absoluteTicks();
    file.sortTracksByTick();

    const LyricsData lyricsData = LyricsParser().parse(file);
    const double songLength = getSongLengthSeconds(file);
    const ChordData chordData = ChordParser().parse(file, songLength);

    Song song;
    song.path = path;
    song.sampleRate = sampleRate;
    song.ticksPerQuarterNote = file.getTicksPerQuarterNote();

    // Tempo map.
    TempoMap tempoMap(file.getTicksPerQuarterNote());
    for (int t = 0; t < file.getTrackCount(); ++t)
        for (const auto& event : file[t])
            if (event.isTempo())
                tempoMap.addTempo(event.tick, event.getTempoBPM());
    tempoMap.finalise();
    song.tempoPoints = tempoMap.points();

    // Time signatures.
    for (int t = 0; t < file.getTrackCount(); ++t)
    {
        for (const auto& event : file[t])
        {
            // A time signature is FF 58 04 nn dd cc bb, so five bytes are needed to reach the
            // numerator (index 3) and the denominator's power of two (index 4).
            if (event.size() < 5 || event[0] != 0xFF || event[1] != 0x58)
                continue;

            const int numerator = event[3];
            const int exponent = event[4];
            // The denominator is stored as an exponent: 6/8 has exponent 3, giving 1 << 3 = 8.
            // Exponents above 5 and numerators outside 1 to 32 are dropped.
            if (numerator >= 1 && numerator <= 32 && exponent <= 5)
                song.timeSignatures.push_back(
                    {event.tick, tempoMap.tickToSeconds(event.tick), numerator, 1 << exponent});
        }
    }
    std::stable_sort(song.timeSignatures.begin(), song.timeSignatures.end(),
                     [](const TimeSignaturePoint& a, const TimeSignaturePoint& b) { return a.tick < b.tick; });
    // A song always opens with a signature at tick 0: when the first one is, say, 3/4 at tick 480,
    // a 4/4 at tick 0 is put in front of it.
    if (song.timeSignatures.empty() || song.timeSignatures.front().tick > 0)
        song.timeSignatures.insert(song.timeSignatures.begin(), TimeSignaturePoint{0, 0.0, 4, 4});

    // Events. The file's time analysis uses the tempo map's rules and arithmetic, so its times
    // are the tempo map's times. Each track is in sample order already, so a merge of the tracks
    // (the lower track first among equal samples) gives the order by sample, then track.
    struct Cursor
    {
        int64_t sample;
        int32_t track;
        int32_t index;
    };
    // later is a greater-than test, so the standard heap functions, which keep the largest element
    // at the front, keep the cursor with the smallest sample (then the smallest track) at the
    // front.
    const auto later = [](const Cursor& a, const Cursor& b)
    { return a.sample != b.sample ? a.sample > b.sample : a.track > b.track; };
    // For example, an event at 0.5 s at 44100 Hz is at sample 22050.
    const auto sampleOf = [&](int track, int index)
    { return roundHalfAwayFromZero(file[track][index].seconds * sampleRate); };

    std::vector<Cursor> heap;
    size_t eventCount = 0;
    for (int t = 0; t < file.getTrackCount(); ++t)
    {
        eventCount += static_cast<size_t>(file.getEventCount(t));
        if (file.getEventCount(t) > 0)
            heap.push_back({sampleOf(t, 0), t, 0});
    }
    std::make_heap(heap.begin(), heap.end(), later);

    song.events.reserve(eventCount);
    while (!heap.empty())
    {
        std::pop_heap(heap.begin(), heap.end(), later);
        Cursor current = heap.back();
        heap.pop_back();

        // Take events from this track for as long as they come before every other track's next.
        const auto& track = file[current.track];
        for (;;)
        {
            const auto& event = track[current.index];
            auto& raw = song.events.emplace_back();
            raw.tick = event.tick;
            raw.seconds = event.seconds;
            raw.sample = current.sample;
            raw.track = current.track;
            raw.bytes.assign(event.begin(), event.end());

            if (++current.index >= track.size())
                break;

            current.sample = sampleOf(current.track, current.index);
            // The track goes on while its next event is not later than the heap's front. With the
            // front at sample 100 on track 2, a next event at sample 100 on track 1 is still taken
            // here, but one at sample 100 on track 3 goes back into the heap.
            if (!heap.empty() && later(current, heap.front()))
            {
                heap.push_back(current);
                std::push_heap(heap.begin(), heap.end(), later);
                break;
            }
        }
    }

    // Lyrics: one encoding decision for the whole song.
    std::string joined;
    // Testing the joined text lets a multi-byte UTF-8 character split across two segments still
    // count as valid, and keeps every lyric of the song in one encoding.
    for (const auto& segment : lyricsData.segments)
        joined += segment.text;
    const bool utf8 = TextEncoding::isValidUtf8(joined);

    song.lyrics.reserve(lyricsData.segments.size());
    for (const auto& segment : lyricsData.segments)
    {
        LyricEvent lyric;
        lyric.tick = segment.tick;
        lyric.seconds = segment.seconds;
        lyric.sample = tempoMap.tickToSample(segment.tick, sampleRate);
        lyric.track = segment.track;
        lyric.line = segment.line;
        lyric.startsNewWord = segment.startsNewWord;
        lyric.startsNewLine = segment.startsNewLine;
        lyric.endsWord = segment.endsWord;
        lyric.endsLine = segment.endsLine;
        lyric.text = utf8 ? segment.text : TextEncoding::windows1252ToUtf8(segment.text);
        song.lyrics.push_back(std::move(lyric));
    }

    // Chords.
    song.chords.reserve(chordData.chords.size());
    for (const auto& chord : chordData.chords)
        song.chords.push_back({chord.tick, chord.seconds, chord.endSeconds,
                               tempoMap.tickToSample(chord.tick, sampleRate), chord.track, chord.label});

    // Sections from markers; a name repeated within a tick of a kept one is dropped.
    std::set<std::pair<std::string, int64_t>> keptSections;
    for (int t = 0; t < file.getTrackCount(); ++t)
    {
        for (const auto& event : file[t])
        {
            if (event.size() < 3 || event[0] != 0xFF || event[1] != 0x06)
                continue;

            // The file reader has checked the length quantity, so the payload is the marker text.
            std::string text = metaEventPayload(event);
            if (!TextEncoding::isValidUtf8(text))
                text = TextEncoding::windows1252ToUtf8(text);

            auto name = SectionParser::parse(text);
            if (!name)
                continue;

            const int64_t tick = event.tick;
            // A name already kept at tick - 1, tick or tick + 1 makes this marker a duplicate.
            // With "Chorus" kept at 960, a "Chorus" at 961 is dropped, but one at 962 is kept,
            // because 961 was never stored.
            const bool duplicate = keptSections.count({*name, tick - 1}) > 0 || keptSections.count({*name, tick}) > 0
                                   || keptSections.count({*name, tick + 1}) > 0;
            if (duplicate)
                continue;

            keptSections.insert({*name, tick});
            song.sections.push_back({tick, tempoMap.tickToSeconds(tick), std::move(*name)});
        }
    }

    std::stable_sort(song.sections.begin(), song.sections.end(),
                     [](const SongSection& a, const SongSection& b) { return a.tick < b.tick; });
    sortBySampleThenTrack(song.lyrics);
    sortBySampleThenTrack(song.chords);

    return song;
}
