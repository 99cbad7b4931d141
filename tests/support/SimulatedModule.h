#pragma once

// A sound module standing in for hardware on a real audio device. It takes the notes the MIDI
// output sends (with their wall-clock time stamps), ties that clock to the device's sample clock
// as the MIDI output does (the earliest estimate of when a block started), and answers every
// note-on with a known sound added into the recorded inputs a known number of device samples
// after the sample at which the note was due.

#include "render/RenderEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>

namespace testsupport
{

class SimulatedModule : public RenderEngine::InputSource
{
public:
    // The sound: a 1 kHz tone starting at its peak `amplitude` and fading out over 100 ms.
    explicit SimulatedModule(int64_t delaySamples, float amplitude = 0.5f)
        : delay(delaySamples),
          level(amplitude)
    {
    }

    // The MIDI layer to open the output's sink with; it forwards here.
    std::unique_ptr<MidiOutSink::Device> device() { return std::make_unique<Input>(*this); }

    int notesAnswered() const { return answered.load(); }

    // The delay the render's measurement must find: the module's own plus the lead the MIDI output
    // gives its time stamps.
    double expectedDelayMs(double rate) const
    {
        return static_cast<double>(delay) * 1000.0 / rate + MidiOutSink::latencyMs;
    }

    void addToInputs(float* const* channels, int channelCount, int numSamples, int64_t deviceSample,
                     double rate) override
    {
        // The clock: when device sample 0 was heard, in wall-clock milliseconds.
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double estimate = now - static_cast<double>(deviceSample) * 1000.0 / rate;
        // A device that started again counts from zero: the clock starts afresh.
        anchor = anchorValid && deviceSample == lastBlockEnd ? std::min(estimate, anchor + 0.001) : estimate;
        anchorValid = true;
        lastBlockEnd = deviceSample + numSamples;
        if (deviceSample == 0)
            soundStart = -1;

        // Notes that arrived since the last block.
        const int ready = fifo.getNumReady();
        if (ready > 0)
        {
            const auto scope = fifo.read(ready);
            auto take = [&](int start, int count)
            {
                for (int i = start; i < start + count; ++i)
                {
                    const auto due =
                        static_cast<int64_t>(std::llround((stamps[static_cast<size_t>(i)] - anchor) * rate / 1000.0));
                    // One voice: a new note starts the sound again.
                    soundStart = due + delay;
                    ++answered;
                }
            };
            take(scope.startIndex1, scope.blockSize1);
            take(scope.startIndex2, scope.blockSize2);
        }

        if (soundStart < 0)
            return;
        const auto length = static_cast<int64_t>(0.1 * rate);
        for (int i = 0; i < numSamples; ++i)
        {
            const int64_t t = deviceSample + i - soundStart;
            if (t < 0 || t >= length)
                continue;
            const double fade = 1.0 - static_cast<double>(t) / static_cast<double>(length);
            const auto value = static_cast<float>(
                level * fade
                * std::cos(2.0 * juce::MathConstants<double>::pi * 1000.0 * static_cast<double>(t) / rate));
            for (int c = 0; c < channelCount; ++c)
                channels[c][i] += value;
        }
    }

private:
    class Input : public MidiOutSink::Device
    {
    public:
        explicit Input(SimulatedModule& m)
            : module(m)
        {
        }
        void sendNow(const uint8_t*, int) override {}
        void sendAt(const uint8_t* bytes, int length, double timeMs) override
        {
            if (length >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0)
                module.noteAt(timeMs);
        }
        void clearPending() override {}

    private:
        SimulatedModule& module;
    };

    void noteAt(double timeMs)
    {
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 < 1)
            return;
        stamps[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = timeMs;
    }

    const int64_t delay;
    const float level;
    juce::AbstractFifo fifo{1024};
    std::array<double, 1024> stamps{};
    std::atomic<int> answered{0};
    // Audio thread only.
    double anchor = 0.0;
    bool anchorValid = false;
    int64_t lastBlockEnd = 0;
    int64_t soundStart = -1;
};

} // namespace testsupport
