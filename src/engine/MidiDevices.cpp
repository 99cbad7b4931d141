/*
 * Adapts JUCE's system MIDI ports to the MidiDevices interface. SystemDevices lists the available
 * inputs and outputs as name and identifier pairs, and opens a device by its identifier. It wraps
 * each opened JUCE device in a SystemInput or SystemOutput that owns the device and forwards
 * start, stop and send to it. Opening a device that JUCE cannot open yields null. A sink opens
 * itself.
 */
#include "engine/MidiDevices.h"

namespace
{
class SystemInput final : public MidiDevices::Input
{
public:
    explicit SystemInput(std::unique_ptr<juce::MidiInput> in)
        : input(std::move(in))
    {
    }
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class SystemOutput final : public MidiDevices::Output
{
public:
    explicit SystemOutput(std::unique_ptr<juce::MidiOutput> out)
        : output(std::move(out))
    {
    }
    // Sent at once with no timestamp scheduling; any timing is left to the caller.
    void send(const juce::MidiMessage& message) override { output->sendMessageNow(message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemDevices final : public MidiDevices
{
public:
    std::vector<Port> inputs() override { return ports(juce::MidiInput::getAvailableDevices()); }
    std::vector<Port> outputs() override { return ports(juce::MidiOutput::getAvailableDevices()); }

    std::unique_ptr<Input> openInput(const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        auto input = juce::MidiInput::openDevice(identifier, callback);
        // A null device from JUCE becomes a null Input rather than a wrapper around nothing.
        return input != nullptr ? std::make_unique<SystemInput>(std::move(input)) : nullptr;
    }
    std::unique_ptr<Output> openOutput(const juce::String& identifier) override
    {
        auto output = juce::MidiOutput::openDevice(identifier);
        return output != nullptr ? std::make_unique<SystemOutput>(std::move(output)) : nullptr;
    }
    // The sink does its own opening; the result reports whether it succeeded.
    bool openSink(MidiOutSink& sink, const juce::String& identifier) override { return sink.open(identifier); }

private:
    static std::vector<Port> ports(const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        std::vector<Port> result;
        // Ports keep the order in which JUCE lists the devices.
        for (const auto& device : devices)
            result.push_back({device.name, device.identifier});
        return result;
    }
};
} // namespace

std::shared_ptr<MidiDevices> MidiDevices::system()
{
    // Each call makes a new, stateless SystemDevices; device lists are read fresh on every query.
    return std::make_shared<SystemDevices>();
}
