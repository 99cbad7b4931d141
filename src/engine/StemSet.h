#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One audio stem of a package, at the player's sample rate.
struct StemTrack
{
    int family = 0;                 // family index 0..7
    float gain = 1.0f;              // linear
    int64_t offset = 0;             // samples by which the stem starts after the song's time zero
    std::vector<float> left, right; // the whole stem when decoded into memory
};

// A package's stems, shared read-only by the engine once installed.
struct StemSet
{
    std::vector<StemTrack> tracks;
    int64_t length = 0; // samples at the player's rate, the largest stem length plus its offset
    std::array<std::string, 8> familyLabels;
};
