#pragma once

#include "engine/ExternalMidiOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <memory>

#include <semaphore.h>

// Sends the engine's messages to a MIDI output device. Sample positions become wall-clock time
// stamps 20 ms ahead of the audio callback's estimate of when song sample 0 sounds, so the device
// plays with the internal synth's timing shifted by a constant 20 ms. The audio thread only
// writes a lock-free queue; the "Tolva MIDI out" thread hands the messages to the device.
class MidiOutSink : public ExternalMidiOutput
{
public:
    // Where the sink thread delivers messages. The framework's MIDI output is the one used by
    // the application; other layers can be opened directly (tests, virtual ports).
    class Device
    {
    public:
        virtual ~Device() = default;
        virtual void sendNow(const uint8_t* bytes, int length) = 0;
        // Sends at a wall-clock time in milliseconds of the high-resolution counter.
        virtual void sendAt(const uint8_t* bytes, int length, double timeMs) = 0;
        // Forgets scheduled messages that have not gone out yet.
        virtual void clearPending() = 0;
    };

    static constexpr int queueSize = 8192;
    static constexpr double latencyMs = 20.0;

    MidiOutSink();
    ~MidiOutSink() override;

    // Opens the framework's output with this identifier; false when it cannot be opened.
    bool open(const juce::String& deviceIdentifier);
    // Opens an already connected device layer.
    bool open(std::unique_ptr<Device> device);
    // Silences every channel and disconnects.
    void close();
    bool isOpened() const { return isOpen.load(); }

    void beginBlock(int64_t blockStart, int numSamples, double sampleRate) override;
    void push(const uint8_t* bytes, int length, int64_t samplePosition) override;
    void pushNow(const uint8_t* bytes, int length) override;
    void allNotesOff(int channel) override;

    // Sends one message at once from the calling thread, bypassing the queue.
    void sendNowDirect(const uint8_t* bytes, int length);
    // Queues one message for a wall-clock time in milliseconds (0: immediately).
    void enqueue(const uint8_t* bytes, int length, double timeMs);

    // The anchor: the wall-clock time at which song sample 0 sounds, once a block has set it.
    // Any thread (the audio thread sets them).
    bool hasAnchor() const { return anchorValid.load(); }
    double anchor() const { return anchorMs.load(); }

protected:
    // The high-resolution millisecond counter.
    virtual double nowMs() const;

private:
    struct Entry
    {
        double timeMs = 0.0;
        std::array<uint8_t, 8> bytes{};
        int length = 0;
    };

    // The "Tolva MIDI out" thread. It is a member rather than a base, so that it has stopped
    // before any part of the sink (or of a class derived from it) is taken apart.
    class Sender : public juce::Thread
    {
    public:
        explicit Sender(MidiOutSink& s)
            : juce::Thread("Tolva MIDI out"),
              sink(s)
        {
        }
        void run() override { sink.run(); }

    private:
        MidiOutSink& sink;
    };

    void run();
    bool startWith(std::unique_ptr<Device> device);
    void sendSilence(int channel);

    std::unique_ptr<Device> device;
    std::atomic<bool> isOpen{false};

    std::atomic<bool> anchorValid{false};
    std::atomic<double> anchorMs{0.0};
    double sampleRate = 48000.0;
    int64_t lastBlockEnd = 0;
    double lastBlockTime = 0.0;

    // Last time stamp the sink thread gave a timed message; stamps strictly increase.
    double lastTimedMs = 0.0;

    std::vector<Entry> queue;
    juce::AbstractFifo fifo{queueSize + 1}; // holds queueSize entries
    // Wakes the sink thread. Posting a POSIX semaphore takes no lock, so the audio thread can do it.
    sem_t wakeUp;
    Sender sender{*this};

    JUCE_DECLARE_NON_COPYABLE(MidiOutSink)
};
