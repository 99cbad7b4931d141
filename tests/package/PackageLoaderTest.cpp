/*
 * Tests that PackageLoader opens a package on a thread of its own and reports back through a
 * callback on the message thread. Each test makes a temporary package of WAV stems and starts a
 * MessageLoop. It then creates the loader with an id and a callback that records the id and stops
 * the loop, runs the loop, and checks the loader's result and progress fields. The loop's
 * ten-second timer ends a run whose callback never comes, so a stuck load fails the expectations
 * rather than blocking for ever.
 */
#include "package/PackageLoader.h"
#include "Packages.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

using namespace testsupport;

namespace
{
// Runs the message loop until `done` or ten seconds have passed.
class MessageLoop : private juce::Timer
{
public:
    // Makes the current thread the message thread before any loader posts to it, and arms the
    // ten-second limit.
    MessageLoop()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        startTimer(10000);
    }
    // A stopped loop stays stopped: each test gets a fresh message manager.
    ~MessageLoop() override
    {
        stopTimer();
        // The framework's timer thread goes with it, rather than run on into the program's exit.
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    void run() { juce::MessageManager::getInstance()->runDispatchLoop(); }
    static void stop() { juce::MessageManager::getInstance()->stopDispatchLoop(); }

private:
    void timerCallback() override { stop(); }
};

// Encodes a stereo 48 kHz stem holding the constant 0.1; one second gives 48000 frames.
juce::MemoryBlock stem(double seconds)
{
    return encodeAudio(makeChannels(2, static_cast<int64_t>(seconds * 48000), [](int, int64_t) { return 0.1f; }),
                       48000.0);
}

TEST(PackageLoader, LoadsOnItsThreadAndCallsBackOnTheMessageThread)
{
    const TempPackage package({{"1-drums.wav", stem(1.0)}, {"2-bass.wav", stem(1.0)}});
    MessageLoop loop;
    int calledWith = -1;
    bool onMessageThread = false;
    auto loader = std::make_unique<PackageLoader>(package.file(), 48000.0, 7,
                                                  [&](int id)
                                                  {
                                                      calledWith = id;
                                                      onMessageThread =
                                                          juce::MessageManager::getInstance()->isThisTheMessageThread();
                                                      MessageLoop::stop();
                                                  });
    // Blocks until the callback calls stop or the timer fires; on a timeout calledWith stays -1
    // and the first expectation fails.
    loop.run();
    EXPECT_EQ(calledWith, 7);
    EXPECT_TRUE(onMessageThread);
    EXPECT_EQ(loader->result.error, juce::String());
    ASSERT_NE(loader->result.stems, nullptr);
    EXPECT_EQ(loader->result.stems->tracks.size(), 2u);
    // After a complete load both stems are counted and the fraction sits at its end value.
    EXPECT_EQ(loader->progress.stemsDone.load(), 2);
    EXPECT_FLOAT_EQ(loader->progress.fraction.load(), 1.0f);
    EXPECT_FALSE(loader->result.cancelled);
}

TEST(PackageLoader, CancelEndsTheLoadWithoutStems)
{
    std::vector<Entry> entries;
    // Eight stems of twenty seconds each, so a load that the cancel did not cut short would have
    // much to decode.
    for (int i = 1; i <= 8; ++i)
        entries.push_back({juce::String(i) + "-stem.wav", stem(20.0)});
    const TempPackage package(entries);
    MessageLoop loop;
    int calledWith = -1;
    auto loader = std::make_unique<PackageLoader>(package.file(), 44100.0, 3,
                                                  [&](int id)
                                                  {
                                                      calledWith = id;
                                                      MessageLoop::stop();
                                                  });
    loader->progress.cancel = true; // the user pressed Cancel
    // After a cancel the callback still arrives with the loader's id, as the assertion below
    // requires.
    loop.run();
    ASSERT_EQ(calledWith, 3);
    EXPECT_EQ(calledWith, 3);
    EXPECT_TRUE(loader->result.cancelled);
    EXPECT_EQ(loader->result.error, juce::String());
    // A cancelled load reports no error and leaves stems null.
    EXPECT_EQ(loader->result.stems, nullptr);

    // Replaced by another song while loading: destroying the loader cancels and waits for it.
    auto second = std::make_unique<PackageLoader>(package.file(), 44100.0, 4, [](int) {});
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // The loader is destroyed right after construction; the check below allows twenty seconds for
    // the destructor to cancel and wait.
    second.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
}
} // namespace
