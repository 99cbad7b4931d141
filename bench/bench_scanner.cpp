// The song-info scanner against the message thread. 1,000 song files (copies of the corpus) in a
// temporary folder are scanned by the scanner's thread while the message thread runs a 60 Hz timer
// and takes every result into a setlist library, as the main window does, together with the
// deferred save of the settings file (20 Hz ticks, a background atomic save about two seconds after a change).
// The run ends after the last result and the first deferred save.
// Reported: songs scanned per second; the longest gap between two 60 Hz ticks; the longest delay
// of a message posted to the message thread every 2 ms by another thread (how long the message
// thread was busy at worst: the goal is at most 16 ms); the longest result callback and the
// longest settings save on the message thread.
//
//   build/bench/bench_scanner [--songs=N]
//
// The corpus comes from TOLVA_CORPUS_DIR (environment), else the folder the build names.

#include "library/SetlistLibrary.h"
#include "library/SettingsStore.h"
#include "library/SongInfoScanner.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::Array<juce::File> corpusSongs()
{
    auto folder = juce::SystemStats::getEnvironmentVariable("TOLVA_CORPUS_DIR", TOLVA_CORPUS_DIR);
    juce::Array<juce::File> songs;
    for (const auto& f : juce::File(folder).findChildFiles(juce::File::findFiles, true, "*.mid;*.midi;*.kar"))
        songs.add(f);
    songs.sort();
    return songs;
}

// Records the longest gap between the ticks of a timer on the message thread.
struct GapTimer : juce::Timer
{
    void timerCallback() override
    {
        const auto t = now();
        if (last > 0.0)
            longest = std::max(longest, t - last);
        last = t;
        ++ticks;
    }
    double last = 0.0;
    double longest = 0.0;
    int64_t ticks = 0;
};

// Posts a message every 2 ms and records how long each waited for the message thread.
struct LatencyProbe
{
    LatencyProbe()
        : thread(
            [this]
            {
                while (!stop.load())
                {
                    const auto posted = now();
                    juce::MessageManager::callAsync(
                        [this, posted]
                        {
                            const auto waited = now() - posted;
                            double current = longest.load();
                            while (waited > current && !longest.compare_exchange_weak(current, waited))
                            {
                            }
                        });
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            })
    {
    }
    ~LatencyProbe()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0.0};
    std::thread thread;
};

// The main window's 20 Hz timer: the deferred save.
struct SaveTimer : juce::Timer
{
    SaveTimer(SetlistLibrary& l, SettingsStore& s)
        : library(l),
          store(s)
    {
    }
    void timerCallback() override
    {
        if (!library.tickDeferredSave())
            return;
        const auto t = now();
        library.save(*store.settings(), {});
        store.saveInBackground(); // as the main window does: the disk write is not on this thread
        longest = std::max(longest, now() - t);
        ++saves;
        if (onSaved)
            onSaved();
    }
    std::function<void()> onSaved;
    SetlistLibrary& library;
    SettingsStore& store;
    double longest = 0.0;
    int saves = 0;
};
} // namespace

int main(int argc, char** argv)
{
    int count = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--songs=", 8) == 0)
            count = std::max(1, std::atoi(argv[i] + 8));

    const auto corpus = corpusSongs();
    if (corpus.isEmpty())
    {
        std::fprintf(stderr, "no corpus songs found\n");
        return 1;
    }
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    folder.createDirectory();
    SetlistLibrary library;
    library.setlists.resize(4);
    for (int i = 0; i < count; ++i)
    {
        const auto& source = corpus[i % corpus.size()];
        const auto copy = folder.getChildFile("song-" + juce::String(i) + source.getFileExtension());
        source.copyFileTo(copy);
        SongEntry song;
        song.file = copy;
        library.setlists[static_cast<size_t>(i % 4)].name = "Set " + juce::String(i % 4 + 1);
        library.setlists[static_cast<size_t>(i % 4)].songs.push_back(song);
    }

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    int received = 0;
    double started = 0.0;
    double finished = 0.0;
    double longestCallback = 0.0;
    {
        SettingsStore store(folder.getChildFile("bench.settings"));
        std::mutex songReadMutex;
        GapTimer gaps;
        SaveTimer saves(library, store);
        std::unique_ptr<SongInfoScanner> scanner;
        std::unique_ptr<LatencyProbe> probe;
        saves.onSaved = [&]
        {
            if (received == count)
                juce::MessageManager::getInstance()->stopDispatchLoop();
        };
        juce::MessageManager::callAsync(
            [&]
            {
                probe = std::make_unique<LatencyProbe>();
                gaps.startTimerHz(60);
                saves.startTimerHz(20);
                started = now();
                scanner =
                    std::make_unique<SongInfoScanner>(songReadMutex,
                                                      [&](const juce::File& file, const SongInfoScanner::Info& info)
                                                      {
                                                          const auto t = now();
                                                          library.applySongInfo(file, info);
                                                          longestCallback = std::max(longestCallback, now() - t);
                                                          if (++received == count)
                                                              finished = now();
                                                      });
                scanner->request(library.filesToScan());
            });
        juce::MessageManager::getInstance()->runDispatchLoop();
        scanner.reset();
        const double longestWait = probe->longest.load();
        probe.reset();
        gaps.stopTimer();
        saves.stopTimer();

        const double seconds = (finished - started) / 1000.0;
        std::printf("songs: %d from %d corpus files in %.2f s\n", received, corpus.size(), seconds);
        std::printf("settings saves: %d, longest %.2f ms\n", saves.saves, saves.longest);
        std::printf("longest result callback: %.3f ms\n", longestCallback);
        std::printf("60 Hz ticks: %lld\n", static_cast<long long>(gaps.ticks));
        std::printf("longest gap between 60 Hz ticks: %.2f ms\n", gaps.longest);
        std::printf("songs per second: %.1f, message thread busy at most %.2f ms\n", received / seconds, longestWait);
    }
    folder.deleteRecursively();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return received == count ? 0 : 1;
}
