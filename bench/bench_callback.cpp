// The audio callback under load from the message thread. One thread plays the role of the audio
// device: it calls the real callback (the output routing around the engine) for 256-frame blocks at
// 48 kHz, one block per block period, at real-time priority where the machine allows it. The song
// plays eight streamed stems and the click. Meanwhile another thread does what a musician does
// between and during songs: 200 seeks, 20 song loads, 3 SoundFont loads and 2 sample-rate
// changes. Reported: how long each callback took, as a fraction of the block period (the worst one
// and the 99.9th percentile), and how many callbacks found the engine's lock taken.
//
//   build/bench/bench_callback [--seconds=S]
//
// The last line reads "worst callback: W blocks, p99.9: P blocks".

#include "AudioFiles.h"
#include "engine/FluidSynthEngine.h"
#include "engine/OutputRouting.h"
#include "song/MidiFileReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// With rate, one block period is 1e9 * 256 / 48000 = 5,333,333 ns, about 5.33 ms; every callback
// duration below is divided by this to give "blocks".
constexpr int blockSize = 256;
constexpr double rate = 48000.0;
const std::string soundFont = TOLVA_BENCH_SOUNDFONT;
const fs::path corpusSong = fs::path(TOLVA_CORPUS_DIR) / "karaoke" / "mtok__What_a_Fool_Believes.kar";

// The corpus song when it is there, else a generated busy one of the same kind.
std::shared_ptr<const Song> benchSong(int variant)
{
    // When the file exists, both variants read the same file, so the two songs the message thread
    // alternates between are equal in content but separate objects.
    if (fs::exists(corpusSong))
        return std::make_shared<const Song>(MidiFileReader().read(corpusSong.string(), rate));
    Song song;
    song.sampleRate = rate;
    song.ticksPerQuarterNote = 480;
    song.hasTiming = true;
    song.tempoPoints.push_back(TempoPoint{0, 0.0, 120.0});
    // 6000 notes, one every 1201 samples, so the song runs about 6000 * 1201 / 48000 = 150 s; each
    // note lasts 4800 samples (0.1 s) and the channels cycle through all 16.
    for (int i = 0; i < 6000; ++i)
    {
        // The variant shifts every event so the two songs differ: note i starts at 100 + i * 1201
        // for variant 0 and at 107 + i * 1201 for variant 7.
        const int64_t t = 100 + i * 1201 + variant;
        const int channel = i % 16;
        auto add = [&](int64_t at, std::vector<uint8_t> bytes)
        {
            RawMidiEvent e;
            e.sample = at;
            e.seconds = static_cast<double>(at) / rate;
            // 960 ticks per second matches the tempo point: at 120 bpm there are two quarter notes
            // a second, each of 480 ticks.
            e.tick = static_cast<int64_t>(e.seconds * 960.0);
            e.bytes = std::move(bytes);
            song.events.push_back(std::move(e));
        };
        // Every 64th note first sends a program change on its channel; for i = 128 the program is
        // (2 * 13) % 128 = 26.
        if (i % 64 == 0)
            add(t, {uint8_t(0xC0 | channel), uint8_t((i / 64 * 13) % 128)});
        // A note-on with key 36 to 83 and velocity 40 to 119, controller 11 three samples later,
        // and a note-off for the same key 4800 samples later.
        add(t, {uint8_t(0x90 | channel), uint8_t(36 + i % 48), uint8_t(40 + i % 80)});
        add(t + 3, {uint8_t(0xB0 | channel), 11, uint8_t(50 + i % 70)});
        add(t + 4800, {uint8_t(0x80 | channel), uint8_t(36 + i % 48), 0});
    }
    // Note-offs at t + 4800 fall after the onsets of the next notes, so events are pushed out of
    // time order. The stable sort orders them by sample and keeps events of equal sample in push
    // order, so a program change stays ahead of its note-on.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const RawMidiEvent& a, const RawMidiEvent& b) { return a.sample < b.sample; });
    return std::make_shared<const Song>(std::move(song));
}

// Eight stems streamed from WAV files in memory, at 44.1 kHz so that every block is resampled.
std::shared_ptr<const StemSet> benchStems(int64_t frames)
{
    auto stems = std::make_shared<StemSet>();
    const int families[8] = {Family::drums,   Family::bass,  Family::guitars, Family::keys,
                             Family::strings, Family::winds, Family::others,  Family::keys};
    // The source length at 44.1 kHz for the wanted frame count at 48 kHz; 48000 output frames need
    // 44100 source frames.
    const auto sourceFrames = static_cast<int64_t>(static_cast<double>(frames) * 44100.0 / rate);
    for (int s = 0; s < 8; ++s)
    {
        // A stereo sine per stem whose step, 0.01 * (s + 1 + c) radians per sample, differs by
        // stem and channel; at amplitude 0.05 the eight stems together stay within 0.4.
        const auto audio = testsupport::makeChannels(
            2, sourceFrames,
            [s](int c, int64_t i)
            { return 0.05f * std::sin(static_cast<float>(i) * 0.01f * static_cast<float>(s + 1 + c)); });
        StemTrack track;
        track.family = families[s];
        track.streamer = std::make_shared<StemStreamer>(
            nullptr, testsupport::readerFor(testsupport::encodeAudio(audio, 44100.0)), rate);
        track.streamer->preloadHead(nullptr, {});
        track.streamer->startStreaming();
        // The set is as long as its longest stem.
        stems->length = std::max(stems->length, track.streamer->getLength());
        stems->tracks.push_back(std::move(track));
    }
    return stems;
}

// Asks for SCHED_FIFO at 10 above its minimum priority. It returns false where the process lacks
// the right, and the thread then keeps normal priority, which the report prints.
bool realTimePriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// clock_nanosleep returns an error number when, for example, a signal interrupts it; because the
// target is absolute, retrying never lengthens the total wait.
void sleepUntil(const timespec& when)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0)
    {
    }
}

// Carries whole seconds so tv_nsec stays below one billion; with ns = 5,333,333 the loop runs at
// most once per call.
timespec plusNanoseconds(timespec t, int64_t ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000)
    {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
    return t;
}
} // namespace

int main(int argc, char** argv)
{
    // The default is 25 s. atof gives 0 for a non-number, so "--seconds=2" and "--seconds=x" both
    // become the floor of 5.
    double seconds = 25.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(5.0, std::atof(argv[i] + 10));
    }

    FluidSynthEngine engine;
    std::string error;
    if (!engine.loadSoundFont(soundFont, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    OutputRouting routing(engine);
    routing.prepareToPlay(blockSize, rate);
    const std::shared_ptr<const Song> songs[2] = {benchSong(0), benchSong(7)};
    // The stems are 60 s longer than the run; for 25 s that is 85 * 48000 = 4,080,000 frames.
    const auto stems = benchStems(static_cast<int64_t>((seconds + 60.0) * rate));
    engine.setStems(stems);
    routing.setCurrentSong(songs[0]);
    engine.loadSong(songs[0]);
    engine.start();
    routing.transportRunning = true;

    // 25 * 48000 / 256 = 4687.5, truncated to 4687 callbacks.
    const auto blocks = static_cast<size_t>(seconds * rate / blockSize);
    const auto periodNs = static_cast<int64_t>(1e9 * blockSize / rate);
    // Allocated up front so the audio thread only writes by index; the main thread reads it after
    // join.
    std::vector<int64_t> durations(blocks, 0);
    std::atomic<bool> audioDone{false};
    // Written by the audio thread and read after join, which orders the two.
    bool realTime = false;

    std::thread audio(
        [&]
        {
            realTime = realTimePriority();
            juce::AudioBuffer<float> device(2, blockSize);
            const juce::AudioSourceChannelInfo info(&device, 0, blockSize);
            // next advances by exactly one period per block, so a slow callback shortens the
            // following sleep instead of shifting the schedule; once next is already past,
            // clock_nanosleep returns at once.
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (size_t b = 0; b < blocks; ++b)
            {
                // Only the callback is timed; the restart check and the sleep fall outside the
                // measurement.
                const auto before = std::chrono::steady_clock::now();
                routing.getNextAudioBlock(info);
                durations[b] =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before)
                        .count();
                // The transport starts the next song when one ends.
                if (!routing.transportRunning.load())
                {
                    engine.start();
                    routing.transportRunning = true;
                }
                next = plusNanoseconds(next, periodNs);
                sleepUntil(next);
            }
            audioDone = true;
        });

    // The message thread's work, spread over the run: 225 operations, one every few blocks.
    const fs::path bigSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    // The second SoundFont load uses the large system General MIDI SoundFont when it is installed,
    // else the bench SoundFont again.
    const std::string soundFonts[3] = {soundFont, fs::exists(bigSoundFont) ? bigSoundFont.string() : soundFont,
                                       soundFont};
    const int operations = 225;
    // The operations span 90% of the run: for 25 s, 22.5 s / 225 = 100 ms apart.
    const auto spacing = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 0.9e9 / operations));
    int seeks = 0, loads = 0, soundFontLoads = 0, rateChanges = 0;
    int64_t slowestOperationNs = 0;
    auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Stops early if the audio thread has finished.
    for (int op = 0; op < operations && !audioDone.load(); ++op)
    {
        std::this_thread::sleep_until(when);
        when += spacing;
        const auto before = std::chrono::steady_clock::now();
        // The test order fixes the counts for ops 0 to 224. Op % 75 == 37 hits 37, 112 and 187,
        // giving 3 SoundFont loads. Op % 100 == 50 hits 50 and 150, giving 2 rate changes. Op % 11
        // == 5 hits 5 to 214, giving 20 loads, none shared with the earlier tests. The other 200
        // ops seek.
        if (op % 75 == 37 && soundFontLoads < 3)
        {
            std::string message;
            engine.loadSoundFont(soundFonts[soundFontLoads++], message);
        }
        else if (op % 100 == 50 && rateChanges < 2)
        {
            // The first change goes to 44.1 kHz and the second back to 48 kHz; songs[loads % 2] is
            // the song most recently loaded, which is reloaded and started at the new rate.
            engine.setSampleRate(rateChanges++ == 0 ? 44100.0 : rate);
            engine.loadSong(songs[loads % 2]);
            engine.start();
        }
        else if (op % 11 == 5 && loads < 20)
        {
            // loads is incremented first, so the first load picks songs[1] and the loads then
            // alternate.
            const auto& next = songs[++loads % 2];
            routing.setCurrentSong(next);
            engine.loadSong(next);
            engine.setStems(stems);
            engine.start();
        }
        else if (seeks < 200)
        {
            ++seeks;
            // The target is whole seconds 0 to 119; for op 3, 23757 % 120 = 117 s, which is
            // 5,616,000 samples.
            engine.seekSamples(static_cast<int64_t>((op * 7919) % 120) * static_cast<int64_t>(rate));
        }
        slowestOperationNs = std::max<int64_t>(
            slowestOperationNs,
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count());
    }
    // Joined before durations and realTime are read.
    audio.join();

    std::vector<int64_t> sorted = durations;
    std::sort(sorted.begin(), sorted.end());
    const auto period = static_cast<double>(periodNs);
    const double worst = static_cast<double>(sorted.back()) / period;
    // For 4687 blocks the index is 4687 * 999 / 1000 = 4682; the min keeps the index within the
    // vector.
    const double p999 = static_cast<double>(sorted[std::min(sorted.size() - 1, sorted.size() * 999 / 1000)]) / period;
    const double median = static_cast<double>(sorted[sorted.size() / 2]) / period;
    int64_t late = 0;
    for (const auto d : sorted)
        late += d > periodNs ? 1 : 0;
    std::printf("audio thread: %s\n", realTime ? "real-time priority (SCHED_FIFO)" : "normal priority");
    std::printf("callbacks: %zu of %d frames at %.0f Hz (%.2f ms each)\n", blocks, blockSize, rate, period / 1e6);
    std::printf("message thread: %d seeks, %d song loads, %d SoundFont loads, %d sample-rate changes; slowest "
                "%.1f ms\n",
                seeks, loads, soundFontLoads, rateChanges, static_cast<double>(slowestOperationNs) / 1e6);
    std::printf("callbacks that waited for the engine's lock: %lld\n",
                static_cast<long long>(engine.renderLockWaits()));
    std::printf("callbacks longer than one block: %lld\n", static_cast<long long>(late));
    std::printf("median callback: %.3f blocks\n", median);
    std::printf("worst callback: %.3f blocks, p99.9: %.3f blocks\n", worst, p999);
    return 0;
}
