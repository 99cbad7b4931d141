// A hardware controller against the audio callback. One thread plays the audio device: it calls the
// real callback (the output routing around the engine) for 256-frame blocks at 48 kHz, one block
// per block period, at real-time priority where the machine allows it. Another plays the
// controller's MIDI input thread and calls the controller's MIDI callback with real messages.
//
// 1. Fader to sound: 200 fader moves at random moments; for each, which block after the message
//    entered the controller's callback is the first to carry the new level: 1 = the first block
//    the device begins after the message (0 = the block in progress already did).
// 2. A burst: 1000 controller messages (faders and buttons) within one second; the worst callback
//    time during the burst against a quiet second before it, as a fraction of the block period.
//
//   build/bench/bench_controller
//
// The last line reads "fader: max F blocks over N moves; burst: worst callback W blocks (quiet Q)".

#include "engine/FluidSynthEngine.h"
#include "engine/OutputRouting.h"
#include "library/ControllerInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
constexpr int blockSize = 256;
constexpr double rate = 48000.0;
constexpr int64_t blockNanoseconds = static_cast<int64_t>(1e9 * blockSize / rate);

// Piano on channel 1 with a held chord, renewed every second, for four minutes.
std::shared_ptr<const Song> pianoSong()
{
    Song song;
    song.sampleRate = rate;
    song.tempoPoints.push_back(TempoPoint{0, 0.0, 120.0});
    auto add = [&song](int64_t at, std::vector<uint8_t> bytes)
    {
        RawMidiEvent e;
        e.sample = at;
        e.seconds = static_cast<double>(at) / rate;
        e.tick = static_cast<int64_t>(e.seconds * 960.0);
        e.bytes = std::move(bytes);
        song.events.push_back(std::move(e));
    };
    add(0, {0xC0, 0});
    add(0, {0xB0, 7, 100});
    for (int s = 0; s < 240; ++s)
    {
        const int64_t t = static_cast<int64_t>(s * rate);
        for (const int key : {60, 64, 67})
            add(t, {0x90, static_cast<uint8_t>(key), 90});
        for (const int key : {60, 64, 67})
            add(t + static_cast<int64_t>(rate) - 100, {0x80, static_cast<uint8_t>(key), 0});
    }
    return std::make_shared<const Song>(std::move(song));
}

int64_t now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntil(int64_t t)
{
    timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}
} // namespace

int main()
{
    FluidSynthEngine engine;
    std::string error;
    if (!engine.loadSoundFont(TOLVA_BENCH_SOUNDFONT, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    OutputRouting routing(engine);
    routing.prepareToPlay(blockSize, rate);
    const auto song = pianoSong();
    routing.setCurrentSong(song);
    engine.loadSong(song);
    engine.start();
    routing.transportRunning = true;
    ControllerInput controller(&engine);

    std::atomic<bool> done{false};
    std::atomic<int64_t> blocks{0};           // blocks begun
    std::atomic<int> shownVolume{-1};         // channel 1's volume as the last finished block played it
    std::atomic<int64_t> shownInBlock{0};     // the number of that block (1 = the first)
    std::atomic<int64_t> worstNanoseconds{0}; // the longest callback since it was last taken
    std::thread audio(
        [&]
        {
            sched_param param{};
            param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 5;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // where allowed
            juce::AudioBuffer<float> buffer(2, blockSize);
            const juce::AudioSourceChannelInfo info(&buffer, 0, blockSize);
            int64_t next = now();
            while (!done.load())
            {
                const int64_t start = now();
                const int64_t number = blocks.fetch_add(1) + 1;
                routing.getNextAudioBlock(info);
                const int64_t took = now() - start;
                if (took > worstNanoseconds.load())
                    worstNanoseconds = took;
                const int volume = engine.getAdjustedChannelVolume(0);
                if (volume != shownVolume.load())
                {
                    shownInBlock = number;
                    shownVolume = volume;
                }
                next += blockNanoseconds;
                sleepUntil(next);
            }
        });

    auto fader = [&controller](int cc, int value)
    { controller.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, cc, value)); };

    // 1. Fader moves (keys, CC 3) at random moments.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(500, 12'000); // microseconds
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int worstLatency = 0;
    const int moves = 200;
    for (int i = 0; i < moves; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const int before = shownVolume.load();
        const int64_t begunBefore = blocks.load(); // a block in progress may already have its levels
        fader(3, i % 2 == 0 ? 30 : 110);
        while (shownVolume.load() == before)
            std::this_thread::yield();
        // 1: the first block begun after the message carries it; 0: the one in progress did.
        worstLatency = std::max(worstLatency, static_cast<int>(shownInBlock.load() - begunBefore));
    }

    // 2. A quiet second, then a second with 1000 messages.
    auto worstOf = [&]
    { return static_cast<double>(worstNanoseconds.exchange(0)) / static_cast<double>(blockNanoseconds); };
    worstOf();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double quiet = worstOf();
    const int64_t burstStart = now();
    for (int i = 0; i < 1000; ++i)
    {
        sleepUntil(burstStart + static_cast<int64_t>(i) * 1'000'000);
        if (i % 10 == 9)
            fader(64 + (i / 10) % 7, 127); // a family on/off button
        else
            fader(i % 8, (i * 37) % 128);
    }
    const double burst = worstOf();
    done = true;
    audio.join();

    std::printf("fader to the next block: at most %d block(s) over %d moves (goal: 1)\n", worstLatency, moves);
    std::printf("burst of 1000 messages in one second: worst callback %.3f blocks, a quiet second %.3f blocks "
                "(goal: at most 1)\n",
                burst, quiet);
    std::printf("fader: max %d blocks over %d moves; burst: worst callback %.3f blocks (quiet %.3f)\n", worstLatency,
                moves, burst, quiet);
    return 0;
}
