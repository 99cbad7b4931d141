#pragma once

// A sound module for tests on a real audio device. It takes the notes the MIDI output sends, each
// with the wall-clock time at which it is to sound, turns that time into a sample of the recording
// with the same clock relation the output stamped it with, and answers every note-on with a known
// sound added into the recorded inputs a known number of device samples after that sample. A
// measurement of the round trip must therefore find the module's delay plus the lead the output
// gives its time stamps, to the sample.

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

    // The MIDI layer to open `sink` with; it forwards the notes here.
    std::unique_ptr<MidiOutSink::Device> device(const MidiOutSink& sink)
    {
        return std::make_unique<Input>(*this, sink);
    }

    int notesAnswered() const { return answered.load(); }

    double expectedDelayMs(double rate) const
    {
        return static_cast<double>(delay) * 1000.0 / rate + MidiOutSink::latencyMs;
    }

    void addToInputs(float* const* channels, int channelCount, int numSamples, int64_t, int64_t recordingPosition,
                     double rate) override
    {
        sampleRate.store(rate);
        const int ready = fifo.getNumReady();
        if (ready > 0)
        {
            const auto scope = fifo.read(ready);
            auto take = [&](int start, int count)
            {
                for (int i = start; i < start + count; ++i)
                {
                    // One voice: a new note starts the sound again.
                    soundStart = dueSamples[static_cast<size_t>(i)] + delay;
                    ++answered;
                }
            };
            take(scope.startIndex1, scope.blockSize1);
            take(scope.startIndex2, scope.blockSize2);
        }
        if (recordingPosition < 0 || soundStart < 0)
            return;
        const auto length = static_cast<int64_t>(0.1 * rate);
        for (int i = 0; i < numSamples; ++i)
        {
            const int64_t t = recordingPosition + i - soundStart;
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
        Input(SimulatedModule& m, const MidiOutSink& s)
            : module(m),
              sink(s)
        {
        }
        void sendNow(const uint8_t*, int) override {}
        void sendAt(const uint8_t* bytes, int length, double timeMs) override
        {
            if (length >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0 && sink.hasAnchor())
            {
                // The sample of the recording at which the note is to sound.
                const double rate = module.sampleRate.load();
                module.noteAt(std::llround((timeMs - sink.anchor()) * rate / 1000.0));
            }
        }
        void clearPending() override {}

    private:
        SimulatedModule& module;
        const MidiOutSink& sink;
    };

    void noteAt(int64_t dueSample)
    {
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 < 1)
            return;
        dueSamples[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = dueSample;
    }

    const int64_t delay;
    const float level;
    std::atomic<double> sampleRate{48000.0};
    juce::AbstractFifo fifo{1024};
    std::array<int64_t, 1024> dueSamples{};
    std::atomic<int> answered{0};
    int64_t soundStart = -1; // audio thread only
};

} // namespace testsupport
