#pragma once

#include "song/Song.h"

#include <cstdint>
#include <vector>

// Turns ticks into seconds and sample positions for one file's tempo events.
// Filled with addTempo, finalised once, then queried.
class TempoMap
{
public:
    // Throws std::invalid_argument("ticksPerQuarterNote must be positive") for values below 1.
    explicit TempoMap(int32_t ticksPerQuarterNote);

    // Ignores a negative tick or a bpm of 0 or less. Points may come in any order.
    void addTempo(int64_t tick, double bpm);

    // Sorts (stable), merges points of equal tick (the last added wins) and times the points.
    void finalise();

    double tickToSeconds(int64_t tick) const;
    // The same time for ticks asked in rising order: `hint` remembers the point in force between
    // calls (start it at 0), so a walk through a track costs no search.
    double tickToSeconds(int64_t tick, size_t& hint) const;
    int64_t tickToSample(int64_t tick, double sampleRate) const;

    const std::vector<TempoPoint>& points() const { return tempoPoints; }
    int32_t ticksPerQuarterNote() const { return ppq; }

private:
    double secondsAt(const TempoPoint& point, int64_t tick) const;

    int32_t ppq;
    std::vector<TempoPoint> tempoPoints;
};

// Rounds to the nearest integer, halves away from zero. Exact for every |value| below 2^52.
inline int64_t roundHalfAwayFromZero(double value)
{
    const auto whole = static_cast<int64_t>(value); // towards zero
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5)
        return whole + 1;
    if (rest <= -0.5)
        return whole - 1;
    return whole;
}

// The tick at time `seconds` (0 or more) on a song's tempo map; with no tempo points the
// song counts as 120 BPM. Used where timed entries arrive in seconds.
int64_t secondsToTick(double seconds, const std::vector<TempoPoint>& tempoPoints, int32_t ticksPerQuarterNote);
