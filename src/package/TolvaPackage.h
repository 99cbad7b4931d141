#pragma once

#include "engine/StemSet.h"
#include "song/Song.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

// Song packages (".tolva"): a zip archive of stems, optionally with the song's MIDI file and
// JSON files for timing, lyrics, chords and settings. Everything here is static and may be
// called from any thread; every call opens its own view of the archive.
class TolvaPackage
{
public:
    // What `open` produces: the MIDI file to read and the stems ready to play.
    struct Contents
    {
        juce::File midiFile;
        std::shared_ptr<StemSet> stems; // null when the package failed or has no stems
        juce::String error;             // empty on success
        bool cancelled = false;
        bool hasTiming = true;
        int64_t offsetSamples = 0; // where the stems start on the song's time line
    };

    // Shared with whoever shows the loading; `cancel` is set by that owner.
    struct Progress
    {
        std::atomic<float> fraction{0.0f};
        std::atomic<int> stemsDone{0};
        std::atomic<int> totalStems{0};
        std::atomic<bool> cancel{false};
    };

    static bool isPackage(const juce::File& file);
    static int stemCount(const juce::File& package);
    // Family index of a stem file name, -1 when the name is not a stem's.
    static int stemFamily(const juce::String& name);
    // The display label a stem file name gives its family ("3-Acoustic Guitar.wav": "Acoustic").
    static juce::String stemLabel(const juce::String& name);

    // The package's MIDI file, extracted to or generated in the cache folder; an empty file with
    // `error` set on failure.
    static juce::File midiFor(const juce::File& package, juce::String& error);
    // Replaces the song's chords and lyrics with the package's chords.json and lyrics.json.
    static void applyScore(const juce::File& package, Song& song);
    // Everything needed to play the package at `sampleRate`. Takes seconds: call it off the
    // message thread. `progress` may be null.
    static Contents open(const juce::File& package, double sampleRate, Progress* progress);

    // Decodes a stem held in memory into track.left and track.right at `sampleRate`; reports
    // 0.1 .. 0.8 while reading. The error text is empty on success (and on cancel).
    static juce::String decodeStem(const juce::MemoryBlock& bytes, const juce::String& name, double sampleRate,
                                   const std::atomic<bool>* cancel, const std::function<void(float)>& progress,
                                   StemTrack& track);

    // Upper bounds that keep a hostile archive from claiming unbounded memory.
    static constexpr int64_t maxJsonBytes = 16 * 1024 * 1024;
    static constexpr int64_t maxMidiBytes = 16 * 1024 * 1024;
    static constexpr double maxStemSeconds = 30.0 * 60.0;
    // Each streamed stem holds 16 MB of cache; eight families never need more stems than this.
    static constexpr int maxStems = 32;
};
