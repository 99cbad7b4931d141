/*
 * Tests CaptureSession, which sends timed MIDI messages at exact sample positions while recording
 * the input blocks it is given, and analyseDelay, which measures the lag from each hit to its
 * recorded onset. SimulatedModule turns the note-ons that a RecordingOutput has already received
 * into delayed, decaying bursts over noise, so feeding its blocks back into process forms a closed
 * loop like a real sound module. The tests cover arming, stopping at the requested length or at
 * the buffer's capacity, placement of late messages, peak meters that clear when read, and the
 * analysis's median, spread and failure messages.
 */
#include "render/CaptureSession.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using enginetest::RecordingOutput;
using enginetest::Sent;

namespace
{
// A three-byte note-on for the first MIDI channel (status 0x90) at velocity 100, due at `sample`.
CaptureSession::Message noteOnAt(int64_t sample, int key = 60)
{
    CaptureSession::Message m;
    m.sample = sample;
    m.bytes[0] = 0x90;
    m.bytes[1] = static_cast<uint8_t>(key);
    m.bytes[2] = 100;
    m.length = 3;
    return m;
}

// A sound module that answers each note-on `delay` samples later with a decaying 1 kHz burst,
// over a floor of noise; `loudness` per note lets a test bury some notes in noise.
class SimulatedModule
{
public:
    SimulatedModule(int64_t delaySamples, float noiseLevel)
        : delay(delaySamples),
          noise(noiseLevel)
    {
    }
    // The input for the block [start, start + n), from the notes sent before it.
    std::vector<float> block(int64_t start, int n, const RecordingOutput& midi, float loudness = 0.5f)
    {
        std::vector<float> out(static_cast<size_t>(n));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            const int64_t s = start + i;
            float value = noise * uniform(random);
            // A block is built before process runs on it, so notes sent during that block only
            // show up in later blocks. The 1234-sample delay used below is longer than a
            // 256-sample block, so no burst start is missed.
            for (const auto& sent : midi.sent)
            {
                if (sent.kind != Sent::timed || sent.bytes[0] != 0x90)
                    continue;
                // t counts samples since this note's answer began. The burst lasts 4800 samples
                // (100 ms at 48 kHz) and decays with a time constant of 800 samples.
                const int64_t t = s - (sent.sample + delay);
                const auto x = static_cast<double>(t);
                if (t >= 0 && t < 4800)
                    value += loudness
                             * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * x / 48000.0)
                                                  * std::exp(-x / 800.0));
            }
            out[static_cast<size_t>(i)] = value;
        }
        return out;
    }

private:
    int64_t delay;
    float noise;
    std::mt19937 random{42};
};

TEST(CaptureSession, PlaysMessagesAndRecordsTheModuleWithItsDelay)
{
    // 1234 / 48000 s is about 25.7 ms.
    const int64_t delay = 1234; // 25.7 ms
    std::vector<int64_t> hits;
    std::vector<CaptureSession::Message> messages;
    for (int k = 0; k < 5; ++k)
    {
        // Hits fall at 4800, 28800, … 100800. The last burst ends by 100800 + 1234 + 4800 =
        // 106834, well inside the 130000-sample recording.
        hits.push_back(4800 + k * 24000);
        messages.push_back(noteOnAt(hits.back()));
    }
    CaptureSession capture;
    capture.prepare(48000.0, 1, 130000 + 8192);
    // 130000 is not a multiple of 256 (507.8 blocks), so the stop falls inside a block, yet
    // exactly 130000 samples must be recorded.
    capture.arm(messages, 130000);
    EXPECT_EQ(capture.getState(), CaptureSession::armed);

    RecordingOutput midi;
    SimulatedModule module(delay, 0.001f);
    int64_t start = 0;
    // The 200000-sample limit ends the loop if the session never reaches done.
    while (capture.getState() != CaptureSession::done && start < 200000)
    {
        auto input = module.block(start, 256, midi);
        const float* inputs[1] = {input.data()};
        capture.process(inputs, 1, 256, &midi);
        start += 256;
    }
    EXPECT_EQ(capture.getState(), CaptureSession::done);
    EXPECT_EQ(capture.getRecorded(), 130000);
    ASSERT_EQ(midi.noteOns().size(), 5u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(midi.sent[k].sample, hits[k]); // each at its exact sample

    const auto analysis = analyseDelay(capture.getBuffers(), hits, 48000.0);
    ASSERT_TRUE(analysis.ok) << analysis.message;
    EXPECT_EQ(analysis.hits, 5);
    // The threshold is crossed on the burst's rising edge: within two samples of the true delay.
    EXPECT_GE(analysis.delayMs, delay * 1000.0 / 48000.0);
    EXPECT_LE(analysis.delayMs, (delay + 2.01) * 1000.0 / 48000.0);
    EXPECT_LT(analysis.spreadMs, 0.1);
    // A 0.5-loud burst peaks near 0.5. Reading the peaks clears them, so the second read gives
    // zero.
    EXPECT_GT(capture.takePeaks()[0], 0.4f);
    EXPECT_EQ(capture.takePeaks()[0], 0.0f);
}

TEST(CaptureSession, LateMessagesGoAtTheBlockStartAndTheStopIsBounded)
{
    CaptureSession capture;
    capture.prepare(48000.0, 2, 1000);
    auto early = noteOnAt(-5, 61);
    // The stop at 100000 lies past the 1000-sample capacity, so the buffer's end stops the
    // recording. Blocks end at 256, 512, 768 and 1024, which is four blocks. The note at -5 is
    // already late when capture starts, and the one at 5000 lies past the stop.
    capture.arm({early, noteOnAt(0, 62), noteOnAt(300, 63), noteOnAt(5000, 64)}, 100000); // stop beyond capacity
    RecordingOutput midi;
    std::vector<float> left(256, 0.25f), right(256, -0.5f);
    const float* inputs[2] = {left.data(), right.data()};
    int blocks = 0;
    while (capture.getState() != CaptureSession::done && blocks < 100)
    {
        capture.process(inputs, 2, 256, &midi);
        ++blocks;
    }
    EXPECT_EQ(blocks, 4); // 1000 samples of room
    EXPECT_EQ(capture.getRecorded(), 1000);
    const auto ons = midi.noteOns();
    ASSERT_EQ(ons.size(), 3u); // the one after the stop is never sent
    // The late note at -5 is sent at the block start, sample 0.
    EXPECT_EQ(midi.sent[0].sample, 0);
    EXPECT_EQ(midi.sent[1].sample, 0);
    EXPECT_EQ(midi.sent[2].sample, 300);
    // The fourth block contributes only its first 232 samples (1000 − 768), and the last of those
    // still carries the right input's -0.5.
    EXPECT_EQ(capture.getBuffers()[1][999], -0.5f);
    // blocks records each process call as (start sample, length).
    EXPECT_EQ(midi.blocks.front(), (std::pair<int64_t, int>{0, 256}));

    capture.reset();
    EXPECT_EQ(capture.getState(), CaptureSession::idle);
    // Input is not recorded while idle, but the meters still see |-0.5| on the right channel.
    capture.process(inputs, 2, 256, &midi); // idle: meters only
    EXPECT_EQ(capture.getRecorded(), 0);
    EXPECT_FLOAT_EQ(capture.takePeaks()[1], 0.5f);
}

// A recording with given onsets after each hit: the input is a step to `level` at hit + delay.
std::vector<std::vector<float>> steps(const std::vector<int64_t>& hits, const std::vector<double>& delaysMs,
                                      const std::vector<float>& levels, float noiseBefore = 0.0f)
{
    // Six seconds at 48 kHz, 288000 samples, on one channel.
    std::vector<float> samples(48000 * 6, 0.0f);
    for (size_t k = 0; k < hits.size(); ++k)
    {
        // The 100 ms before each hit alternate ±noiseBefore. The onset lies delaysMs × 48 samples
        // after the hit, e.g. 10 ms → 480 samples.
        for (int64_t i = hits[k] - 4800; i < hits[k]; ++i)
            samples[static_cast<size_t>(i)] = (i % 2 == 0 ? 1.0f : -1.0f) * noiseBefore;
        const auto onset = hits[k] + static_cast<int64_t>(delaysMs[k] * 48.0);
        for (int64_t i = onset; i < onset + 4800; ++i)
            samples[static_cast<size_t>(i)] = levels[k];
    }
    return {samples};
}

TEST(DelayAnalysis, MedianSpreadAndFailures)
{
    const std::vector<int64_t> four = {24000, 72000, 120000, 168000};
    // With delays of 10, 11, 12 and 30 ms, the expected delay is 12, the upper of the two middle
    // values, not 11.5. The spread is 30 − 10 = 20.
    auto result = analyseDelay(steps(four, {10, 11, 12, 30}, {0.5f, 0.5f, 0.5f, 0.5f}), four, 48000.0);
    ASSERT_TRUE(result.ok);
    EXPECT_DOUBLE_EQ(result.delayMs, 12.0);
    EXPECT_DOUBLE_EQ(result.spreadMs, 20.0);

    // Five notes, two of them drowned in noise: three clear hits still measure.
    const std::vector<int64_t> five = {24000, 72000, 120000, 168000, 216000};
    std::vector<std::vector<float>> noisy = steps(five, {5, 5, 5, 5, 5}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    // A 0.4 floor just before hits 1 and 3 lies close to the 0.5 step, so those two hits do not
    // count as clear.
    for (const int64_t h : {five[1], five[3]})
        for (int64_t i = h - 4800; i < h; ++i)
            noisy[0][static_cast<size_t>(i)] = 0.4f;
    result = analyseDelay(noisy, five, 48000.0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.hits, 3);

    const std::vector<int64_t> two = {24000, 72000};
    // Two clean hits are refused, while the three clear hits above were enough.
    result = analyseDelay(steps(two, {5, 5}, {0.5f, 0.5f}), two, 48000.0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Too few clear hits to measure the delay. Raise the level a little.");

    // An all-zero recording and an empty list of buffers each fail with their own message.
    result = analyseDelay({std::vector<float>(48000 * 6, 0.0f)}, five, 48000.0);
    EXPECT_EQ(result.message, "No signal on the chosen input. Check the cables, the input channels and the level.");
    EXPECT_EQ(analyseDelay({}, five, 48000.0).message, "No recording.");
}
} // namespace
