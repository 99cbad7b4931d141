#pragma once

#include "engine/Families.h"
#include "engine/StemSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Mixes a package's stems, block by block, into one stereo bus per music family and the click
// stem into the click buffer, with each stem's gain, its family's fader and the song volume, and a
// gain ramp across the block whenever one of them moved. Used by the engine under its lock.
class StemMixer
{
public:
    StemMixer();

    // What the stems of one block hear.
    struct Levels
    {
        std::array<FamilySettings, Family::count> families{};
        float songGain = 1.0f;  // music stems only; the click ignores the song volume
        int64_t delay = 0;      // every stem starts this many samples later (external device)
        int64_t clickDelay = 0; // and the click stem this many more
        bool playing = false;   // a shortage counts only while playing
    };
    // What one block gave: families whose streamed stems ran short, and the loudest gained sample
    // of each music family.
    struct Result
    {
        int32_t shortFamilies = 0;
        std::array<float, Family::musicCount> peaks{};
    };

    // Installs another set (or none), keeping the buses. The previous set is handed back, to be
    // released after the lock.
    std::shared_ptr<const StemSet> install(std::shared_ptr<const StemSet> set);
    const StemSet* current() const { return stems.get(); }
    // Bit i: the set has a stem of family index i.
    int32_t familyMask() const { return mask; }

    // Zeroes the buses of the families that have stems, growing them for a longer block.
    void clearBuses(int numSamples);
    // Tells the streamers where the song will be read next.
    void hint(int64_t songPosition) const;
    // Zeroes the buses of `families` from frame `from` to `numSamples` (a set installed inside a
    // block, for the families the set before it had no stems for).
    void clearBusesFrom(int32_t families, int from, int numSamples);
    // Mixes [blockStart, blockStart + numSamples) into the buses from frame busOffset on; the click
    // stem only when clickOut is given (already offset by the caller).
    Result mix(float* clickOut, int numSamples, int64_t blockStart, const Levels& levels, int busOffset = 0);

    // Valid until the next clearBuses; the buses live as long as the mixer, so the audio callback
    // can read them after the block without the lock.
    const float* busLeft(int family) const { return buses[static_cast<size_t>(family)].left.data(); }
    const float* busRight(int family) const { return buses[static_cast<size_t>(family)].right.data(); }

private:
    struct Bus
    {
        std::vector<float> left, right;
    };

    std::shared_ptr<const StemSet> stems;
    int32_t mask = 0;
    std::array<Bus, Family::musicCount> buses;
    std::vector<float> trackGains; // gain each track ended the last block at; -1: none yet
    std::vector<float> scratchLeft, scratchRight;
};
