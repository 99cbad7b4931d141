#pragma once

// Songs built in code and a MIDI destination that records what the engine sends.

#include "engine/ExternalMidiOutput.h"
#include "engine/FluidSynthEngine.h"
#include "song/Song.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace enginetest
{

inline const std::string soundFont = TOLVA_TEST_SOUNDFONT;

// A song at 120 BPM, 480 ticks per quarter note, timed at 48000 Hz: one tick is 50 samples.
class SongBuilder
{
public:
    explicit SongBuilder(double rate = 48000.0)
    {
        song.sampleRate = rate;
        song.tempoPoints.push_back(TempoPoint{0, 0.0, 120.0});
    }

    // Events must come in time order.
    SongBuilder& at(int64_t sample, std::vector<uint8_t> bytes)
    {
        RawMidiEvent event;
        event.sample = sample;
        event.seconds = static_cast<double>(sample) / song.sampleRate;
        event.tick = static_cast<int64_t>(event.seconds * 960.0);
        event.bytes = std::move(bytes);
        song.events.push_back(std::move(event));
        return *this;
    }
    SongBuilder& noteOn(int64_t sample, int channel, int key, int velocity)
    {
        return at(sample, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
    }
    SongBuilder& noteOff(int64_t sample, int channel, int key)
    {
        return at(sample, {uint8_t(0x80 | channel), uint8_t(key), 0});
    }
    SongBuilder& cc(int64_t sample, int channel, int controller, int value)
    {
        return at(sample, {uint8_t(0xB0 | channel), uint8_t(controller), uint8_t(value)});
    }
    SongBuilder& program(int64_t sample, int channel, int program)
    {
        return at(sample, {uint8_t(0xC0 | channel), uint8_t(program)});
    }

    std::shared_ptr<const Song> build() const { return std::make_shared<const Song>(song); }

    Song song;
};

// What reached the external destination, in order.
struct Sent
{
    enum Kind
    {
        timed,
        now,
        allOff
    };
    Kind kind;
    std::vector<uint8_t> bytes;
    int64_t sample = -1; // timed messages: the song sample; allOff: the channel
};

class RecordingOutput : public ExternalMidiOutput
{
public:
    void beginBlock(int64_t blockStart, int numSamples, double) override
    {
        blocks.emplace_back(blockStart, numSamples);
    }
    void push(const uint8_t* bytes, int length, int64_t samplePosition) override
    {
        sent.push_back({Sent::timed, {bytes, bytes + length}, samplePosition});
    }
    void pushNow(const uint8_t* bytes, int length) override { sent.push_back({Sent::now, {bytes, bytes + length}}); }
    void allNotesOff(int channel) override { sent.push_back({Sent::allOff, {}, channel}); }

    // The channel messages of one status type (0x90, 0xB0, ...), in order.
    std::vector<std::vector<uint8_t>> messagesOfType(int type) const
    {
        std::vector<std::vector<uint8_t>> result;
        for (const auto& s : sent)
        {
            if (s.kind != Sent::allOff && !s.bytes.empty() && (s.bytes[0] & 0xF0) == type)
                result.push_back(s.bytes);
        }
        return result;
    }
    // Note-ons with a velocity above 0.
    std::vector<std::vector<uint8_t>> noteOns() const
    {
        std::vector<std::vector<uint8_t>> result;
        for (const auto& m : messagesOfType(0x90))
        {
            if (m.size() == 3 && m[2] > 0)
                result.push_back(m);
        }
        return result;
    }

    std::vector<Sent> sent;
    std::vector<std::pair<int64_t, int>> blocks;
};

struct Stereo
{
    std::vector<float> left, right;
};

// Renders `frames` frames in blocks of `blockSize`, with an optional click buffer.
inline Stereo renderFrames(FluidSynthEngine& engine, int64_t frames, int blockSize, std::vector<float>* click = nullptr)
{
    Stereo result;
    result.left.resize(static_cast<size_t>(frames));
    result.right.resize(static_cast<size_t>(frames));
    if (click != nullptr)
        click->assign(static_cast<size_t>(frames), 0.0f);
    for (int64_t done = 0; done < frames; done += blockSize)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, frames - done));
        float* out[2] = {result.left.data() + done, result.right.data() + done};
        engine.render(out, 2, n, click != nullptr ? click->data() + done : nullptr);
    }
    return result;
}

// Index of the first sample whose magnitude exceeds `threshold`, or -1. The synth's reverb keeps a
// constant offset of about 1e-8 in silence, far below the default threshold.
inline int64_t firstSound(const std::vector<float>& samples, float threshold = 1e-6f, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i)
    {
        if (std::abs(samples[i]) > threshold)
            return static_cast<int64_t>(i);
    }
    return -1;
}

inline std::unique_ptr<FluidSynthEngine> engineWithSoundFont()
{
    auto engine = std::make_unique<FluidSynthEngine>();
    std::string error;
    EXPECT_TRUE(engine->loadSoundFont(soundFont, error)) << error;
    return engine;
}

} // namespace enginetest
