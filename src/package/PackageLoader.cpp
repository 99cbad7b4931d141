/*
 * Runs TolvaPackage::open on a worker thread that the constructor starts, then posts the callback
 * with the request id to the message thread; the destructor raises the cancel flag first and then
 * waits.
 */
#include "package/PackageLoader.h"

PackageLoader::PackageLoader(const juce::File& packageFile, double rate, int id, std::function<void(int)> finished)
    : juce::Thread("Tolva package loader"),
      file(packageFile),
      requestId(id),
      sampleRate(rate),
      onFinished(std::move(finished))
{
    startThread(juce::Thread::Priority::normal);
}

PackageLoader::~PackageLoader()
{
    progress.cancel = true;
    stopThread(20000);
}

void PackageLoader::run()
{
    result = TolvaPackage::open(file, sampleRate, &progress);
    juce::MessageManager::callAsync(
        [callback = onFinished, id = requestId]
        {
            if (callback)
                callback(id);
        });
}
