#pragma once

#include "engine/MidiOutSink.h"
#include "render/CaptureSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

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

    CaptureSession capture;
    MidiOutSink midiOut;

private:
    bool startWith(const std::function<bool()>& openMidi, const juce::String& inputDevice, int inputChoice,
                   juce::String& error);
    void restore();

    juce::AudioDeviceManager& devices;
    juce::AudioDeviceManager::AudioDeviceSetup savedSetup;
    bool setupChanged = false;
    bool running = false;
};
