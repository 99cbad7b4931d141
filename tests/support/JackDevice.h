#pragma once

// Opening the private JACK server that tests/engine/jack_playback_test.sh starts.

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <thread>

namespace testsupport
{

// Opens the JACK device with the given channel counts, retrying for up to five seconds while the
// server starts. Returns the framework's error text, empty when a device is open.
inline juce::String openJackDevice(juce::AudioDeviceManager& devices, int inputs, int outputs)
{
    devices.getAvailableDeviceTypes(); // creates the types
    devices.setCurrentAudioDeviceType("JACK", true);
    auto* type = devices.getCurrentDeviceTypeObject();
    if (type == nullptr || type->getTypeName() != "JACK")
        return "the framework was built without JACK";
    juce::String error;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        type->scanForDevices(); // finds the server once it is up
        error = devices.initialise(inputs, outputs, nullptr, false);
        if (error.isEmpty() && devices.getCurrentAudioDevice() != nullptr)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return error.isNotEmpty() ? error : juce::String("no JACK device opened");
}

} // namespace testsupport
