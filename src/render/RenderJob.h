#pragma once

#include "engine/FluidSynthEngine.h"
#include "render/RenderPlan.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RenderEngine;

// What a render job makes and how.
struct RenderOptions
{
    juce::String midiOut;
    juce::String inputDevice;
    int32_t inputChannel = 0;
    double delayMs = 0.0;
    juce::File outputFolder;
    bool keepWav = false;
    bool flac = true;
    bool gmReset = false;
    bool demo = false;
    std::vector<juce::File> files;
    bool internal = true;
    std::string soundFontPath;
    SynthSettings synthSettings;
    bool normalize = false;
};

// The render window's choices, kept by the main component between renders and runs.
struct RenderPrefs
{
    juce::String midiOut;     // the MIDI output's identifier
    juce::String inputDevice; // "" = the device open for output
    int32_t input = 0;        // 1000 + n: mono input n; 2000 + n: the pair n, n + 1; 0: none chosen
    double delayMs = 0.0;
    juce::String folder;
    bool keepWav = false;
    bool flac = true;
    bool gmReset = false;
    bool demo = false;
    bool internal = false;
};

// A snapshot of a job's progress, copied out to whoever polls it.
struct RenderStatus
{
    bool running = true;
    bool finished = false;
    bool stopped = false;
    int32_t songIndex = 0;
    int32_t songCount = 0;
    int32_t passIndex = 0;
    int32_t passCount = 0;
    juce::String songName;
    juce::String passName;
    // Passes run side by side: the ones running now and how many of the song's are done.
    juce::StringArray runningPasses;
    int32_t passesDone = 0;
    juce::String phase;
    double doneSeconds = 0.0;
    double totalSeconds = 0.0;
    juce::StringArray log;
    juce::StringArray logSongs; // for each log line, the song being rendered then ("" before the first)
    juce::String error;
    // Of the requested files: packages made, files skipped (unreadable or without notes) and songs
    // whose passes or package failed. A stop counts in none of them.
    int32_t songsRendered = 0;
    int32_t songsSkipped = 0;
    int32_t songsFailed = 0;
};

struct RenderEstimate
{
    int32_t songs = 0;
    int32_t passes = 0;
    double seconds = 0.0;
    juce::StringArray messages;
};

// Turns MIDI files into song packages with one stem per family, on its own thread ("Tolva
// render"): internally with the SoundFont engine, faster than real time, or by recording an
// external sound module through a RenderEngine.
class RenderJob : private juce::Thread
{
public:
    // Starts at once. `engine` is null for an internal render and already started for a live one.
    RenderJob(RenderEngine* engine, RenderOptions options);
    // Stops and waits up to 30 s.
    ~RenderJob() override;

    void requestStop() { stopRequested = true; }
    RenderStatus status() const;

    static RenderEstimate estimate(const std::vector<juce::File>& files, bool demo, bool internal);
    static juce::String outputBaseName(const juce::File& file, bool demo);
    static juce::String familyName(int index);
    static juce::String stemFileName(int index);
    // Writes a 24-bit WAV of `count` frames from `first` on; false with `error` set on failure.
    static bool writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, int64_t first,
                         int64_t count, double sampleRate, juce::String& error);

    static constexpr double internalRate = 48000.0;
    static constexpr double demoSeconds = 30.0;

private:
    struct SongWork
    {
        juce::File file;
        std::shared_ptr<const Song> song;
        RenderPlan plan;
        juce::String base; // the package's name without extension, unique within the job
    };

    void run() override;
    void update(const std::function<void(RenderStatus&)>& change);
    void note(const juce::String& line);
    void passStarted(const juce::String& name);
    void passFinished(const juce::String& name);
    bool renderSong(const SongWork& work);
    // Opens the stream a pass writes its stem into; null with the error set when it cannot.
    using StemOpener = std::function<std::unique_ptr<juce::OutputStream>(int family, juce::String& error)>;
    bool renderInternalPackage(const SongWork& work, const juce::String& base);
    bool renderInternalPasses(const SongWork& work, const StemOpener& open, juce::String& error);
    bool renderInternalPass(FluidSynthEngine& engine, const SongWork& work, int family, const StemOpener& open,
                            juce::String& error);
    bool renderPass(const SongWork& work, int family, const juce::File& target, juce::String& error);
    std::unique_ptr<FluidSynthEngine> createPassEngine(juce::String& error) const;

    RenderEngine* renderEngine;
    RenderOptions options;
    std::atomic<bool> stopRequested{false};
    mutable juce::CriticalSection statusLock;
    RenderStatus current;
    std::atomic<double> completedSeconds{0.0};
    // A synth made when the SoundFont was checked, not played yet.
    std::mutex spareLock;
    std::unique_ptr<FluidSynthEngine> spareEngine;
};
