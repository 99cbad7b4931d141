#pragma once

#include "package/TolvaPackage.h"

#include <juce_events/juce_events.h>

#include <functional>

// Opens a package on its own thread ("Tolva package loader") and reports back to the message
// thread with the request id it was given, so that the owner can recognise a stale result.
// The owner reads `progress` while loading and takes `result` after the callback.
class PackageLoader : private juce::Thread
{
public:
    // Starts loading at once.
    PackageLoader(const juce::File& file, double sampleRate, int requestId, std::function<void(int)> onFinished);
    // Cancels a load that is still running and waits for it (up to 20 s).
    ~PackageLoader() override;

    const juce::File& getFile() const { return file; }
    int getRequestId() const { return requestId; }

    TolvaPackage::Progress progress;
    TolvaPackage::Contents result;

private:
    void run() override;

    juce::File file;
    int requestId;
    double sampleRate;
    std::function<void(int)> onFinished;
};
