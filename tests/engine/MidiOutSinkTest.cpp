#include "engine/MidiOutSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// A device layer that records what the sink thread delivers; it can hold the thread in its first
// delivery to let the queue fill up.
class RecordingDevice : public MidiOutSink::Device
{
public:
    struct Delivery
    {
        std::vector<uint8_t> bytes;
        double timeMs; // -1: sent at once
        std::thread::id thread;
    };

    void sendNow(const uint8_t* bytes, int length) override { record(bytes, length, -1.0); }
    void sendAt(const uint8_t* bytes, int length, double timeMs) override { record(bytes, length, timeMs); }
    void clearPending() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++clears;
    }

    void holdFirstDelivery()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    bool waitFor(size_t count, bool held = false)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return held ? isHeld : deliveries.size() >= count; });
    }
    std::vector<Delivery> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }
    int clearCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return clears;
    }

private:
    void record(const uint8_t* bytes, int length, double timeMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        deliveries.push_back({{bytes, bytes + length}, timeMs, std::this_thread::get_id()});
        if (holding)
        {
            isHeld = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !holding; });
            isHeld = false;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
    bool holding = false;
    bool isHeld = false;
    int clears = 0;
};

// A sink whose clock the test sets.
class ClockedSink : public MidiOutSink
{
public:
    double clock = 1000.0;

protected:
    double nowMs() const override { return clock; }
};

struct Fixture
{
    Fixture()
    {
        auto owned = std::make_unique<RecordingDevice>();
        device = owned.get();
        EXPECT_TRUE(sink.open(std::move(owned)));
    }
    ClockedSink sink;
    RecordingDevice* device;
};

const uint8_t noteOn[] = {0x90, 60, 100};
const uint8_t noteOff[] = {0x80, 60, 0};

TEST(MidiOutSink, StampsMessagesTwentyMillisecondsAfterTheirSample)
{
    Fixture f;
    // Before any block the stamp is the moment of the push plus 20 ms.
    f.sink.push(noteOn, 3, 48000);
    f.sink.beginBlock(0, 256, 48000.0); // song sample 0 sounds at 1000 ms
    f.sink.push(noteOn, 3, 48000);
    f.sink.push(noteOff, 3, 48000); // same sample: stays behind, one microsecond later
    f.sink.pushNow(noteOff, 3);
    ASSERT_TRUE(f.device->waitFor(4));
    const auto d = f.device->taken();
    EXPECT_DOUBLE_EQ(d[0].timeMs, 1020.0);
    EXPECT_DOUBLE_EQ(d[1].timeMs, 2020.0);
    EXPECT_EQ(d[1].bytes, std::vector<uint8_t>(noteOn, noteOn + 3));
    EXPECT_DOUBLE_EQ(d[2].timeMs, 2020.001);
    EXPECT_EQ(d[2].bytes, std::vector<uint8_t>(noteOff, noteOff + 3));
    EXPECT_EQ(d[3].timeMs, -1.0);
    EXPECT_NE(d[0].thread, std::this_thread::get_id()); // delivered by the sink's thread
}

TEST(MidiOutSink, AnchorFollowsTheEarliestEstimateAndReanchorsAfterGaps)
{
    Fixture f;
    const double blockMs = 256 * 1000.0 / 48000.0;
    struct Step
    {
        const char* name;
        int64_t blockStart;
        double now;
        double expectedAnchor;
    };
    const Step steps[] = {
        {"first block", 0, 1000.0, 1000.0},
        {"late callback moves it at most 1 us", 256, 1000.0 + blockMs + 2.0, 1000.001},
        {"still late", 512, 1000.0 + 2 * blockMs + 3.0, 1000.002},
        {"an early callback moves it back at once", 768, 1000.0 + 3 * blockMs - 0.5, 999.5},
        {"a seek re-anchors", 48000, 1100.0, 100.0},
        {"a stall over 100 ms re-anchors", 48256, 1100.0 + blockMs + 150.0, 250.0},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        f.sink.clock = step.now;
        f.sink.beginBlock(step.blockStart, 256, 48000.0);
        EXPECT_TRUE(f.sink.hasAnchor());
        EXPECT_NEAR(f.sink.anchor(), step.expectedAnchor, 1e-9);
    }
    f.sink.beginBlock(0, 256, 0.0); // no rate: ignored
    EXPECT_NEAR(f.sink.anchor(), 250.0, 1e-9);
}

TEST(MidiOutSink, IgnoresBadLengthsAndClosedSinks)
{
    Fixture f;
    const uint8_t nine[9] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    f.sink.push(nine, 0, 0);
    f.sink.push(nine, 9, 0);
    f.sink.pushNow(nine, 9);
    f.sink.pushNow(nine, 8); // eight bytes fit
    // A last message behind them: once it is through, everything queued before it is too.
    f.sink.pushNow(noteOn, 3);
    ASSERT_TRUE(f.device->waitFor(2));
    ASSERT_EQ(f.device->taken().size(), 2u);
    EXPECT_EQ(f.device->taken()[0].bytes.size(), 8u);
    EXPECT_EQ(f.device->taken()[1].bytes, (std::vector<uint8_t>(noteOn, noteOn + 3)));

    MidiOutSink closed;
    EXPECT_FALSE(closed.isOpened());
    closed.push(noteOn, 3, 0); // dropped without a device
    closed.allNotesOff(-1);
}

TEST(MidiOutSink, AllNotesOffSilencesAtOnceAndDropsScheduledMessages)
{
    Fixture f;
    f.sink.allNotesOff(-1);
    // Delivered by the calling thread before allNotesOff returns.
    const auto d = f.device->taken();
    ASSERT_EQ(d.size(), 48u);
    for (size_t channel = 0; channel < 16; ++channel)
    {
        const auto status = uint8_t(0xB0 | channel);
        EXPECT_EQ(d[channel * 3 + 0].bytes, (std::vector<uint8_t>{status, 64, 0}));
        EXPECT_EQ(d[channel * 3 + 1].bytes, (std::vector<uint8_t>{status, 123, 0}));
        EXPECT_EQ(d[channel * 3 + 2].bytes, (std::vector<uint8_t>{status, 120, 0}));
        EXPECT_EQ(d[channel * 3].timeMs, -1.0);
        EXPECT_EQ(d[channel * 3].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(f.device->clearCount(), 1);

    f.sink.allNotesOff(5);
    const auto one = f.device->taken();
    ASSERT_EQ(one.size(), 51u);
    EXPECT_EQ(one[48].bytes, (std::vector<uint8_t>{0xB5, 64, 0}));
}

TEST(MidiOutSink, AFullQueueDropsMessagesWithoutBlocking)
{
    Fixture f;
    f.device->holdFirstDelivery();
    f.sink.pushNow(noteOn, 3);
    ASSERT_TRUE(f.device->waitFor(0, true)); // the sink thread is stuck in the device

    // The held entry still occupies its slot; the rest of the queue fills, the excess is lost.
    const int attempts = MidiOutSink::queueSize + 500;
    for (int i = 0; i < attempts; ++i)
    {
        const uint8_t cc[] = {0xB0, 1, uint8_t(i & 0x7F)};
        f.sink.pushNow(cc, 3);
    }
    f.device->release();
    ASSERT_TRUE(f.device->waitFor(MidiOutSink::queueSize));
    // A last message behind them: once it is through, everything queued before it is too.
    const uint8_t last[] = {0xB0, 2, 0};
    f.sink.pushNow(last, 3);
    ASSERT_TRUE(f.device->waitFor(MidiOutSink::queueSize + 1));
    auto d = f.device->taken();
    ASSERT_EQ(d.size(), static_cast<size_t>(MidiOutSink::queueSize) + 1);
    EXPECT_EQ(d.back().bytes, (std::vector<uint8_t>{0xB0, 2, 0}));
    d.pop_back();
    // What got through kept its order.
    for (size_t i = 1; i < d.size(); ++i)
        EXPECT_EQ(d[i].bytes[2], uint8_t((i - 1) & 0x7F));
}

TEST(MidiOutSink, CloseSilencesEveryChannelAndStopsAccepting)
{
    Fixture f;
    f.sink.close();
    EXPECT_FALSE(f.sink.isOpened());
    f.sink.pushNow(noteOn, 3);
    f.sink.allNotesOff(-1);
    // The device is gone with the connection; reopen to see nothing else arrived before.
    auto fresh = std::make_unique<RecordingDevice>();
    auto* device = fresh.get();
    EXPECT_TRUE(f.sink.open(std::move(fresh)));
    EXPECT_TRUE(device->taken().empty());
}

TEST(MidiOutSink, UnknownDeviceDoesNotOpen)
{
    MidiOutSink sink;
    EXPECT_FALSE(sink.open(juce::String("no such device 4711")));
    EXPECT_FALSE(sink.isOpened());
    EXPECT_FALSE(sink.open(std::unique_ptr<MidiOutSink::Device>()));
}
} // namespace
