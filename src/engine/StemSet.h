#pragma once

#include "engine/StemStreamer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One audio stem of a package, at the player's sample rate.
struct StemTrack
{
    int family = 0;                         // family index 0..7
    float gain = 1.0f;                      // linear
    int64_t offset = 0;                     // samples by which the stem starts after the song's time zero
    std::vector<float> left, right;         // the whole stem when decoded into memory
    std::shared_ptr<StemStreamer> streamer; // set when streamed instead
    std::string file;                       // the package entry it came from
    std::string label;                      // the label its file name gives, may be empty

    int64_t frames() const
    {
        return streamer != nullptr ? streamer->getLength() : static_cast<int64_t>(std::min(left.size(), right.size()));
    }
};

// A package's stems, shared read-only by the engine once installed.
struct StemSet
{
    std::vector<StemTrack> tracks;
    int64_t length = 0; // samples at the player's rate, the largest stem length plus its offset
    std::array<std::string, 8> familyLabels;
};
