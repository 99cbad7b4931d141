/*
 * Helpers that need no running job, built on the plan from RenderPlan.cpp. readRenderSong reads a
 * MIDI file at RenderJob::internalRate and returns null on any exception. passCountOf and
 * passNameOf count and name the families with notes. passSong builds the song one internal pass
 * plays from the plan's messages for one family. passSecondsFor gives the time estimated for a
 * pass.
 */
#include "render/RenderPasses.h"

#include "render/RenderJob.h"
#include "song/MidiFileReader.h"
#include "song/TempoMap.h"

#include <algorithm>

std::shared_ptr<const Song> readRenderSong(const juce::File& file)
{
    try
    {
        return std::make_shared<const Song>(
            MidiFileReader().read(file.getFullPathName().toStdString(), RenderJob::internalRate));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

int passCountOf(const RenderPlan& plan)
{
    return static_cast<int>(std::count_if(plan.noteCounts.begin(), plan.noteCounts.end(), [](int n) { return n > 0; }));
}

juce::String passNameOf(int family)
{
    return juce::String(family + 1) + " " + RenderJob::familyName(family);
}

std::shared_ptr<const Song> passSong(const Song& song, const RenderPlan& plan, int family)
{
    Song pass;
    pass.path = song.path;
    pass.ticksPerQuarterNote = song.ticksPerQuarterNote;
    pass.sampleRate = song.sampleRate;
    pass.hasTiming = false; // no click
    const auto& messages = plan.passes[static_cast<size_t>(family)];
    pass.events.reserve(messages.size() + 1);
    for (const auto& m : messages)
    {
        RawMidiEvent event;
        event.seconds = m.seconds;
        // The sample is worked out again from the seconds at the song's rate, for example 1.5 s at
        // 48000 Hz gives 72000.
        event.sample = roundHalfAwayFromZero(m.seconds * song.sampleRate);
        event.bytes.assign(m.bytes, m.bytes + m.length);
        pass.events.push_back(std::move(event));
    }
    if (!song.events.empty())
    {
        RawMidiEvent end; // end of track where the song ends: nothing is sent for it
        end.seconds = song.events.back().seconds;
        end.sample = song.events.back().sample;
        // 0xFF 0x2F 0x00 is the standard MIDI end-of-track meta event. Placing it at the song's
        // last event makes each pass as long as the whole song.
        end.bytes = {0xFF, 0x2F, 0x00};
        pass.events.push_back(std::move(end));
    }
    return std::make_shared<const Song>(std::move(pass));
}

double passSecondsFor(const RenderPlan& plan, bool internal)
{
    // For a 180 s song this is 182 s for an internal pass and 184.6 s for a live one.
    return internal ? plan.lengthSeconds + 2.0 : plan.lengthSeconds + 0.6 + 3.0 + 1.0;
}

int64_t roundSamples(double value)
{
    return roundHalfAwayFromZero(value);
}
