#pragma once

#include "engine/MidiOutSink.h"
#include "render/CaptureSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <vector>

// Borrows the application's audio device for a recorded render: switches the device's input to
// the chosen channels, opens its own MIDI output and records through a CaptureSession in an extra
// audio callback; `stop` puts the user's device setup back.
class RenderEngine : public juce::AudioIODeviceCallback
{
public:
    explicit RenderEngine(juce::AudioDeviceManager& manager);
    ~RenderEngine() override;

    // inputChoice: 1000 + n records mono input n, 2000 + n the pair n, n + 1 (0-based).
    bool start(const juce::String& midiOutput, const juce::String& inputDevice, int inputChoice, juce::String& error);
    // Opens an already connected MIDI layer instead of a device (tests, virtual ports).
    bool start(std::unique_ptr<MidiOutSink::Device> midiDevice, const juce::String& inputDevice, int inputChoice,
               juce::String& error);
    // Opens the MIDI output through `openMidi` (the application's device layer), which opens the
    // sink it is given and says whether it could.
    bool startOpening(const std::function<bool(MidiOutSink&)>& openMidi, const juce::String& inputDevice,
                      int inputChoice, juce::String& error);
    void stop();
    bool isRunning() const { return running; }

    static juce::StringArray inputDeviceNames(juce::AudioDeviceManager& manager);
    static juce::StringArray availableInputChannels(juce::AudioDeviceManager& manager, const juce::String& wanted,
                                                    juce::String* deviceUsed = nullptr);

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;

    // Adds to what the inputs hear before it is metered and recorded: the stand-in for a sound
    // module in tests. Called on the audio thread with writable copies of the inputs, the device
    // clock (samples since the engine started) and where the block falls in the recording (its
    // first sample's position, -1 while nothing records).
    class InputSource
    {
    public:
        virtual ~InputSource() = default;
        virtual void addToInputs(float* const* channels, int channelCount, int numSamples, int64_t deviceSample,
                                 int64_t recordingPosition, double sampleRate) = 0;
    };
    // Any thread; the source must outlive the engine's running or be replaced by null first.
    void setInputSource(InputSource* source) { inputSource.store(source); }

    CaptureSession capture;
    MidiOutSink midiOut;

private:
    bool startWith(const std::function<bool()>& openMidi, const juce::String& inputDevice, int inputChoice,
                   juce::String& error);
    void restore();

    void prepareScratch(int blockSize);

    juce::AudioDeviceManager& devices;
    std::atomic<InputSource*> inputSource{nullptr};
    std::vector<std::vector<float>> scratch; // the inputs' copies for the input source
    int64_t deviceFrames = 0;
    juce::AudioDeviceManager::AudioDeviceSetup savedSetup;
    bool setupChanged = false;
    bool running = false;
};
