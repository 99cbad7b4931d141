/*
 * Converts MIDI ticks to seconds and samples. The constructor seeds a 120 BPM point at tick 0, and
 * addTempo collects points in any order. finalise sorts and merges the points and stamps each with
 * its start time; the queries then find the point in force and extend linearly from it.
 * secondsToTick does the reverse lookup on an already timed point list.
 */
#include "song/TempoMap.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

TempoMap::TempoMap(int32_t ticksPerQuarterNote)
    : ppq(ticksPerQuarterNote)
{
    if (ticksPerQuarterNote <= 0)
        throw std::invalid_argument("ticksPerQuarterNote must be positive");

    // The seed keeps tick 0 covered. A tempo later added at tick 0 replaces its bpm in finalise,
    // because the stable sort keeps the seed ahead of it and the merge lets the later point win.
    tempoPoints.push_back({0, 0.0, 120.0});
}

void TempoMap::addTempo(int64_t tick, double bpm)
{
    if (tick < 0 || !(bpm > 0.0))
        return;

    tempoPoints.push_back({tick, 0.0, bpm});
}

void TempoMap::finalise()
{
    std::stable_sort(tempoPoints.begin(), tempoPoints.end(),
                     [](const TempoPoint& a, const TempoPoint& b) { return a.tick < b.tick; });

    std::vector<TempoPoint> merged;
    merged.reserve(tempoPoints.size());

    for (const auto& point : tempoPoints)
    {
        if (!merged.empty() && merged.back().tick == point.tick)
            merged.back().bpm = point.bpm;
        else
            merged.push_back(point);
    }

    for (size_t i = 0; i < merged.size(); ++i)
    {
        if (i == 0)
        {
            merged[i].seconds = 0.0;
            continue;
        }

        const auto& previous = merged[i - 1];
        // Each point starts after the previous tempo has run for the tick gap. At ppq 480 and 120
        // BPM, a point at tick 960 gets 960 * 60 / (120 * 480) = 1.0 s.
        merged[i].seconds =
            previous.seconds
            + static_cast<double>(merged[i].tick - previous.tick) * 60.0 / (previous.bpm * static_cast<double>(ppq));
    }

    tempoPoints = std::move(merged);
}

double TempoMap::secondsAt(const TempoPoint& point, int64_t tick) const
{
    return point.seconds + static_cast<double>(tick - point.tick) * (60.0 / (static_cast<double>(ppq) * point.bpm));
}

double TempoMap::tickToSeconds(int64_t tick) const
{
    if (tick <= 0 || tempoPoints.empty())
        return 0.0;

    // upper_bound returns the first point strictly after tick, so the point before it is in force,
    // including a point exactly at tick.
    auto next = std::upper_bound(tempoPoints.begin(), tempoPoints.end(), tick,
                                 [](int64_t t, const TempoPoint& p) { return t < p.tick; });
    return secondsAt(next == tempoPoints.begin() ? tempoPoints.front() : *(next - 1), tick);
}

double TempoMap::tickToSeconds(int64_t tick, size_t& hint) const
{
    if (tick <= 0 || tempoPoints.empty())
        return 0.0;

    // The hint restarts at 0 when the tick goes backwards or the hint is out of range. It then
    // only walks forward, so rising queries need no search.
    if (hint >= tempoPoints.size() || tick < tempoPoints[hint].tick)
        hint = 0;
    while (hint + 1 < tempoPoints.size() && tempoPoints[hint + 1].tick <= tick)
        ++hint;
    return secondsAt(tempoPoints[hint], tick);
}

int64_t TempoMap::tickToSample(int64_t tick, double sampleRate) const
{
    if (tick <= 0)
        return 0;

    return roundHalfAwayFromZero(tickToSeconds(tick) * sampleRate);
}

int64_t secondsToTick(double seconds, const std::vector<TempoPoint>& tempoPoints, int32_t ticksPerQuarterNote)
{
    const double q = ticksPerQuarterNote < 1 ? 1.0 : static_cast<double>(ticksPerQuarterNote);

    if (tempoPoints.empty())
        return roundHalfAwayFromZero(seconds * 2.0 * q);

    size_t index = 0;
    // Keeps the last point whose start time is at or before seconds; index 0 stays the fallback.
    // With points (0, 0 s, 120) and (960, 1.0 s, 60) at ppq 480, 1.5 s gives 960 + 0.5 * 60 * 480
    // / 60 = 1200.
    for (size_t i = 1; i < tempoPoints.size(); ++i)
    {
        if (tempoPoints[i].seconds <= seconds)
            index = i;
        else
            break;
    }

    const auto& point = tempoPoints[index];
    return point.tick + roundHalfAwayFromZero((seconds - point.seconds) * point.bpm * q / 60.0);
}
