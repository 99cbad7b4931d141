#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

// One running program per settings file. The first program listens on a Unix domain socket of its
// own (in the user's runtime folder, named after the settings name); a second start hands its
// command line to it and ends. A socket left behind by a crashed program is taken over.
class InstanceChannel
{
public:
    // Sends `commandLine` to a program already running with `settingsName`. True when one took it.
    static bool handOver(const juce::String& settingsName, const juce::String& commandLine);

    // Starts listening for `settingsName`. `onCommandLine` runs on the message thread with each
    // command line handed over. Null when the socket cannot be created (another live program holds
    // it, or the runtime folder is unusable).
    static std::unique_ptr<InstanceChannel> listen(const juce::String& settingsName,
                                                   std::function<void(const juce::String&)> onCommandLine);

    // The socket path used for `settingsName`.
    static juce::File socketPath(const juce::String& settingsName);

    ~InstanceChannel();

private:
    struct Impl;
    explicit InstanceChannel(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
