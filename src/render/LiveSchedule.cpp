/*
 * Builds the timeline of one live pass in capture samples: reset messages near 50 ms, and the
 * family's set-up messages packed from 0.25 s. The song's messages follow, shifted by the 0.6 s
 * lead-in, then note-ending messages 0.3 s after the song on all sixteen channels. Everything is
 * then sorted by sample. The recorded length covers the measured delay, the song and a 3 s tail,
 * so late output from the module is still captured.
 */
#include "render/LiveSchedule.h"

#include "render/RenderPasses.h"

#include <algorithm>
#include <initializer_list>

LiveSchedule LiveSchedule::plan(const RenderPlan& renderPlan, int family, double rate, double delayMs, bool gmReset)
{
    LiveSchedule schedule;
    auto& messages = schedule.messages;

    // 1. Lengths.
    const int64_t delay = roundSamples(delayMs * 0.001 * rate);
    // The song's time zero sits 0.6 s into the recording, leaving room for resets and set-up
    // first.
    const int64_t leadIn = roundSamples(0.6 * rate);
    const int64_t songLength = roundSamples(renderPlan.lengthSeconds * rate);
    const int64_t tail = roundSamples(3.0 * rate);
    schedule.leadIn = leadIn;
    // A negative delay adds nothing. At 48000 Hz, a 10 ms delay and a 60 s song give 480 + 144000
    // + 2880000 = 3024480 samples.
    schedule.length = std::max<int64_t>(0, delay) + tail + songLength;

    auto add = [&](int64_t sample, std::initializer_list<uint8_t> bytes)
    {
        CaptureSession::Message m;
        m.sample = sample;
        m.length = static_cast<int32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.bytes);
        messages.push_back(m);
    };

    // 2. Reset messages.
    if (gmReset)
    {
        // One system-exclusive message replaces the 32 per-channel messages below.
        add(std::max<int64_t>(0, roundSamples(0.05 * rate)), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    else
    {
        for (int c = 0; c < 16; ++c)
        {
            // Channels are 4 samples apart, so the sixteen messages of each kind don't share a
            // sample position.
            add(roundSamples(0.05 * rate) + 4 * c, {uint8_t(0xB0 | c), 123, 0});
            add(roundSamples(0.06 * rate) + 4 * c, {uint8_t(0xB0 | c), 121, 0});
        }
    }

    // 3.-4. Set-up before the first note between 0.25 s and 0.5 s, then the song from 0.6 s on.
    const auto& pass = renderPlan.passes[static_cast<size_t>(family)];
    auto isNoteOn = [](const ScheduledMidi& m)
    { return (m.bytes[0] & 0xF0) == 0x90 && m.length > 2 && m.bytes[2] > 0; };
    auto isNote = [](const ScheduledMidi& m) { return (m.bytes[0] & 0xF0) == 0x90 || (m.bytes[0] & 0xF0) == 0x80; };
    // With no note-on, firstNote lies past the song's end, so every non-note message of the pass
    // counts as set-up.
    double firstNote = renderPlan.lengthSeconds + 1.0;
    for (const auto& m : pass)
    {
        if (isNoteOn(m))
        {
            firstNote = m.seconds;
            break;
        }
    }
    int64_t setupCount = 0;
    for (const auto& m : pass)
        if (m.seconds < firstNote && !isNote(m))
            ++setupCount;
    // Set-up spacing is 2 ms, shrunk so all set-up fits within 0.25 s, never below one sample. At
    // 48000 Hz: 96 samples, but 200 set-up messages give 12000 / 200 = 60.
    const int64_t spacing = setupCount > 0 ? std::min(roundSamples(0.002 * rate),
                                                      std::max<int64_t>(1, roundSamples(0.25 * rate) / setupCount))
                                           : roundSamples(0.002 * rate);
    int64_t setupIndex = 0;
    for (const auto& m : pass)
    {
        CaptureSession::Message message;
        message.length = m.length;
        std::copy_n(m.bytes, m.length, message.bytes);
        // Set-up messages go in pass order from 0.25 s, so they finish before the song's lead-in
        // at 0.6 s whenever the spacing allows.
        if (m.seconds < firstNote && !isNote(m))
            message.sample = roundSamples(0.25 * rate) + setupIndex++ * spacing;
        else
            message.sample = std::max<int64_t>(0, roundSamples(m.seconds * rate) + leadIn);
        // Every message of the pass is kept. Only its position differs: set-up slot, or song time
        // plus lead-in clamped at 0.
        messages.push_back(message);
    }

    // 5. End every channel's notes.
    for (int c = 0; c < 16; ++c)
        add(roundSamples(0.3 * rate) + leadIn + songLength + 4 * c, {uint8_t(0xB0 | c), 123, 0});

    // 6. In time order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const CaptureSession::Message& a, const CaptureSession::Message& b)
                     { return a.sample < b.sample; });
    // The stable sort above keeps messages with equal sample positions in insertion order, e.g. a
    // note-off before a note-on at the same time.
    return schedule;
}
