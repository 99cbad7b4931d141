/*
 * Sums a shared stem set into one stereo bus per music family and mono-mixes the click stem into a
 * caller's buffer, block by block. `install` swaps the set, records which families have stems in
 * `mask` and resets the per-track gain memory. For each block the caller zeroes the buses with
 * `clearBuses`, then `mix` reads each track's frames into scratch and adds them with a gain ramped
 * from the previous block. `clearBusesFrom` zeroes the tail of a block for families that gain
 * stems when a set is installed partway through it. Buffers are allocated up front and only ever
 * grow, when a longer block arrives.
 */
#include "engine/StemMixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Sized so that ordinary block sizes need no allocation inside the audio callback.
constexpr size_t initialFrames = 8192;
constexpr size_t maximumTracks = 64; // gain memory is reserved for this many; more grow it
} // namespace

StemMixer::StemMixer()
{
    for (auto& bus : buses)
    {
        bus.left.assign(initialFrames, 0.0f);
        bus.right.assign(initialFrames, 0.0f);
    }
    scratchLeft.assign(initialFrames, 0.0f);
    scratchRight.assign(initialFrames, 0.0f);
    trackGains.reserve(maximumTracks);
}

std::shared_ptr<const StemSet> StemMixer::install(std::shared_ptr<const StemSet> set)
{
    // Bit n is set for each valid family index n that has at least one track; `clearBuses` zeroes
    // only those buses.
    mask = 0;
    if (set != nullptr)
    {
        for (const auto& track : set->tracks)
        {
            if (Family::isValidIndex(track.family))
                mask |= 1 << track.family;
        }
    }
    // -1 means "no previous block", so each track's first block plays at its target gain without a
    // ramp.
    trackGains.assign(set != nullptr ? set->tracks.size() : 0, -1.0f);
    // Hands back the old set so that the caller drops what may be its last reference outside the
    // lock.
    return std::exchange(stems, std::move(set));
}

void StemMixer::clearBuses(int numSamples)
{
    const auto frames = static_cast<size_t>(numSamples);
    for (int family = 0; family < Family::musicCount; ++family)
    {
        // Every bus grows with the block, so that a set installed inside it finds room.
        auto& bus = buses[static_cast<size_t>(family)];
        // Grows and never shrinks, left and right together; this runs even for families without
        // stems, so a set installed later in the block already has room.
        if (bus.left.size() < frames)
        {
            bus.left.resize(frames);
            bus.right.resize(frames);
        }
        if ((mask & (1 << family)) == 0)
            continue;
        std::fill_n(bus.left.begin(), frames, 0.0f);
        std::fill_n(bus.right.begin(), frames, 0.0f);
    }
}

void StemMixer::clearBusesFrom(int32_t families, int from, int numSamples)
{
    // Nothing to zero when the range is empty.
    if (from >= numSamples)
        return;
    for (int family = 0; family < Family::musicCount; ++family)
    {
        if ((families & (1 << family)) == 0)
            continue;
        auto& bus = buses[static_cast<size_t>(family)];
        // Stops at the bus's current size, so a bus not yet grown for this block length is never
        // written past its end.
        const auto end = std::min(static_cast<size_t>(numSamples), std::min(bus.left.size(), bus.right.size()));
        std::fill(bus.left.begin() + from, bus.left.begin() + static_cast<std::ptrdiff_t>(end), 0.0f);
        std::fill(bus.right.begin() + from, bus.right.begin() + static_cast<std::ptrdiff_t>(end), 0.0f);
    }
}

void StemMixer::hint(int64_t songPosition) const
{
    if (stems == nullptr)
        return;
    for (const auto& track : stems->tracks)
    {
        if (track.streamer != nullptr)
            track.streamer->setReadHint(songPosition - track.offset);
    }
}

StemMixer::Result StemMixer::mix(float* clickOut, int numSamples, int64_t blockStart, const Levels& levels,
                                 int busOffset)
{
    Result result;
    if (stems == nullptr)
        return result;
    const auto frames = static_cast<size_t>(numSamples);
    if (scratchLeft.size() < frames)
    {
        scratchLeft.resize(frames);
        scratchRight.resize(frames);
    }

    for (size_t t = 0; t < stems->tracks.size(); ++t)
    {
        const auto& track = stems->tracks[t];
        const bool isClick = track.family == Family::click;
        if (!Family::isValidIndex(track.family) || (isClick && clickOut == nullptr))
            continue;

        // 1. The gain this block ends at: stem gain, fader squared, song volume.
        const auto& s = levels.families[static_cast<size_t>(track.family)];
        // The fader is squared: volume 127 gives 1.0, and 64 gives about 0.504, squared to about
        // 0.254.
        const float g = s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f;
        const float target = g * g * track.gain * (isClick ? 1.0f : levels.songGain);

        // 2. Where the block falls in the stem.
        const int64_t stemStart = track.offset + levels.delay + (isClick ? levels.clickDelay : 0);
        // Negative while the block lies before the stem's start; both branches below give silence
        // for frames outside the stem.
        const int64_t pos = blockStart - stemStart;

        // 3. The stem's frames: streamed, or from memory.
        if (track.streamer != nullptr)
        {
            track.streamer->setReadHint(pos);
            // A short read counts only while playing; when stopped, missing blocks are expected
            // after a seek.
            if (!track.streamer->read(pos, numSamples, scratchLeft.data(), scratchRight.data()) && levels.playing)
                result.shortFamilies |= 1 << track.family;
        }
        else
        {
            const auto stemFrames = static_cast<int64_t>(std::min(track.left.size(), track.right.size()));
            for (size_t j = 0; j < frames; ++j)
            {
                const int64_t i = pos + static_cast<int64_t>(j);
                const bool inside = i >= 0 && i < stemFrames;
                scratchLeft[j] = inside ? track.left[static_cast<size_t>(i)] : 0.0f;
                scratchRight[j] = inside ? track.right[static_cast<size_t>(i)] : 0.0f;
            }
        }

        // 4. A ramp from the gain of the last block, so that a moving fader never clicks.
        const float previous = trackGains[t] < 0.0f ? target : trackGains[t];
        trackGains[t] = target;
        const float step = (target - previous) / static_cast<float>(numSamples);

        // 5. Into the click buffer (mono) or the family's bus.
        if (isClick)
        {
            for (size_t j = 0; j < frames; ++j)
            {
                const float gain = previous + static_cast<float>(j) * step;
                // The click buffer is mono, so left and right are averaged.
                clickOut[j] += (scratchLeft[j] * gain + scratchRight[j] * gain) * 0.5f;
            }
            continue;
        }
        auto& bus = buses[static_cast<size_t>(track.family)];
        // A negative offset is treated as 0.
        const auto offset = static_cast<size_t>(std::max(busOffset, 0));
        if (bus.left.size() < offset + frames || bus.right.size() < offset + frames)
            continue; // cleared for a shorter block: never the case inside one block
        float peak = 0.0f;
        for (size_t j = 0; j < frames; ++j)
        {
            const float gain = previous + static_cast<float>(j) * step;
            const float l = scratchLeft[j] * gain;
            const float r = scratchRight[j] * gain;
            bus.left[j + offset] += l;
            bus.right[j + offset] += r;
            // The peak is taken after gain, so it reports what the bus actually received.
            peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
        }
        auto& familyPeak = result.peaks[static_cast<size_t>(track.family)];
        // Tracks of one family share a peak, which keeps the loudest of them.
        familyPeak = std::max(familyPeak, peak);
    }
    return result;
}
