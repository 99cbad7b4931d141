#pragma once

#include "render/CaptureSession.h"
#include "render/RenderPlan.h"

#include <cstdint>
#include <vector>

// What one live pass sends to the sound module and how long it records, as sample positions at
// the capture rate: the reset messages, the family's set-up messages spaced out before its first
// note, the song from 0.6 s on, and the end of every channel's notes after it.
struct LiveSchedule
{
    std::vector<CaptureSession::Message> messages; // in time order
    int64_t leadIn = 0;                            // recorded before the song's time zero
    int64_t length = 0;                            // recorded from the lead-in on: delay, song and tail

    // `delayMs` is the module's measured delay; `gmReset` sends the General MIDI reset instead of
    // the controller resets.
    static LiveSchedule plan(const RenderPlan& renderPlan, int family, double rate, double delayMs, bool gmReset);
};
