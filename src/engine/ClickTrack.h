#pragma once

#include "song/Song.h"

#include <cstdint>
#include <vector>

// The metronome: the sample position of every beat of a song, and the short sine burst played on
// each. A pure function of the song and the sample rate, built off the audio thread.
struct ClickTrack
{
    std::vector<int64_t> times;   // beat positions at the track's rate, ascending
    std::vector<uint8_t> accents; // 1 on the first beat of a bar

    // Beats from the song's time signatures and tempo map; empty without timing or events.
    static ClickTrack build(const Song* song, double sampleRate);

    // Adds the clicks that overlap [blockStart, blockStart + numSamples) into out, each delayed by
    // offsetSamples, at `level` (0..0.7).
    void render(float* out, int numSamples, int64_t blockStart, int64_t offsetSamples, float level,
                double sampleRate) const;

    static constexpr double lengthSeconds = 0.045;
};
