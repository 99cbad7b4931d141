/*
 * Runs a small state machine, idle, armed, recording and done, shared between a control thread and
 * the audio thread. prepare sizes one buffer per channel, arm clears the buffers and loads a
 * sample-sorted message list, and process runs once per audio block. Each block it meters the
 * input, turns armed into recording at its first block, and sends that block's messages to the
 * MIDI output. It also copies input into the buffers until the stop position. analyseDelay later
 * reads a finished recording and turns the onset after each known hit time into a delay in
 * milliseconds.
 */
#include "render/CaptureSession.h"

#include <algorithm>
#include <cmath>

void CaptureSession::prepare(double rate, int channelCount, int64_t capacitySamples)
{
    state = idle;
    sampleRate = rate;
    setChannels(channelCount);
    capacity = std::max<int64_t>(capacitySamples, 0);
    // Full-capacity buffers are allocated here so process never allocates. channels is already
    // clamped to 1 or 2 by setChannels, so at most two buffers exist.
    buffers.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(capacity), 0.0f));
}

void CaptureSession::arm(std::vector<Message> messageList, int64_t stopPosition)
{
    // State drops to idle first so a concurrent process returns early while the buffers, list and
    // counters change. armed is stored only after everything is in place.
    state = idle;
    for (auto& buffer : buffers)
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    messages = std::move(messageList);
    nextMessage = 0;
    // Clamping to capacity keeps the copy in process inside the buffers. For example, capacity
    // 48000 and stop 60000 records 48000 samples and ends there.
    stopAt = std::min(capacity, stopPosition);
    position = 0;
    recorded = 0;
    state = armed;
}

void CaptureSession::reset()
{
    state = idle;
    recorded = 0;
}

std::array<float, 2> CaptureSession::takePeaks()
{
    // exchange returns the highest level seen since the previous call and restarts it at zero, so
    // each call reports the peak of the interval between calls.
    return {peaks[0].exchange(0.0f), peaks[1].exchange(0.0f)};
}

void CaptureSession::process(const float* const* inputs, int inputCount, int numSamples, ExternalMidiOutput* output)
{
    // 1. Metering, always.
    for (int c = 0; c < channels && c < 2; ++c)
    {
        float peak = 0.0f;
        if (c < inputCount && inputs != nullptr && inputs[c] != nullptr)
        {
            for (int i = 0; i < numSamples; ++i)
                peak = std::max(peak, std::abs(inputs[c][i]));
        }
        float current = peaks[static_cast<size_t>(c)].load();
        // Lock-free maximum: on failure compare_exchange_weak reloads current. The loop ends when
        // the store succeeds or the stored peak is already at least this block's peak.
        while (peak > current && !peaks[static_cast<size_t>(c)].compare_exchange_weak(current, peak))
        {
        }
    }

    // 2. Recording starts at the first block after arming.
    if (state.load() == armed)
    {
        // The block that starts the recording becomes sample 0 of it.
        position = 0;
        state = recording;
    }
    if (state.load() != recording)
        return;

    // 3. The messages due in this block; late ones go out at its start.
    if (output != nullptr)
        output->beginBlock(position, numSamples, sampleRate.load());
    // Takes every message before the block's end, including any still pending from earlier blocks.
    while (nextMessage < messages.size() && messages[nextMessage].sample < position + numSamples)
    {
        const auto& m = messages[nextMessage];
        // Messages at or after stopAt are consumed but never sent. Late ones are sent at the
        // block's first sample instead of their own.
        if (output != nullptr && m.sample < stopAt)
            output->push(m.bytes, m.length, std::max(m.sample, position));
        ++nextMessage;
    }

    // 4. Record.
    const auto count = static_cast<int>(std::clamp<int64_t>(stopAt - position, 0, numSamples));
    // count is how much of this block still fits before stopAt. With stopAt 1000, position 960 and
    // 256 samples it is 40; once past stopAt it is 0, so nothing is copied.
    for (int c = 0; c < channels; ++c)
    {
        if (c < inputCount && inputs != nullptr && inputs[c] != nullptr && count > 0)
            std::copy_n(inputs[c], count, buffers[static_cast<size_t>(c)].begin() + position);
    }

    // 5. Progress.
    position += numSamples;
    // recorded never passes stopAt, so progress readers see at most the stop position.
    recorded = std::min(stopAt, position);
    // Once done, later blocks return after metering, so no messages are sent and nothing is
    // recorded.
    if (position >= stopAt)
        state = done;
}

// For each hit time h, noise is the loudest level from 150 ms to 5 ms before h, and loud is the
// loudest in the 450 ms after. The delay is the first sample, searched from 2 ms before h, whose
// level across all channels reaches the threshold.
DelayAnalysis analyseDelay(const std::vector<std::vector<float>>& channels, const std::vector<int64_t>& hits,
                           double rate)
{
    DelayAnalysis result;
    if (channels.empty() || hits.empty())
    {
        result.message = "No recording.";
        return result;
    }
    int64_t length = 0;
    for (const auto& channel : channels)
    {
        length = std::max<int64_t>(length, static_cast<int64_t>(channel.size()));
        for (const float x : channel)
            result.peak = std::max(result.peak, std::abs(x));
    }
    auto level = [&](int64_t at)
    {
        float value = 0.0f;
        for (const auto& channel : channels)
        {
            if (at >= 0 && at < static_cast<int64_t>(channel.size()))
                value = std::max(value, std::abs(channel[static_cast<size_t>(at)]));
        }
        return value;
    };
    auto largest = [&](int64_t from, int64_t to)
    {
        float value = 0.0f;
        for (int64_t at = std::max<int64_t>(from, 0); at < std::min(to, length); ++at)
            value = std::max(value, level(at));
        return value;
    };
    // Truncates toward zero: at 48000 Hz, 0.005 s is 240 samples.
    auto samples = [&](double seconds) { return static_cast<int64_t>(rate * seconds); };

    std::vector<double> delays;
    for (const int64_t h : hits)
    {
        const float noise = largest(h - samples(0.15), h - samples(0.005));
        const float loud = largest(h, h + samples(0.45));
        // Hits too quiet, or not at least four times above the noise before them, are dropped
        // rather than measured.
        if (loud < 0.003f || loud < 4.0f * noise)
            continue;
        // Example: noise 0.01 and loud 0.5 give max(0.03, 0.075) = 0.075.
        const float threshold = std::max(3.0f * noise, 0.15f * loud);
        for (int64_t at = h - samples(0.002); at < h + samples(0.45); ++at)
        {
            if (level(at) >= threshold)
            {
                // Because the search starts 2 ms early, a delay can be slightly negative. If no
                // sample reaches the threshold, the hit adds nothing.
                delays.push_back(static_cast<double>(at - h) * 1000.0 / rate);
                break;
            }
        }
    }
    result.hits = static_cast<int32_t>(delays.size());
    // At least three measured hits are needed; fewer gives a message and ok stays false.
    if (delays.size() < 3)
    {
        // The overall peak decides between no signal at all and a signal too weak for clear hits.
        result.message = result.peak < 0.003f ? "No signal on the chosen input. Check the cables, the input channels "
                                                "and the level."
                                              : "Too few clear hits to measure the delay. Raise the level a little.";
        return result;
    }
    std::sort(delays.begin(), delays.end());
    // Median of the sorted delays. With an even count it takes the upper middle, e.g. index 2 of
    // four.
    result.delayMs = delays[delays.size() / 2];
    result.spreadMs = delays.back() - delays.front();
    result.ok = true;
    return result;
}
