#pragma once

#include "engine/FluidSynthEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The player's audio callback: renders the engine and routes the music pair, the seven stem
// family buses and the click to the device's outputs. The main window's audio source forwards
// its three callbacks here; the routes are set from the message thread.
//
// Route values (k a 0-based output channel):
//   0        click: Auto (the first output pair the music does not use, else the main mix);
//            stems: in the main mix; main: the first pair
//   1        click in the main mix
//   2        click split: click on the main left, music in mono on the main right
//   100 + k  mono on output k
//   200 + k  stereo on outputs k and k + 1
class OutputRouting
{
public:
    static constexpr int autoRoute = 0;
    static constexpr int inMainMix = 1;
    static constexpr int splitRoute = 2;
    static constexpr int monoBase = 100;
    static constexpr int stereoBase = 200;

    explicit OutputRouting(FluidSynthEngine& engine);

    // Called by the device when it starts and stops (on the thread that opens or closes it,
    // never inside a block). prepareToPlay recreates the synth at the device's rate and rewinds the
    // song.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate);
    void releaseResources();
    // Audio thread: one block.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info);

    // Message thread.
    void setCurrentSong(std::shared_ptr<const Song> song);
    void setMainRoute(int route) { mainRoute.exchange(route); }
    void setClickRoute(int route) { clickRoute.exchange(route); }
    void setStemRoute(int family, int route);
    int getMainRoute() const { return mainRoute.load(); }
    int getClickRoute() const { return clickRoute.load(); }
    int getStemRoute(int family) const;

    // Set by the transport when playback starts; cleared here after the block in which the
    // engine stopped at the end of the song.
    std::atomic<bool> transportRunning{false};

    double getDeviceSampleRate() const { return deviceSampleRate; }
    // Blocks rendered so far: a device that stops calling back (a sound server that went away)
    // shows as a count that no longer moves.
    uint64_t blockCount() const { return blocks.load(std::memory_order_relaxed); }
    bool isPrepared() const { return audioPrepared.load(); }

private:
    FluidSynthEngine& engine;
    double deviceSampleRate = 48000.0;
    std::atomic<bool> audioPrepared{false};
    std::atomic<uint64_t> blocks{0};
    std::mutex songMutex; // guards currentSong; never taken inside a block
    std::shared_ptr<const Song> currentSong;
    std::atomic<bool> hasSong{false};
    std::atomic<int> mainRoute{stereoBase};
    std::atomic<int> clickRoute{autoRoute};
    std::array<std::atomic<int>, 7> stemRoutes;
    std::vector<float> clickBuffer, musicLeft, musicRight;
};
