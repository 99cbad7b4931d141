#pragma once

#include "engine/MidiOutSink.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

// The MIDI devices of the system: listing them and opening a controller input, an LED output and
// the external output's sink. The application uses the framework's devices; tests script their own.
class MidiDevices
{
public:
    struct Port
    {
        juce::String name, identifier;
    };

    class Input
    {
    public:
        virtual ~Input() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void send(const juce::MidiMessage& message) = 0;
    };

    virtual ~MidiDevices() = default;
    virtual std::vector<Port> inputs() = 0;
    virtual std::vector<Port> outputs() = 0;
    // Null when the device cannot be opened. The input calls `callback` on its own thread once
    // started.
    virtual std::unique_ptr<Input> openInput(const juce::String& identifier, juce::MidiInputCallback* callback) = 0;
    virtual std::unique_ptr<Output> openOutput(const juce::String& identifier) = 0;
    // Opens `sink` on the output; false when it cannot be opened.
    virtual bool openSink(MidiOutSink& sink, const juce::String& identifier) = 0;

    // The framework's devices.
    static std::shared_ptr<MidiDevices> system();
};
