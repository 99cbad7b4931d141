/*
 * Splits a song into one message list per family. The first scan records which families each
 * channel's sounding note-ons fall in, using the program current at each note. The second scan
 * replays the song: each note-on goes to its family and is counted there, and each note-off goes
 * to the family that started that key on that channel. Every other channel message goes to all the
 * families its channel uses anywhere in the song. limitTo cuts a plan at a time and counts the
 * notes again.
 */
#include "render/RenderPlan.h"

#include "engine/Families.h"
#include "engine/MidiTransformer.h"

#include <algorithm>

namespace
{
int noteFamily(int channel, int program)
{
    if (channel == Family::drumChannel)
        return Family::drums;
    const int family = MidiTransformer::getFamilyFromProgram(program);
    // A program the transformer maps outside the passes falls back to keys.
    return family >= 0 && family < RenderPlan::passCount ? family : Family::keys;
}

bool takesPart(const RawMidiEvent& event)
{
    // Meta and system events have a status byte of 0xF0 or above, so they never enter a pass.
    return event.bytes.size() >= 2 && event.bytes[0] < 0xF0;
}

bool isSoundingNoteOn(const ScheduledMidi& m)
{
    // A note-on with velocity 0 is a note-off, so it does not count as a note.
    return (m.bytes[0] & 0xF0) == 0x90 && m.length > 2 && m.bytes[2] > 0;
}
} // namespace

RenderPlan buildRenderPlan(const Song& song)
{
    RenderPlan plan;

    // Which families each channel plays anywhere in the song.
    std::array<std::array<bool, RenderPlan::passCount>, 16> used{};
    std::array<int, 16> programs{};
    for (const auto& event : song.events)
    {
        if (!takesPart(event))
            continue;
        const auto& b = event.bytes;
        const int channel = b[0] & 0x0F;
        const int type = b[0] & 0xF0;
        if (type == 0xC0)
            programs[static_cast<size_t>(channel)] = b[1] & 0x7F;
        else if (type == 0x90 && b.size() >= 3 && b[2] > 0)
            used[static_cast<size_t>(channel)]
                [static_cast<size_t>(noteFamily(channel, programs[static_cast<size_t>(channel)]))] = true;
    }

    // The programs are reset so that the second scan follows each program change in song order, as
    // the first scan did.
    programs.fill(0);
    // -1 means no note is sounding on that key. int8_t is enough to hold any family index.
    std::array<std::array<int8_t, 128>, 16> noteOwner;
    for (auto& keys : noteOwner)
        keys.fill(-1);

    for (const auto& event : song.events)
    {
        if (!takesPart(event))
            continue;
        ScheduledMidi message;
        message.seconds = event.seconds;
        message.length = static_cast<int32_t>(std::min<size_t>(3, event.bytes.size()));
        std::copy_n(event.bytes.begin(), message.length, message.bytes);
        // The plan's length becomes the time of the last channel message.
        plan.lengthSeconds = std::max(plan.lengthSeconds, event.seconds);

        const int channel = message.bytes[0] & 0x0F;
        const int type = message.bytes[0] & 0xF0;
        const bool threeBytes = message.length >= 3;
        if (type == 0x80 || (type == 0x90 && threeBytes && message.bytes[2] == 0))
        {
            auto& owner = noteOwner[static_cast<size_t>(channel)][message.bytes[1] & 0x7F];
            // A note-off that has no sounding note is dropped, so no pass gets a stray note-off.
            if (owner >= 0)
            {
                plan.passes[static_cast<size_t>(owner)].push_back(message);
                owner = -1;
            }
            continue;
        }
        if (type == 0x90 && threeBytes)
        {
            const int family = noteFamily(channel, programs[static_cast<size_t>(channel)]);
            noteOwner[static_cast<size_t>(channel)][message.bytes[1] & 0x7F] = static_cast<int8_t>(family);
            plan.passes[static_cast<size_t>(family)].push_back(message);
            ++plan.noteCounts[static_cast<size_t>(family)];
            continue;
        }
        if (type == 0xC0)
            programs[static_cast<size_t>(channel)] = message.bytes[1] & 0x7F;
        // Controllers, program changes and bends go to each family the channel plays. For example,
        // a sustain pedal on a channel that plays both piano and bass goes into both passes.
        for (int family = 0; family < RenderPlan::passCount; ++family)
        {
            if (used[static_cast<size_t>(channel)][static_cast<size_t>(family)])
                plan.passes[static_cast<size_t>(family)].push_back(message);
        }
    }
    return plan;
}

void RenderPlan::limitTo(double seconds)
{
    lengthSeconds = std::min(lengthSeconds, seconds);
    for (size_t family = 0; family < passes.size(); ++family)
    {
        auto& pass = passes[family];
        pass.erase(
            std::remove_if(pass.begin(), pass.end(), [&](const ScheduledMidi& m) { return m.seconds > seconds; }),
            pass.end());
        // A family whose notes all fall after the cut gets a count of 0, so no pass is made for
        // it.
        noteCounts[family] = static_cast<int32_t>(std::count_if(pass.begin(), pass.end(), isSoundingNoteOn));
    }
}
