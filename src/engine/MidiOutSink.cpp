/*
 * Turns the engine's MIDI messages into sends on an output device without blocking the audio
 * thread. The audio thread calls beginBlock to set the anchor that maps sample positions to
 * wall-clock milliseconds. push and pushNow write fixed-size entries into a ring that the FIFO
 * indexes, then post the semaphore. The sender thread wakes on that post, or at least every 100
 * ms, and drains every ready entry. It passes each entry to the Device either at once or at a
 * strictly increasing time stamp. open resets the queue and anchor before starting the thread, and
 * close silences all 16 channels before stopping it and dropping the device.
 */
#include "engine/MidiOutSink.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace
{
// The framework's MIDI output, with its own thread sending scheduled messages on time.
class FrameworkOutput final : public MidiOutSink::Device
{
public:
    // The output's background thread is what delivers the messages that sendBlockOfMessages
    // schedules, so it runs for the adapter's whole life. `out` must not be null; open checks
    // this.
    explicit FrameworkOutput(std::unique_ptr<juce::MidiOutput> out)
        : output(std::move(out))
    {
        output->startBackgroundThread();
    }

    ~FrameworkOutput() override
    {
        // The thread stops before the pending messages are cleared, so nothing scheduled can go
        // out once the adapter is gone.
        output->stopBackgroundThread();
        output->clearAllPendingMessages();
    }

    void sendNow(const uint8_t* bytes, int length) override
    {
        output->sendMessageNow(juce::MidiMessage(bytes, length));
    }

    void sendAt(const uint8_t* bytes, int length, double timeMs) override
    {
        juce::MidiBuffer buffer;
        buffer.addEvent(bytes, length, 0);
        // With the event at sample 0 and a rate of 1000 per second, one sample is one millisecond,
        // so the message is due exactly at `timeMs`.
        output->sendBlockOfMessages(buffer, timeMs, 1000.0);
    }

    void clearPending() override { output->clearAllPendingMessages(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

// The smallest step used to keep stamps apart and to limit how far the anchor may move later per
// block.
constexpr double oneMicrosecondMs = 0.001;
} // namespace

MidiOutSink::MidiOutSink()
    : queue(static_cast<size_t>(queueSize + 1))
{
    // The semaphore is shared between threads, not processes, and starts at zero, so the sender
    // sleeps until the first post.
    sem_init(&wakeUp, 0, 0);
}

MidiOutSink::~MidiOutSink()
{
    close();
    sem_destroy(&wakeUp);
}

double MidiOutSink::nowMs() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

bool MidiOutSink::open(const juce::String& deviceIdentifier)
{
    // The sink is closed first, so a failed open leaves it closed rather than on the previous
    // device.
    close();
    auto output = juce::MidiOutput::openDevice(deviceIdentifier);
    if (output == nullptr)
        return false;
    return startWith(std::make_unique<FrameworkOutput>(std::move(output)));
}

bool MidiOutSink::open(std::unique_ptr<Device> newDevice)
{
    close();
    if (newDevice == nullptr)
        return false;
    return startWith(std::move(newDevice));
}

bool MidiOutSink::startWith(std::unique_ptr<Device> newDevice)
{
    // The sender is stopped at this point, so the FIFO and anchor can be reset before the thread
    // starts reading.
    device = std::move(newDevice);
    fifo.reset();
    anchorValid = false;
    lastTimedMs = 0.0;
    isOpen = true;
    sender.startThread(juce::Thread::Priority::high);
    return true;
}

void MidiOutSink::sendSilence(int channel)
{
    // Per MIDI channel: sustain pedal off (CC64), all notes off (CC123) and all sound off (CC120),
    // sent past the queue.
    const auto status = static_cast<uint8_t>(0xB0 | (channel & 0x0F));
    const uint8_t messages[3][3] = {{status, 64, 0}, {status, 123, 0}, {status, 120, 0}};
    for (const auto& message : messages)
        sendNowDirect(message, 3);
}

void MidiOutSink::close()
{
    if (isOpen)
    {
        // Silence goes out only if a device was open, and before the thread stops and the device
        // is released.
        for (int channel = 0; channel < 16; ++channel)
            sendSilence(channel);
    }
    isOpen = false;
    sender.signalThreadShouldExit();
    // The post wakes the sender from its up-to-100 ms wait so that it sees the exit flag, and
    // stopThread waits up to one second for that.
    sem_post(&wakeUp);
    sender.stopThread(1000);
    device.reset();
}

void MidiOutSink::allNotesOff(int channel)
{
    if (!isOpen)
        return;
    // Notes scheduled before the silence must not start after it.
    device->clearPending();
    // A negative channel means all 16.
    if (channel < 0)
    {
        for (int c = 0; c < 16; ++c)
            sendSilence(c);
    }
    else
    {
        sendSilence(channel);
    }
}

void MidiOutSink::beginBlock(int64_t blockStart, int numSamples, double rate)
{
    if (rate <= 0.0 || !isOpen)
        return;
    const double now = nowMs();
    sampleRate = rate;
    // The estimate is the time at which sample 0 would sound. For example, blockStart 48000 at 48
    // kHz with now = 10000 ms gives 9000 ms.
    const double estimate = now - static_cast<double>(blockStart) * 1000.0 / rate;
    // For a block that follows the last one within 100 ms, the anchor may fall freely but rise by
    // at most 1 µs. This damps callback jitter. A gap, a seek or a first block takes the new
    // estimate outright.
    if (anchorValid && blockStart == lastBlockEnd && now - lastBlockTime <= 100.0)
        anchorMs = std::min(estimate, anchorMs.load() + oneMicrosecondMs);
    else
        anchorMs = estimate;
    anchorValid = true;
    lastBlockEnd = blockStart + numSamples;
    lastBlockTime = now;
}

void MidiOutSink::push(const uint8_t* bytes, int length, int64_t samplePosition)
{
    if (length < 1 || length > 8 || !isOpen)
        return;
    // Before any block has set the anchor, a message is timed from now. Either way it gets the
    // fixed latency added.
    const double base =
        anchorValid ? anchorMs.load() + static_cast<double>(samplePosition) * 1000.0 / sampleRate : nowMs();
    enqueue(bytes, length, base + latencyMs);
}

void MidiOutSink::pushNow(const uint8_t* bytes, int length)
{
    // A time of 0 marks the entry for sendNow in run.
    enqueue(bytes, length, 0.0);
}

void MidiOutSink::enqueue(const uint8_t* bytes, int length, double timeMs)
{
    if (length < 1 || length > 8 || !isOpen)
        return;
    {
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 < 1)
            return; // full: the message is lost rather than wait
        // Only one slot is asked for, so it lies in the first block unless that block is empty.
        auto& entry = queue[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        entry.timeMs = timeMs;
        std::memcpy(entry.bytes.data(), bytes, static_cast<size_t>(length));
        entry.length = length;
    }
    // Only now is the entry readable: waking the sender earlier could let it find nothing and
    // sleep through its time-out while the message waits.
    sem_post(&wakeUp);
}

void MidiOutSink::sendNowDirect(const uint8_t* bytes, int length)
{
    if (length < 1 || length > 8 || device == nullptr)
        return;
    device->sendNow(bytes, length);
}

void MidiOutSink::run()
{
    while (!sender.threadShouldExit())
    {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        // The deadline is 100 ms ahead on the monotonic clock. Carrying into the seconds keeps
        // tv_nsec below one billion, as sem_clockwait requires.
        until.tv_nsec += 100'000'000;
        if (until.tv_nsec >= 1'000'000'000)
        {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        sem_clockwait(&wakeUp, CLOCK_MONOTONIC, &until);
        // Surplus posts from many enqueues are drained, so one pass handles them all instead of
        // looping once per post.
        while (sem_trywait(&wakeUp) == 0)
        {
        }
        const int ready = fifo.getNumReady();
        if (ready <= 0)
            continue;
        // Everything ready is read at once. The read scope frees the slots for writers only when
        // it ends, after both spans are sent.
        const auto scope = fifo.read(ready);
        auto send = [this](int start, int count)
        {
            for (int i = start; i < start + count; ++i)
            {
                const auto& entry = queue[static_cast<size_t>(i)];
                if (entry.timeMs > 0.0)
                {
                    // Stamps strictly increase, so messages keep the order they were queued in.
                    double stamp = entry.timeMs;
                    // For example, with lastTimedMs at 5000.0, two entries both stamped 5000.0 go
                    // out at 5000.001 and 5000.002.
                    if (lastTimedMs >= stamp)
                        stamp = lastTimedMs + oneMicrosecondMs;
                    lastTimedMs = stamp;
                    device->sendAt(entry.bytes.data(), entry.length, stamp);
                }
                else
                {
                    device->sendNow(entry.bytes.data(), entry.length);
                }
            }
        };
        send(scope.startIndex1, scope.blockSize1);
        send(scope.startIndex2, scope.blockSize2);
    }
}
