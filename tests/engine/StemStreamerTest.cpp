#include "engine/StemStreamer.h"
#include "AudioFiles.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace testsupport;
using namespace enginetest;

namespace
{
constexpr int B = StemStreamer::blockFrames;

// A ramp that names its frame, so every read can be checked exactly (24-bit WAV keeps it).
float rampValue(int channel, int64_t frame)
{
    return static_cast<float>((frame % 100000) - 50000) / 65536.0f + (channel == 0 ? 0.0f : 0.25f);
}

std::shared_ptr<StemStreamer> streamerFor(const Channels& channels, double fileRate, double playerRate)
{
    auto reader = readerFor(encodeAudio(channels, fileRate, "wav", 32));
    return std::make_shared<StemStreamer>(nullptr, std::move(reader), playerRate);
}

bool waitForRead(StemStreamer& streamer, int64_t position, int count, std::vector<float>& l, std::vector<float>& r)
{
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (streamer.read(position, count, l.data(), r.data()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(StemStreamer, HeadPlaysAtOnceAndLaterBlocksFollowTheHint)
{
    const int64_t frames = 60LL * B + 123; // past the head and around the ring
    const auto channels = makeChannels(2, frames, rampValue);
    auto streamer = streamerFor(channels, 48000.0, 48000.0);
    EXPECT_EQ(streamer->getLength(), frames);

    std::vector<float> progress;
    streamer->preloadHead(nullptr, [&](float p) { progress.push_back(p); });
    ASSERT_EQ(progress.size(), 16u);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);

    std::vector<float> l(1000), r(1000);
    // Crossing from block 3 into block 4 inside the head, without the thread.
    ASSERT_TRUE(streamer->read(4 * B - 500, 1000, l.data(), r.data()));
    for (size_t i = 0; i < 1000; ++i)
    {
        EXPECT_EQ(l[i], channels[0][static_cast<size_t>(4 * B - 500) + i]);
        EXPECT_EQ(r[i], channels[1][static_cast<size_t>(4 * B - 500) + i]);
    }

    // Beyond the head: nothing yet, reported as a shortage, silent.
    const int64_t far = 55LL * B + 77;
    EXPECT_FALSE(streamer->read(far, 1000, l.data(), r.data()));
    EXPECT_EQ(l[0], 0.0f);

    streamer->setReadHint(far);
    streamer->startStreaming();
    ASSERT_TRUE(waitForRead(*streamer, far, 1000, l, r));
    for (size_t i = 0; i < 1000; ++i)
        EXPECT_EQ(l[i], channels[0][static_cast<size_t>(far) + i]);

    // The end: frames after the stem are silent without a shortage; so are frames before it.
    ASSERT_TRUE(waitForRead(*streamer, frames - 10, 1000, l, r));
    EXPECT_EQ(l[9], channels[0].back());
    EXPECT_EQ(l[10], 0.0f);
    EXPECT_TRUE(streamer->read(-400, 1000, l.data(), r.data()));
    EXPECT_EQ(l[399], 0.0f);
    EXPECT_EQ(l[400], channels[0][0]);
    EXPECT_TRUE(streamer->read(frames + 5, 100, l.data(), r.data()));
}

TEST(StemStreamer, ResamplesWithFourPointInterpolation)
{
    const double fileRate = 44100.0;
    const int64_t frames = 3 * 44100; // three seconds, inside the head
    const double hz = 441.0;
    const auto channels = makeChannels(
        1, frames,
        [&](int, int64_t i)
        { return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / fileRate)); });
    auto streamer = streamerFor(channels, fileRate, 48000.0);
    EXPECT_EQ(streamer->getLength(), std::llround(frames * 48000.0 / 44100.0));
    streamer->preloadHead(nullptr, {});

    std::vector<float> l(48000), r(48000);
    ASSERT_TRUE(streamer->read(1000, 48000, l.data(), r.data()));
    double worst = 0.0;
    for (size_t i = 0; i < 48000; ++i)
    {
        const double expected = 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(1000 + i) / 48000.0);
        worst = std::max(worst, std::abs(expected - l[i]));
        ASSERT_EQ(l[i], r[i]); // a mono file plays the same on both sides
    }
    EXPECT_LT(worst, 2e-4);
}

TEST(StemStreamer, EngineMixesStreamedStemsAndReportsShortages)
{
    const int64_t frames = 40LL * B;
    const auto channels = makeChannels(2, frames, rampValue);
    auto stems = std::make_shared<StemSet>();
    StemTrack track;
    track.family = Family::keys;
    track.offset = -24000; // the stem starts half a second before the song
    track.streamer = streamerFor(channels, 48000.0, 48000.0);
    track.streamer->preloadHead(nullptr, {});
    stems->tracks.push_back(track);
    stems->length = frames - 24000;

    FluidSynthEngine engine;
    engine.setStems(stems);
    engine.loadSong(SongBuilder().noteOn(0, 0, 60, 100).build());
    engine.start();
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    engine.render(out, 2, 512, nullptr);
    EXPECT_EQ(engine.familyBusLeft(Family::keys)[0], channels[0][24000]);
    EXPECT_EQ(engine.familyBusRight(Family::keys)[100], channels[1][24100]);
    EXPECT_EQ(engine.takeStemUnderruns(), 0);

    // A seek past the head, before the streamer thread runs: silence and a shortage while playing.
    engine.seekSamples(30LL * B);
    engine.render(out, 2, 512, nullptr);
    EXPECT_EQ(engine.familyBusLeft(Family::keys)[0], 0.0f);
    EXPECT_EQ(engine.takeStemUnderruns(), 1 << Family::keys);
    EXPECT_EQ(engine.takeStemUnderruns(), 0);

    track.streamer->startStreaming();
    std::vector<float> l(512), r(512);
    ASSERT_TRUE(waitForRead(*track.streamer, 30LL * B + 512 + 24000, 512, l, r));
    engine.render(out, 2, 512, nullptr);
    EXPECT_EQ(engine.familyBusLeft(Family::keys)[0], channels[0][static_cast<size_t>(30LL * B + 512 + 24000)]);
    EXPECT_EQ(engine.takeStemUnderruns(), 0);
}
} // namespace
