#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace testsupport
{

// Runs the message loop on the test's thread until `stop()` or ten seconds have passed. Each test
// gets a fresh message manager: a stopped loop stays stopped.
class MessageLoop : private juce::Timer
{
public:
    MessageLoop() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    ~MessageLoop() override
    {
        stopTimer();
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    void run()
    {
        startTimer(10000);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    static void stop() { juce::MessageManager::getInstance()->stopDispatchLoop(); }

private:
    void timerCallback() override { stop(); }
};

} // namespace testsupport
