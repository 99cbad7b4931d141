#pragma once

#include "song/Song.h"

#include <array>
#include <cstdint>
#include <vector>

// One message of a render pass.
struct ScheduledMidi
{
    double seconds = 0.0;
    uint8_t bytes[3] = {0, 0, 0};
    int32_t length = 0;
};

// A song split into one message list per family (1 Drums .. 7 Others): each pass holds the notes
// of its family and every controller, program and pitch message those notes need.
struct RenderPlan
{
    static constexpr int passCount = 7;

    std::array<std::vector<ScheduledMidi>, passCount> passes;
    std::array<int32_t, passCount> noteCounts{};
    double lengthSeconds = 0.0;

    // Keeps the first `seconds` of the plan (a demo render).
    void limitTo(double seconds);
};

RenderPlan buildRenderPlan(const Song& song);
