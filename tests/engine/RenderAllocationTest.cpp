// Counts heap allocations made by the audio callback's thread while the engine plays. Every
// allocation of the process goes through the malloc family below, including operator new,
// FluidSynth's own and the OpenMP runtime's (Debian builds FluidSynth with OpenMP; its effects
// stage opens a parallel region in every synth block). All of them are held to zero; those made
// by the OpenMP runtime are also counted apart, so that a failure names them.

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "engine/MidiOutSink.h"
#include "engine/OutputRouting.h"

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations{0};
std::atomic<long> openMpAllocations{0};

bool calledFromOpenMpRuntime(void* caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libgomp") != nullptr;
}
} // namespace

#define noteAllocation()                                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        if (counting)                                                                                                  \
        {                                                                                                              \
            counting = false;                                                                                          \
            if (calledFromOpenMpRuntime(__builtin_return_address(0)))                                                  \
                openMpAllocations.fetch_add(1, std::memory_order_relaxed);                                             \
            else                                                                                                       \
                allocations.fetch_add(1, std::memory_order_relaxed);                                                   \
            counting = true;                                                                                           \
        }                                                                                                              \
    } while (false)

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }
    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign(alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
}

using namespace enginetest;

namespace
{
// A busy song: notes on every family, controllers, bends and program changes all through.
std::shared_ptr<const Song> busySong()
{
    SongBuilder song;
    for (int i = 0; i < 2000; ++i)
    {
        const int64_t t = 100 + i * 241;
        const int channel = i % 16;
        if (i % 50 == 0)
            song.program(t, channel, (i / 50 * 13) % 128);
        song.noteOn(t, channel, 36 + i % 48, 40 + i % 80)
            .cc(t + 3, channel, 7, 60 + i % 60)
            .cc(t + 5, channel, 11, 50 + i % 70)
            .at(t + 7, {uint8_t(0xE0 | channel), 0, uint8_t(64 + i % 16)})
            .noteOff(t + 2000, channel, 36 + i % 48);
    }
    return song.build();
}

std::shared_ptr<const StemSet> someStems()
{
    auto stems = std::make_shared<StemSet>();
    for (const int family : {Family::drums, Family::bass, Family::click})
    {
        StemTrack track;
        track.family = family;
        track.left.assign(48000 * 3, 0.1f);
        track.right.assign(48000 * 3, 0.2f);
        stems->tracks.push_back(std::move(track));
    }
    // And one streamed stem, its thread running.
    StemTrack streamed;
    streamed.family = Family::keys;
    const auto audio =
        testsupport::makeChannels(2, 48000 * 12, [](int, int64_t i) { return static_cast<float>(i % 200) / 400.0f; });
    streamed.streamer = std::make_shared<StemStreamer>(
        nullptr, testsupport::readerFor(testsupport::encodeAudio(audio, 48000.0)), 48000.0);
    streamed.streamer->preloadHead(nullptr, {});
    streamed.streamer->startStreaming();
    stems->tracks.push_back(std::move(streamed));
    stems->length = 48000 * 12;
    return stems;
}

class SilentDevice : public MidiOutSink::Device
{
public:
    void sendNow(const uint8_t*, int) override {}
    void sendAt(const uint8_t*, int, double) override {}
    void clearPending() override {}
};

struct AllocationCase
{
    const char* name;
    bool stems;
    bool external;
};

TEST(RenderAllocation, PlaybackAllocatesNothing)
{
    // The counter sees this thread's allocations.
    counting = true;
    void* probe = std::malloc(16);
    counting = false;
    std::free(probe);
    ASSERT_EQ(allocations.exchange(0), 1);

    const AllocationCase cases[] = {
        {"synth", false, false},
        {"synth and stems", true, false},
        {"external device and stems", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto engine = engineWithSoundFont();
        OutputRouting routing(*engine);
        routing.setClickRoute(OutputRouting::autoRoute);
        routing.setStemRoute(Family::bass, OutputRouting::stereoBase + 4);
        routing.prepareToPlay(256, 48000.0);
        MidiOutSink sink;
        if (c.external)
        {
            ASSERT_TRUE(sink.open(std::make_unique<SilentDevice>()));
            engine->setExternalOutput(&sink);
        }
        if (c.stems)
            engine->setStems(someStems());
        const auto first = busySong();
        const auto second = busySong();
        routing.setCurrentSong(first);
        engine->loadSong(first);
        engine->start();
        routing.transportRunning = true;

        // The device's buffer: six outputs, so the click and a stem family get outputs of their own.
        juce::AudioBuffer<float> device(6, 256);
        const juce::AudioSourceChannelInfo info(&device, 0, 256);
        long blocks = 0;
        counting = true;
        // Ten seconds of playback with faders moving, meters read, a seek, a stop and a start, and
        // a change of song; what the message thread does in between is not counted.
        for (int i = 0; i < 1875; ++i)
        {
            routing.getNextAudioBlock(info);
            ++blocks;
            counting = false;
            if (i % 10 == 0)
                engine->setFamilyVolume(i / 10 % 7, 40 + i % 80);
            if (i % 20 == 0)
                engine->takeMeters();
            if (i == 600)
                engine->seekSamples(48000);
            if (i == 900)
            {
                engine->stop();
                routing.transportRunning = false;
            }
            if (i == 905)
            {
                engine->start();
                routing.transportRunning = true;
            }
            if (i == 1200)
            {
                routing.setCurrentSong(second);
                engine->loadSong(second);
                engine->start();
            }
            counting = true;
        }
        counting = false;
        EXPECT_TRUE(engine->isPlaying());
        const long fromOpenMp = openMpAllocations.exchange(0);
        EXPECT_EQ(allocations.exchange(0) + fromOpenMp, 0)
            << "over " << blocks << " blocks, " << fromOpenMp << " of them by the OpenMP runtime";
        engine->setExternalOutput(nullptr);
    }
}

TEST(RenderAllocation, GoingOnToTheNextSongAllocatesNothing)
{
    // A short song with a held chord, then a busy song with stems readied as the next one: the
    // change, the old synth ringing out and being set aside, and the next song's playback.
    SongBuilder short_;
    short_.program(0, 0, 16).noteOn(0, 0, 60, 110).noteOn(0, 0, 64, 110).cc(4800, 0, 10, 64);
    const auto first = short_.build();
    const auto second = busySong();

    auto engine = engineWithSoundFont();
    OutputRouting routing(*engine);
    routing.prepareToPlay(256, 48000.0);
    routing.setCurrentSong(first);
    engine->loadSong(first);
    ASSERT_TRUE(engine->prepareNextSong({second, someStems(), 2, -3.0f, 1u << 3, 1}));
    engine->start();
    routing.transportRunning = true;

    juce::AudioBuffer<float> device(2, 256);
    const juce::AudioSourceChannelInfo info(&device, 0, 256);
    counting = true;
    for (int i = 0; i < 1500; ++i)
    {
        routing.getNextAudioBlock(info);
        counting = false;
        if (i % 20 == 0)
            engine->collectRetired();
        counting = true;
    }
    counting = false;
    EXPECT_EQ(engine->switchedSongToken(), 1u);
    EXPECT_TRUE(engine->isPlaying());
    const long fromOpenMp = openMpAllocations.exchange(0);
    EXPECT_EQ(allocations.exchange(0) + fromOpenMp, 0) << fromOpenMp << " of them by the OpenMP runtime";
}
} // namespace
