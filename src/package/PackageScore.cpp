/*
 * Replaces a Song's chords and lyrics with those of the package's chords.json and lyrics.json,
 * each only when it yields at least one event. Each file may be a bare array or an object holding
 * the array under "chords" or "lyrics". Times in seconds become ticks through the song's tempo
 * points and sample positions at its sample rate, so the song's tempo points, ticksPerQuarterNote
 * and sampleRate must be set before applyScore runs.
 */
#include "package/PackageArchive.h"
#include "package/PackageJson.h"
#include "package/TolvaPackage.h"
#include "song/TempoMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The package's chords.json and lyrics.json, which replace the chords and lyrics of its MIDI file.
namespace
{
using pkg::isJsonObject;
using pkg::numberOr;
using pkg::stringOr;

// The seconds of a timed JSON element, or -1 when it is not usable.
double secondsOf(const juce::var& element, double fallback)
{
    // A missing or non-number "time" gives the fallback.
    return numberOr(element.getProperty("time", {}), fallback);
}

// A missing file reads as empty text and parses to neither an array nor an object, so it gives
// null and leaves the song unchanged.
const juce::Array<juce::var>* listFrom(const juce::var& json, const char* key)
{
    if (const auto* array = json.getArray())
        return array;
    if (isJsonObject(json))
        return json.getProperty(key, {}).getArray();
    return nullptr;
}
} // namespace

void TolvaPackage::applyScore(const juce::File& package, Song& song)
{
    const pkg::Archive archive(package);
    if (archive.size() == 0)
        return;

    // Used for both chord and lyric events; every event goes to track 0, and 1.5 s at 48000 Hz
    // lands on sample 72000.
    auto timed = [&](double seconds, auto& event)
    {
        event.tick = secondsToTick(seconds, song.tempoPoints, song.ticksPerQuarterNote);
        event.seconds = seconds;
        event.sample = std::llround(seconds * song.sampleRate);
        event.track = 0;
    };

    const auto chordsJson = juce::JSON::parse(pkg::readText(archive, "chords.json"));
    if (const auto* list = listFrom(chordsJson, "chords"))
    {
        std::vector<SongChordEvent> chords;
        for (const auto& element : *list)
        {
            const double seconds = secondsOf(element, 0.0);
            // "chord" wins whenever the key exists: a non-string value there gives an empty label,
            // and the element is skipped even if it has "label".
            auto label = element.hasProperty("chord") ? stringOr(element.getProperty("chord", {}))
                                                      : stringOr(element.getProperty("label", {}));
            if (label.isEmpty() || seconds < 0.0)
                continue;
            SongChordEvent chord;
            timed(seconds, chord);
            chord.label = label.toStdString();
            chords.push_back(std::move(chord));
        }
        // Stable sorting keeps the file order of chords at the same time.
        std::stable_sort(chords.begin(), chords.end(),
                         [](const SongChordEvent& a, const SongChordEvent& b) { return a.seconds < b.seconds; });
        // Each chord ends where the next begins; the last ends 4 s after its start or at the
        // song's last event if later: a chord at 100 s with the last event at 98 s ends at 104 s.
        const double lastEvent = song.events.empty() ? 0.0 : song.events.back().seconds;
        for (size_t i = 0; i < chords.size(); ++i)
            chords[i].endSeconds =
                i + 1 < chords.size() ? chords[i + 1].seconds : std::max(chords[i].seconds + 4.0, lastEvent);
        if (!chords.empty())
            song.chords = std::move(chords);
    }

    const auto lyricsJson = juce::JSON::parse(pkg::readText(archive, "lyrics.json"));
    if (const auto* list = listFrom(lyricsJson, "lyrics"))
    {
        std::vector<LyricEvent> lyrics;
        int32_t line = 0;
        for (const auto& element : *list)
        {
            // Words without their own time use the line's time, and a line without one starts at
            // 0.
            const double lineSeconds = secondsOf(element, 0.0);
            const auto* words = element.getProperty("words", {}).getArray();
            // A line with words gives one event per word, the first starting the line and the last
            // ending it; word texts may be empty and still count.
            if (words != nullptr && !words->isEmpty())
            {
                const int m = words->size();
                for (int k = 0; k < m; ++k)
                {
                    const auto& word = (*words)[k];
                    LyricEvent event;
                    timed(secondsOf(word, lineSeconds), event);
                    event.line = line;
                    event.startsNewWord = true;
                    event.startsNewLine = k == 0;
                    event.endsWord = true;
                    event.endsLine = k == m - 1;
                    event.text = stringOr(word.getProperty("text", {})).toStdString();
                    lyrics.push_back(std::move(event));
                }
                ++line;
            }
            else if (const auto text = stringOr(element.getProperty("text", {})); text.isNotEmpty())
            {
                LyricEvent event;
                timed(lineSeconds, event);
                event.line = line;
                event.startsNewLine = true;
                event.endsLine = true;
                event.text = text.toStdString();
                lyrics.push_back(std::move(event));
                ++line;
            }
        }
        if (!lyrics.empty())
            song.lyrics = std::move(lyrics);
    }
}
