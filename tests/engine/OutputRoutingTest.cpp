/*
 * Drives OutputRouting with a FluidSynthEngine whose stems are constant, so every output sample is
 * a known sum. The tests then check the routes, the conditions under which the callback must stay
 * silent, and the behaviour at end of song and on device restart. The route values follow the
 * patterns in the case names: 200 and 202 are stereo pairs starting at outputs 0 and 2, and 101,
 * 102 and 103 are single outputs. Each case needs prepareToPlay, engine.start and transportRunning
 * set before getNextAudioBlock produces any sound.
 */
#include "engine/OutputRouting.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
// Constant stems make every output predictable: drums 0.1 / 0.2, bass 0.01 / 0.02, a click of 0.5.
// Without a SoundFont the synth adds nothing audible.
std::shared_ptr<const StemSet> markerStems()
{
    auto stems = std::make_shared<StemSet>();
    auto add = [&](int family, float left, float right)
    {
        StemTrack track;
        track.family = family;
        track.left.assign(480000, left);
        track.right.assign(480000, right);
        stems->tracks.push_back(std::move(track));
    };
    add(Family::drums, 0.1f, 0.2f);
    add(Family::bass, 0.01f, 0.02f);
    add(Family::click, 0.5f, 0.5f);
    stems->length = 480000;
    return stems;
}

struct RouteCase
{
    const char* name;
    int outputs;
    int main;
    int click;
    int bass;
    std::vector<float> expected; // per output
};

TEST(OutputRouting, RoutesMusicStemsAndClick)
{
    // Worked sums: the full stereo mix is 0.1 + 0.01 + 0.5 = 0.61 on the left and 0.2 + 0.02 + 0.5
    // = 0.72 on the right. Folded to mono that gives (0.61 + 0.72) / 2 = 0.665, and mono bass
    // alone gives (0.01 + 0.02) / 2 = 0.015.
    const RouteCase cases[] = {
        {"two outputs, defaults: the click joins the main pair", 2, 200, 0, 0, {0.61f, 0.72f}},
        {"four outputs: Auto finds the second pair", 4, 200, 0, 0, {0.11f, 0.22f, 0.5f, 0.5f}},
        {"main and stem routes the device lacks fall back", 2, 202, 0, 204, {0.61f, 0.72f}},
        {"split click, bass on its own mono output", 4, 200, 2, 102, {0.5f, 0.15f, 0.015f, 0.0f}},
        {"mono device", 1, 101, 0, 0, {0.665f}},
        {"click in the main mix, bass apart", 4, 200, 1, 102, {0.6f, 0.7f, 0.015f, 0.0f}},
        {"main on the second pair, Auto takes the first", 6, 202, 0, 0, {0.5f, 0.5f, 0.11f, 0.22f, 0.0f, 0.0f}},
        {"click on one mono output", 4, 200, 103, 0, {0.11f, 0.22f, 0.0f, 0.5f}},
        {"click on an output that is not there", 4, 200, 105, 0, {0.61f, 0.72f, 0.0f, 0.0f}},
        {"click on a stereo pair, bass on another", 6, 200, 202, 204, {0.1f, 0.2f, 0.5f, 0.5f, 0.01f, 0.02f}},
        {"mono main on a four-output device", 4, 101, 0, 0, {0.0f, 0.165f, 0.5f, 0.5f}},
        {"split with a mono main is the main mix", 4, 100, 2, 0, {0.665f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FluidSynthEngine engine;
        engine.setStems(markerStems());
        OutputRouting routing(engine);
        routing.setMainRoute(c.main);
        routing.setClickRoute(c.click);
        routing.setStemRoute(Family::bass, c.bass);
        routing.setCurrentSong(SongBuilder().noteOn(0, 0, 60, 100).build());
        routing.prepareToPlay(256, 48000.0);
        engine.start();
        routing.transportRunning = true;

        juce::AudioBuffer<float> buffer(c.outputs, 300);
        buffer.clear();
        // The block starts at sample 22 and runs for 256 samples, so samples 22 and 277 are its
        // first and last. Sample 21 must stay zero, which shows that the routing writes only
        // inside the block.
        routing.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 22, 256));
        for (int ch = 0; ch < c.outputs; ++ch)
        {
            EXPECT_NEAR(buffer.getSample(ch, 22), c.expected[static_cast<size_t>(ch)], 1e-5) << "output " << ch;
            EXPECT_NEAR(buffer.getSample(ch, 277), c.expected[static_cast<size_t>(ch)], 1e-5) << "output " << ch;
            EXPECT_EQ(buffer.getSample(ch, 21), 0.0f); // before the block's start
        }
    }
}

TEST(OutputRouting, SilentUnlessPreparedPlayingAndLoaded)
{
    FluidSynthEngine engine;
    engine.setStems(markerStems());
    OutputRouting routing(engine);
    juce::AudioBuffer<float> buffer(2, 256);
    auto peak = [&]
    {
        buffer.applyGain(0.0f);
        // Sample 0 is set to 9.0 so that a silent callback has to clear the buffer rather than
        // just leave it untouched.
        buffer.setSample(0, 0, 9.0f); // stale data the callback must clear
        routing.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, 256));
        return buffer.getMagnitude(0, 256);
    };
    routing.transportRunning = true;
    EXPECT_EQ(peak(), 0.0f); // not prepared, no song
    routing.prepareToPlay(256, 48000.0);
    EXPECT_EQ(peak(), 0.0f); // no song
    routing.setCurrentSong(SongBuilder().noteOn(0, 0, 60, 100).build());
    routing.prepareToPlay(256, 48000.0); // loads the song
    engine.start();
    routing.transportRunning = false;
    EXPECT_EQ(peak(), 0.0f); // transport not running
    EXPECT_EQ(engine.positionSamples(), 0);
    routing.transportRunning = true;
    // Drums plus bass reach at most 0.22, so a peak above 0.5 means the 0.5 click is in the mix.
    EXPECT_GT(peak(), 0.5f);
    routing.releaseResources();
    EXPECT_EQ(peak(), 0.0f);
}

TEST(OutputRouting, EndOfSongAndDeviceRestart)
{
    FluidSynthEngine engine;
    OutputRouting routing(engine);
    // Length: the last event plus two seconds.
    routing.setCurrentSong(SongBuilder().noteOn(100, 0, 60, 100).build());
    routing.prepareToPlay(512, 48000.0);
    engine.start();
    routing.transportRunning = true;
    juce::AudioBuffer<float> buffer(2, 4096);
    int blocks = 0;
    while (routing.transportRunning && blocks < 100)
    {
        routing.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, 4096));
        ++blocks;
    }
    EXPECT_FALSE(routing.transportRunning);
    EXPECT_EQ(blocks, (96100 + 4095) / 4096); // cleared after the block in which the engine stopped
    EXPECT_EQ(engine.positionSamples(), 96100);

    // A restart at another rate during playback leaves the song stopped at 0, timed for the new rate.
    engine.start();
    routing.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, 4096));
    routing.prepareToPlay(1024, 44100.0);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.positionSamples(), 0);
    // The event at sample 100 is rescaled to 100 * 44100 / 48000 ≈ 91.9, which rounds to 92. Two
    // seconds at the new rate add 88200.
    EXPECT_EQ(engine.lengthSamples(), std::llround(100 * 44100.0 / 48000.0) + 88200);
    EXPECT_EQ(routing.getDeviceSampleRate(), 44100.0);
}
} // namespace
