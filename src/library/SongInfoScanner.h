#pragma once

#include "library/SetlistLibrary.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>

// Reads the facts of songs on its own thread ("Tolva song info") and posts each result to the
// message thread. A new request replaces the queue.
class SongInfoScanner : private juce::Thread
{
public:
    using Info = SetlistLibrary::Info;

    // Starts the thread. `onInfo` runs on the message thread; the caller makes it safe to run after
    // its receiver is gone (a weak reference).
    SongInfoScanner(std::mutex& songReadMutex, std::function<void(const juce::File&, const Info&)> onInfo);
    // Stops the thread (waits up to 10 s).
    ~SongInfoScanner() override;

    // Replaces the queue with `files` and wakes the thread.
    void request(std::vector<juce::File> files);
    // Files requested and not yet taken by the thread.
    size_t queued() const;

    // The facts of one file (a MIDI file or a package); length 0 and no contents when unreadable.
    static Info scan(const juce::File& file);

private:
    void run() override;

    std::mutex& songReadMutex;
    std::function<void(const juce::File&, const Info&)> onInfo;
    mutable std::mutex queueMutex;
    std::deque<juce::File> queue;
    juce::WaitableEvent wake;
};
