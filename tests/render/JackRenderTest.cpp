// A recorded render against a real audio device: the JACK dummy backend (started by
// tests/engine/jack_playback_test.sh with two capture ports, which deliver silence), a MIDI layer
// that records what the module would receive, the RenderEngine and a live RenderJob.

#include "JackDevice.h"
#include "MidiWriter.h"
#include "render/RenderEngine.h"
#include "render/RenderJob.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace testsupport;

namespace
{
// Records every message, immediate or timed, and ignores the timestamp. The mutex guards the list,
// because the engine sends while the test reads.
class RecordingModule : public MidiOutSink::Device
{
public:
    void sendNow(const uint8_t* bytes, int length) override { add(bytes, length); }
    void sendAt(const uint8_t* bytes, int length, double) override { add(bytes, length); }
    void clearPending() override {}

    // Returns a copy taken under the lock, so the test can examine it while sends may still
    // arrive.
    std::vector<std::vector<uint8_t>> messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    void add(const uint8_t* bytes, int length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(bytes, bytes + length);
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};

TEST(JackRender, RecordsAPassThroughTheDevice)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::AudioDeviceManager devices;
    // An empty string means the JACK device opened.
    ASSERT_EQ(openJackDevice(devices, 2, 4), juce::String());
    juce::String error;

    RenderEngine engine(devices);
    EXPECT_EQ(RenderEngine::availableInputChannels(devices, {}).size(), 2);
    // With the same empty second argument, 2003 and 7 are refused with the channel message, while
    // 2000 is accepted below.
    EXPECT_FALSE(engine.start(std::make_unique<RecordingModule>(), {}, 2003, error));
    EXPECT_EQ(error, "Choose the input channels (Settings > Tools).");
    EXPECT_FALSE(engine.start(std::make_unique<RecordingModule>(), {}, 7, error));
    EXPECT_EQ(error, "Choose the input channels (Settings > Tools).");

    auto module = std::make_unique<RecordingModule>();
    auto* received = module.get();
    ASSERT_TRUE(engine.start(std::move(module), {}, 2000, error)) << error;
    EXPECT_EQ(engine.capture.getChannels(), 2);
    EXPECT_EQ(engine.capture.getSampleRate(), 48000.0);

    // A one-second drum part, recorded live with a measured delay of 12.5 ms.
    const auto folder = juce::File::createTempFile("tolva-live-render");
    folder.createDirectory();
    MidiWriter writer;
    // Channel 9 appears as status 0x99 in the counts below.
    writer.addTrack().noteOn(0, 9, 36, 100).noteOff(240, 9, 36).noteOn(480, 9, 38, 100).noteOff(960, 9, 38);
    const auto bytes = writer.bytes();
    const auto midi = folder.getChildFile("drums.mid");
    midi.replaceWithData(bytes.data(), bytes.size());

    RenderOptions options;
    options.internal = false;
    options.delayMs = 12.5;
    options.outputFolder = folder;
    options.keepWav = true;
    options.files = {midi};
    RenderJob job(&engine, options);
    RenderStatus status;
    // Polls every 50 ms, for at most 600 × 50 ms = 30 s.
    for (int i = 0; i < 600 && !(status = job.status()).finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(status.finished);
    EXPECT_EQ(status.error, juce::String());
    // The dummy capture ports deliver silence, so the render must warn that the drum stem is
    // silent.
    EXPECT_TRUE(status.log.contains("Warning: 1 drums is silent. Check the cables, the input and the level."))
        << status.log.joinIntoString("\n");
    EXPECT_TRUE(folder.getChildFile("drums.tolva").existsAsFile());
    // The measured delay is stored with two decimals and CRLF line ends.
    EXPECT_EQ(folder.getChildFile("drums_wav").getChildFile("delay.json").loadFileAsString(),
              "{\r\n  \"audioDelayMs\": 12.50\r\n}\r\n");

    // The module got the resets, the notes and the end of every channel.
    const auto messages = received->messages();
    auto count = [&](std::vector<uint8_t> m) { return std::count(messages.begin(), messages.end(), m); };
    EXPECT_EQ(count({0x99, 36, 100}), 1);
    EXPECT_EQ(count({0x99, 38, 100}), 1);
    // 0xB5 is a controller message on channel 6. Controller 121 resets all controllers and 123
    // turns all notes off.
    EXPECT_GE(count({0xB5, 121, 0}), 1);
    EXPECT_GE(count({0xB5, 123, 0}), 2);

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    folder.deleteRecursively();
}
} // namespace
