/*
 * Takes over the application's AudioDeviceManager for a recording. startWith checks the chosen
 * input channels and opens the MIDI output through whichever start overload was used. It then
 * saves the current setup, switches the device's input and registers this object as an extra audio
 * callback. Each callback clears the outputs, lets an optional InputSource add to copies of the
 * inputs, and hands the block to the CaptureSession, which plays MIDI through midiOut. stop, also
 * run by the destructor, removes the callback, silences and closes MIDI and applies the saved
 * setup again.
 */
#include "render/RenderEngine.h"

#include <algorithm>

namespace
{
// A function-local static shared by every call, holding the result of the last probe so repeated
// queries with the same key don't create devices again.
struct ProbeCache
{
    juce::String key;
    juce::String device;
    juce::StringArray channels;
};

ProbeCache& probeCache()
{
    static ProbeCache cache;
    return cache;
}
} // namespace

RenderEngine::RenderEngine(juce::AudioDeviceManager& manager)
    : devices(manager)
{
}

RenderEngine::~RenderEngine()
{
    stop();
}

juce::StringArray RenderEngine::inputDeviceNames(juce::AudioDeviceManager& manager)
{
    if (auto* type = manager.getCurrentDeviceTypeObject())
        return type->getDeviceNames(true);
    return {};
}

// Uses the open device's input channels when it has some and its name matches wanted (or nothing
// is wanted). Otherwise it probes candidates by creating devices: the wanted one, or the output
// device plus any device whose name contains, or is contained in, the output device's name.
juce::StringArray RenderEngine::availableInputChannels(juce::AudioDeviceManager& manager, const juce::String& wanted,
                                                       juce::String* deviceUsed)
{
    auto* type = manager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return {};

    const auto setup = manager.getAudioDeviceSetup();
    if (auto* device = manager.getCurrentAudioDevice())
    {
        const auto name = setup.inputDeviceName.isNotEmpty() ? setup.inputDeviceName : setup.outputDeviceName;
        const auto names = device->getInputChannelNames();
        if (!names.isEmpty() && (wanted.isEmpty() || wanted == name))
        {
            if (deviceUsed != nullptr)
                *deviceUsed = name;
            return names;
        }
    }
    // With no wanted device and no output device there is nothing to probe, so the cache is left
    // as it is.
    if (wanted.isEmpty() && setup.outputDeviceName.isEmpty())
        return {};

    auto& cache = probeCache();
    const auto key = type->getTypeName() + "|" + setup.outputDeviceName + "|" + wanted;
    if (key != cache.key)
    {
        // The cache is cleared before probing. A probe that finds nothing leaves empty channels
        // cached, and later calls with the same key return empty without probing again.
        cache = {key, {}, {}};
        juce::StringArray candidates;
        if (wanted.isNotEmpty())
        {
            candidates.add(wanted);
        }
        else
        {
            candidates.add(setup.outputDeviceName);
            for (const auto& name : type->getDeviceNames(true))
            {
                if (!name.equalsIgnoreCase(setup.outputDeviceName)
                    && (name.containsIgnoreCase(setup.outputDeviceName)
                        || setup.outputDeviceName.containsIgnoreCase(name)))
                    candidates.add(name);
            }
        }
        for (const auto& candidate : candidates)
        {
            // Created with an empty output name, so only the candidate's input side is probed. The
            // device is destroyed when the loop iteration ends.
            std::unique_ptr<juce::AudioIODevice> probe(type->createDevice({}, candidate));
            if (probe == nullptr)
                continue;
            const auto names = probe->getInputChannelNames();
            if (!names.isEmpty())
            {
                cache.device = candidate;
                cache.channels = names;
                break;
            }
        }
    }
    if (deviceUsed != nullptr)
        *deviceUsed = cache.device;
    return cache.channels;
}

bool RenderEngine::start(const juce::String& midiOutput, const juce::String& inputDevice, int inputChoice,
                         juce::String& error)
{
    // The lambda captures by reference and runs inside startWith, after the input checks and
    // before the device setup changes.
    return startWith([&] { return midiOut.open(midiOutput); }, inputDevice, inputChoice, error);
}

bool RenderEngine::start(std::unique_ptr<MidiOutSink::Device> midiDevice, const juce::String& inputDevice,
                         int inputChoice, juce::String& error)
{
    // The layer is handed over only when the MIDI output is opened; otherwise it goes with this call.
    return startWith([&] { return midiOut.open(std::move(midiDevice)); }, inputDevice, inputChoice, error);
}

bool RenderEngine::startOpening(const std::function<bool(MidiOutSink&)>& openMidi, const juce::String& inputDevice,
                                int inputChoice, juce::String& error)
{
    return startWith([&] { return openMidi(midiOut); }, inputDevice, inputChoice, error);
}

bool RenderEngine::startWith(const std::function<bool()>& openMidi, const juce::String& inputDevice, int inputChoice,
                             juce::String& error)
{
    // Already running: returns true at once and ignores the new arguments.
    if (running)
        return true;
    auto* current = devices.getCurrentAudioDevice();
    if (current == nullptr)
    {
        error = "There is no audio device. Choose one in Settings > Audio.";
        return false;
    }

    juce::String deviceName;
    const auto channels = availableInputChannels(devices, inputDevice, &deviceName);
    if (channels.isEmpty())
    {
        const auto shown = inputDevice.isNotEmpty() ? inputDevice : current->getName();
        error = "There are no inputs on \"" + shown + "\". Choose another audio input device.";
        return false;
    }

    int first = -1;
    int needed = 0;
    // Decodes the choice, e.g. 2001 gives channels 1 and 2, and 1003 gives channel 3. Values below
    // 1000 leave first at -1 and are rejected.
    if (inputChoice >= 2000)
    {
        first = inputChoice - 2000;
        needed = 2;
    }
    else if (inputChoice >= 1000)
    {
        first = inputChoice - 1000;
        needed = 1;
    }
    // Both channels of a pair must exist: with two inputs, 2001 would need index 2 and is refused.
    if (first < 0 || first + needed > channels.size())
    {
        error = "Choose the input channels (Settings > Tools).";
        return false;
    }

    // MIDI opens only after the input checks pass, so earlier failures leave it closed. Each
    // failure after this point closes it again.
    if (!openMidi())
    {
        error = "Could not open the MIDI output.";
        return false;
    }

    // The user's setup is saved before changing it. setupChanged is set before the call so restore
    // also applies after a failed change.
    savedSetup = devices.getAudioDeviceSetup();
    auto setup = savedSetup;
    setup.inputDeviceName = deviceName;
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange(first, needed, true);
    setupChanged = true;
    // The second argument treats the setup as chosen by the user, as the later restore call does
    // too.
    const auto result = devices.setAudioDeviceSetup(setup, true);
    if (result.isNotEmpty())
    {
        error = "Could not open the audio input: " + result;
        restore();
        midiOut.close();
        return false;
    }
    auto* device = devices.getCurrentAudioDevice();
    // A device can open with fewer active inputs than asked for. That counts as failure here,
    // since recording would then miss a channel.
    if (device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() < needed)
    {
        error = "The audio input could not be opened. On macOS, allow Tolva Studio to use the microphone (System "
                "Settings > Privacy & Security > Microphone).";
        restore();
        midiOut.close();
        return false;
    }

    capture.setChannels(needed);
    capture.setSampleRate(device->getCurrentSampleRate());
    prepareScratch(device->getCurrentBufferSizeSamples());
    deviceFrames = 0;
    // The callback is added last, after capture and scratch are set for the current device, so the
    // first block finds them ready.
    devices.addAudioCallback(this);
    running = true;
    return true;
}

void RenderEngine::restore()
{
    if (setupChanged)
        devices.setAudioDeviceSetup(savedSetup, true);
    setupChanged = false;
}

void RenderEngine::stop()
{
    // Removing the callback first stops process before the capture is reset and the MIDI output
    // closed.
    if (running || setupChanged)
    {
        devices.removeAudioCallback(this);
        capture.reset();
        midiOut.allNotesOff(-1);
        midiOut.close();
        restore();
    }
    running = false;
    setupChanged = false;
}

void RenderEngine::prepareScratch(int blockSize)
{
    // At least 4096 samples per channel. A block longer than scratch makes the callback skip the
    // input source and record the raw inputs.
    const auto size = static_cast<size_t>(std::max(blockSize, 4096));
    scratch.assign(2, std::vector<float>(size, 0.0f));
}

void RenderEngine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    if (device != nullptr)
    {
        capture.setSampleRate(device->getCurrentSampleRate());
        prepareScratch(device->getCurrentBufferSizeSamples());
    }
}

void RenderEngine::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    for (int c = 0; c < numOutputs; ++c)
    {
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear(outputs[c], numSamples);
    }
    auto* source = inputSource.load();
    // scratch has two channels, so a device passing more than two inputs also takes the raw path
    // without the source.
    if (source != nullptr && numInputs <= static_cast<int>(scratch.size())
        && numSamples <= static_cast<int>(scratch.front().size()))
    {
        float* copies[2] = {scratch[0].data(), scratch[1].data()};
        for (int c = 0; c < numInputs; ++c)
        {
            if (inputs[c] != nullptr)
                std::copy_n(inputs[c], numSamples, copies[c]);
            else
                std::fill_n(copies[c], numSamples, 0.0f);
        }
        // Where this block will land in the recording: at 0 when it starts one.
        const int state = capture.getState();
        // An armed capture starts recording with this very block, so the source is told position
        // 0.
        const int64_t recordingPosition = state == CaptureSession::recording ? capture.getRecorded()
                                          : state == CaptureSession::armed   ? 0
                                                                             : -1;
        source->addToInputs(copies, numInputs, numSamples, deviceFrames, recordingPosition, capture.getSampleRate());
        capture.process(copies, numInputs, numSamples, &midiOut);
    }
    else
    {
        capture.process(inputs, numInputs, numSamples, &midiOut);
    }
    // Counts every block since start, recording or not; this is the device clock handed to the
    // source.
    deviceFrames += numSamples;
}
