// Plays a package through a real audio device: a JACK server with the dummy backend (started by
// jack_playback_test.sh), opened by the framework's AudioDeviceManager, with the engine and the
// output routing behind a small AudioSource. Checks that the callback ran at real-time pace and
// that each output carries what its route says.

#include "AudioFiles.h"
#include "JackDevice.h"
#include "MidiWriter.h"
#include "Packages.h"
#include "engine/OutputRouting.h"
#include "package/TolvaPackage.h"
#include "song/MidiFileReader.h"

#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <thread>

using namespace testsupport;

namespace
{
class PlayerSource : public juce::AudioSource
{
public:
    explicit PlayerSource(OutputRouting& r)
        : routing(r)
    {
    }
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override
    {
        routing.prepareToPlay(samplesPerBlockExpected, sampleRate);
    }
    void releaseResources() override { routing.releaseResources(); }
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        routing.getNextAudioBlock(info);
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (callbacks.load() == 0)
            firstCallbackMs = now;
        lastCallbackMs = now;
        frames += info.numSamples;
        ++callbacks;
        for (int ch = 0; ch < std::min(info.buffer->getNumChannels(), 4); ++ch)
        {
            const float* data = info.buffer->getReadPointer(ch, info.startSample);
            for (int i = 0; i < info.numSamples; ++i)
            {
                peaks[static_cast<size_t>(ch)] = std::max(peaks[static_cast<size_t>(ch)].load(), std::abs(data[i]));
                if (ch == 0 && std::abs(data[i] - 0.1f) > 1e-4f && data[i] != 0.0f)
                    ++unexpectedOnMain;
            }
        }
    }

    OutputRouting& routing;
    std::atomic<int> callbacks{0};
    std::atomic<int64_t> frames{0};
    std::atomic<double> firstCallbackMs{0.0}, lastCallbackMs{0.0};
    std::array<std::atomic<float>, 4> peaks{};
    std::atomic<int> unexpectedOnMain{0};
};

TEST(JackPlayback, PlaysAPackageThroughTheDeviceInRealTime)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // A package: constant drums stem 0.1 / 0.1, bass 0.01 / 0.03, a MIDI file with a 4/4 beat.
    MidiWriter writer;
    writer.addTrack().tempo(0, 120).timeSignature(0, 4, 2).noteOn(0, 0, 60, 1).noteOff(480 * 16, 0, 60);
    const auto midi = writer.bytes();
    const auto stem = [](float left, float right)
    { return encodeAudio(makeChannels(2, 48000 * 8, [=](int c, int64_t) { return c == 0 ? left : right; }), 48000.0); };
    const TempPackage package({{"song.mid", juce::MemoryBlock(midi.data(), midi.size())},
                               {"1-drums.wav", stem(0.1f, 0.1f)},
                               {"2-bass.wav", stem(0.01f, 0.03f)}});

    FluidSynthEngine engine;
    OutputRouting routing(engine);
    routing.setMainRoute(200);               // music on outputs 0 and 1
    routing.setClickRoute(102);              // click on output 2
    routing.setStemRoute(Family::bass, 103); // bass, mono, on output 3

    auto contents = TolvaPackage::open(package.file(), 48000.0, nullptr);
    ASSERT_EQ(contents.error, juce::String());
    auto song =
        std::make_shared<Song>(MidiFileReader().read(contents.midiFile.getFullPathName().toStdString(), 48000.0));
    engine.setStems(contents.stems);
    routing.setCurrentSong(song);

    juce::AudioDeviceManager devices;
    ASSERT_EQ(openJackDevice(devices, 0, 4), juce::String());
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "JACK");
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    ASSERT_GE(device->getActiveOutputChannels().countNumberOfSetBits(), 4);

    PlayerSource source(routing);
    juce::AudioSourcePlayer player;
    player.setSource(&source);
    devices.addAudioCallback(&player);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // prepared and running
    engine.start();
    routing.transportRunning = true;
    const double started = juce::Time::getMillisecondCounterHiRes();
    const int64_t framesAtStart = source.frames.load();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    const int64_t played = source.frames.load() - framesAtStart;
    const int64_t position = engine.positionSamples();
    devices.removeAudioCallback(&player);
    player.setSource(nullptr);
    devices.closeAudioDevice();

    // Real-time pace: the frames the device asked for match the wall clock within 10 %.
    const double expectedFrames = elapsedMs / 1000.0 * 48000.0;
    EXPECT_NEAR(static_cast<double>(played), expectedFrames, expectedFrames * 0.1);
    EXPECT_NEAR(static_cast<double>(position), expectedFrames, expectedFrames * 0.1);
    EXPECT_TRUE(routing.transportRunning.load());

    // The routes: drums on the main pair, the click on output 2, the bass in mono on output 3.
    EXPECT_NEAR(source.peaks[0].load(), 0.1f, 1e-4);
    EXPECT_NEAR(source.peaks[1].load(), 0.1f, 1e-4);
    EXPECT_GT(source.peaks[2].load(), 0.3f);
    EXPECT_NEAR(source.peaks[3].load(), 0.02f, 1e-4);
    EXPECT_EQ(source.unexpectedOnMain.load(), 0);
}
} // namespace
