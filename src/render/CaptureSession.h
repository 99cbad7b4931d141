#pragma once

#include "engine/ExternalMidiOutput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Plays a prepared list of MIDI messages sample-accurately from inside an audio callback and
// records the input meanwhile, from the first block after arming up to a stop position.
// Everything is allocated in `prepare`; `process` only copies and compares.
class CaptureSession
{
public:
    struct Message
    {
        int64_t sample = 0; // from the start of the recording
        uint8_t bytes[8] = {};
        int32_t length = 0;
    };

    enum State
    {
        idle = 0,
        armed = 1,
        recording = 2,
        done = 3
    };

    // Outside recording only.
    void prepare(double rate, int channelCount, int64_t capacitySamples);
    // `messageList` sorted by sample.
    void arm(std::vector<Message> messageList, int64_t stopPosition);
    void reset();
    std::array<float, 2> takePeaks();

    // Audio thread.
    void process(const float* const* inputs, int inputCount, int numSamples, ExternalMidiOutput* output);

    int getState() const { return state.load(); }
    int64_t getRecorded() const { return recorded.load(); }
    int getChannels() const { return channels; }
    double getSampleRate() const { return sampleRate.load(); }
    void setSampleRate(double rate) { sampleRate.store(rate); }
    void setChannels(int count) { channels = count < 1 ? 1 : (count > 2 ? 2 : count); }
    const std::vector<std::vector<float>>& getBuffers() const { return buffers; }

private:
    std::atomic<int> state{idle};
    std::atomic<double> sampleRate{48000.0};
    int channels = 1;
    std::vector<std::vector<float>> buffers;
    std::vector<Message> messages;
    size_t nextMessage = 0;
    int64_t stopAt = 0;
    int64_t capacity = 0;
    int64_t position = 0;
    std::atomic<int64_t> recorded{0};
    std::array<std::atomic<float>, 2> peaks{};
};

// The round-trip delay of a sound module and audio input, measured on a recording of test notes.
struct DelayAnalysis
{
    bool ok = false;
    double delayMs = 0.0;
    double spreadMs = 0.0;
    int32_t hits = 0;
    float peak = 0.0f;
    std::string message;
};

DelayAnalysis analyseDelay(const std::vector<std::vector<float>>& channels, const std::vector<int64_t>& hits,
                           double sampleRate);
