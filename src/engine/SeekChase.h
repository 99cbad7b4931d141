#pragma once

#include "song/Song.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Where a song's events fall at the engine's rate: positions are stored at the song's rate and
// converted when the two differ by 0.001 Hz or more.
struct SongTimeBase
{
    double songRate = 0.0;
    double engineRate = 48000.0;

    int64_t position(const RawMidiEvent& event) const
    {
        if (songRate > 0.0 && std::abs(songRate - engineRate) >= 0.001)
            return std::llround(engineRate * static_cast<double>(event.sample) / songRate);
        return event.sample;
    }
};

// What a destination must receive to sound as if the song had played up to a position: every
// channel's bank, program, controllers, pitch bend and pressure, then the notes still held there.
// A pure function of the events and the position, so it is worked out before the engine's lock is
// taken.
struct SeekChase
{
    struct Message
    {
        std::array<uint8_t, 3> bytes{};
        uint8_t length = 0;
    };
    struct HeldNote
    {
        uint8_t channel = 0, key = 0, velocity = 0;
    };

    size_t cursor = 0;             // index of the first event at or after the position
    std::vector<Message> messages; // channel state, channels 0..15 in order
    std::vector<HeldNote> notes;   // held notes, by channel then key; velocity at least 1

    // Walks the events before `target` (an event exactly at the target is left to play).
    static SeekChase plan(const std::vector<RawMidiEvent>& events, const SongTimeBase& time, int64_t target);
};
