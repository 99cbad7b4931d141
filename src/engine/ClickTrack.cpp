/*
 * Builds the metronome's beat list and plays it back as clicks. build splits the song at its time
 * signatures, steps through each segment in beats, turns each beat tick into seconds through the
 * tempo map, and stores sample positions with an accent flag on bar starts. render then adds a
 * short decaying sine for every stored beat whose click overlaps the current block, shifted by an
 * offset.
 */
#include "engine/ClickTrack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

ClickTrack ClickTrack::build(const Song* song, double sampleRate)
{
    ClickTrack track;
    // An empty track makes render return at once.
    if (song == nullptr || song->events.empty() || !song->hasTiming)
        return track;

    // At least 1 tick per quarter, so the divisions below never divide by zero.
    const double q = std::max(song->ticksPerQuarterNote, 1);
    const int64_t endTick = song->events.back().tick;
    std::vector<TimeSignaturePoint> signatures = song->timeSignatures;
    if (signatures.empty())
        signatures.push_back(TimeSignaturePoint{});
    const auto& tempos = song->tempoPoints;

    auto secondsAt = [&](double tick)
    {
        // Without tempo points a quarter lasts 0.5 s, which is 120 bpm.
        if (tempos.empty())
            return tick * 0.5 / q;
        // The last tempo point not after the beat, or the first one.
        auto it =
            std::upper_bound(tempos.begin(), tempos.end(), tick,
                             [](double value, const TempoPoint& p) { return value < static_cast<double>(p.tick); });
        const TempoPoint& point = it == tempos.begin() ? tempos.front() : *(it - 1);
        // With a point at tick 960, 2.0 s, 90 bpm and q = 480, tick 1440 lies 480 × 60 / (90 ×
        // 480) ≈ 0.667 s later, at ≈ 2.667 s.
        return point.seconds + (tick - static_cast<double>(point.tick)) * 60.0 / (point.bpm * q);
    };

    for (size_t s = 0; s < signatures.size(); ++s)
    {
        const int n = signatures[s].numerator;
        const int d = signatures[s].denominator;
        int beatsPerBar = std::max(n, 1);
        double beatTicks;
        // In 6/8 there are 2 beats of a dotted quarter (1.5 q), and in 12/8 there are 4. 7/8 keeps
        // 7 eighth-note beats; 3/8 takes the general rule, 4 q / 8 = 0.5 q.
        if (d == 8 && n >= 6)
        {
            if (beatsPerBar % 3 == 0)
            {
                beatsPerBar /= 3;
                beatTicks = 1.5 * q;
            }
            else
            {
                beatTicks = 0.5 * q;
            }
        }
        else
        {
            beatTicks = 4.0 * q / std::max(d, 1);
        }
        const auto segmentStart = static_cast<double>(signatures[s].tick);
        // The last segment ends at the last event's tick; a beat at or past a segment's end is
        // left out.
        const auto segmentEnd = static_cast<double>(s + 1 < signatures.size() ? signatures[s + 1].tick : endTick);
        for (int64_t k = 0;; ++k)
        {
            const double tick = segmentStart + static_cast<double>(k) * beatTicks;
            if (tick >= segmentEnd)
                break;
            track.times.push_back(std::llround(secondsAt(tick) * sampleRate));
            // The accent is counted from the segment start, so each time signature change begins a
            // bar.
            track.accents.push_back(k % beatsPerBar == 0 ? 1 : 0);
        }
    }
    return track;
}

void ClickTrack::render(float* out, int numSamples, int64_t blockStart, int64_t offset, float level,
                        double sampleRate) const
{
    if (times.empty())
        return;
    const auto length = static_cast<int64_t>(lengthSeconds * sampleRate);
    const int64_t blockEnd = blockStart + numSamples;

    // The first click still sounding starts at or after blockStart − offset − length. At 48 kHz
    // the length is 2160 samples, so for block 10000 with offset 0 the search starts at 7840.
    auto first = std::lower_bound(times.begin(), times.end(), blockStart - (offset + length));
    for (auto it = first; it != times.end(); ++it)
    {
        const int64_t start = *it + offset;
        if (start >= blockEnd)
            break;
        const bool accent = accents[static_cast<size_t>(it - times.begin())] != 0;
        const double omega = 2.0 * std::numbers::pi * (accent ? 1760.0 : 1175.0);
        const int64_t from = std::max(blockStart, start);
        const int64_t to = std::min(blockEnd, start + length);
        for (int64_t sample = from; sample < to; ++sample)
        {
            const double x = static_cast<double>(sample - start) / sampleRate;
            const auto value =
                static_cast<float>(std::sin(x * omega) * std::exp(x / -0.008) * std::min(x / 0.001, 1.0));
            // Clicks are added to what `out` already holds, so the metronome mixes into the block.
            out[sample - blockStart] += value * level;
        }
    }
}
