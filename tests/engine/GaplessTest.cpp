// The next song readied while the current one plays: it starts at the sample where the current one
// ends, with its own settings, while the synth of the song before rings out beneath it.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace enginetest;

namespace
{
constexpr int64_t stemFrames = 100'000; // not a multiple of the block sizes below

// A package-like song: one controller event, and a stem of a constant value in one family that
// makes the song `stemFrames` long.
struct StemSong
{
    std::shared_ptr<const Song> song;
    std::shared_ptr<const StemSet> stems;
};

StemSong stemSong(int family, float value)
{
    StemSong result;
    result.song = SongBuilder().cc(0, 0, 10, 64).build();
    auto stems = std::make_shared<StemSet>();
    StemTrack track;
    track.family = family;
    track.left.assign(stemFrames, value);
    track.right.assign(stemFrames, value);
    stems->tracks.push_back(std::move(track));
    stems->length = stemFrames;
    result.stems = stems;
    return result;
}

// Renders `frames` in blocks and keeps what one family's bus carried.
std::vector<float> renderBus(FluidSynthEngine& engine, int family, int64_t frames, int blockSize)
{
    std::vector<float> bus;
    std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
    for (int64_t done = 0; done < frames; done += blockSize)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, frames - done));
        float* out[2] = {left.data(), right.data()};
        engine.render(out, 2, n, nullptr);
        const bool carried = (engine.stemFamilyMaskForCallback() & (1 << family)) != 0;
        for (int i = 0; i < n; ++i)
            bus.push_back(carried ? engine.familyBusLeft(family)[i] : 0.0f);
    }
    return bus;
}

// A sustained organ note from the first sample; the last event at `lastEvent` makes the song two
// seconds longer than that.
std::shared_ptr<const Song> organSong(int key, int64_t lastEvent)
{
    return SongBuilder().program(0, 0, 16).noteOn(0, 0, key, 110).cc(lastEvent, 0, 10, 64).build();
}
} // namespace

TEST(Gapless, StemsOfTheNextSongStartAtTheSampleTheLastOneEnds)
{
    for (const int blockSize : {256, 1000})
    {
        SCOPED_TRACE(blockSize);
        auto engine = engineWithSoundFont();
        const auto first = stemSong(Family::drums, 0.25f);
        const auto second = stemSong(Family::bass, 0.5f);
        engine->setStems(first.stems);
        engine->loadSong(first.song);
        ASSERT_EQ(engine->lengthSamples(), stemFrames);
        ASSERT_TRUE(engine->prepareNextSong({second.song, second.stems, 0, 0.0f, 0, 7}));
        engine->start();

        // Render both families' buses across the change.
        std::vector<float> drums, bass;
        std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
        for (int64_t done = 0; done < stemFrames + 5000; done += blockSize)
        {
            float* out[2] = {left.data(), right.data()};
            engine->render(out, 2, blockSize, nullptr);
            const int mask = engine->stemFamilyMaskForCallback();
            for (int i = 0; i < blockSize; ++i)
            {
                drums.push_back((mask & (1 << Family::drums)) != 0 ? engine->familyBusLeft(Family::drums)[i] : 0.0f);
                bass.push_back((mask & (1 << Family::bass)) != 0 ? engine->familyBusLeft(Family::bass)[i] : 0.0f);
            }
        }
        EXPECT_EQ(engine->switchedSongToken(), 7u);
        EXPECT_TRUE(engine->isPlaying());
        const int64_t total = static_cast<int64_t>(drums.size());
        EXPECT_EQ(engine->positionSamples(), total - stemFrames);

        // Every sample before the change is the first song's, every one after it the second's.
        int64_t wrong = 0;
        for (int64_t i = 0; i < total; ++i)
        {
            const bool before = i < stemFrames;
            if (drums[static_cast<size_t>(i)] != (before ? 0.25f : 0.0f)
                || bass[static_cast<size_t>(i)] != (before ? 0.0f : 0.5f))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Gapless, TheLastSynthRingsOutUnderTheNextSongAndTheNextOneHasItsOwnTranspose)
{
    const int64_t lastEvent = 24'000;
    const int64_t length = lastEvent + 96'000;
    // The first song alone: a held organ note, cut at its end.
    auto alone = engineWithSoundFont();
    alone->loadSong(organSong(60, lastEvent));
    alone->start();
    const auto single = renderFrames(*alone, length + 9600, 256);
    EXPECT_FALSE(alone->isPlaying());
    EXPECT_EQ(firstSound(single.left, 1e-4f, static_cast<size_t>(length) + 4800), -1); // silence after it

    // The same song followed by a song that plays nothing: what sounds after the change is the
    // first synth's release and reverb, as loud at the change as the song was just before it.
    auto engine = engineWithSoundFont();
    engine->loadSong(organSong(60, lastEvent));
    ASSERT_TRUE(engine->prepareNextSong(
        {SongBuilder().cc(0, 0, 10, 64).cc(lastEvent, 0, 10, 64).build(), nullptr, 0, 0.0f, 0, 1}));
    engine->start();
    const auto both = renderFrames(*engine, length + 9600, 256);
    EXPECT_EQ(engine->switchedSongToken(), 1u);
    for (int64_t i = 0; i < length; ++i)
        ASSERT_EQ(both.left[static_cast<size_t>(i)], single.left[static_cast<size_t>(i)]) << i;
    auto peak = [&](int64_t from, int64_t to)
    {
        float p = 0.0f;
        for (int64_t i = from; i < to; ++i)
            p = std::max(p, std::abs(both.left[static_cast<size_t>(i)]));
        return p;
    };
    const float before = peak(length - 480, length);
    EXPECT_GT(before, 0.01f);
    const float after = peak(length, length + 48);
    EXPECT_GT(after, 0.01f);                                     // no cut at the change
    EXPECT_LT(peak(length + 7200, length + 9600), after * 0.5f); // a release, dying away

    // The synth that rang out comes back as the spare once collected; the next song after that
    // plays its note transposed as readied, at its first sample.
    for (int i = 0; i < 40 && engine->isPlaying(); ++i)
    {
        renderFrames(*engine, 4800, 256);
        engine->collectRetired();
    }
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder().noteOn(0, 0, 60, 100).cc(100, 0, 10, 64).build());
    ASSERT_TRUE(engine->prepareNextSong(
        {SongBuilder().noteOn(0, 0, 60, 100).noteOn(0, 1, 64, 100).build(), nullptr, 3, 0.0f, 1u << 1, 2}));
    engine->start();
    device.sent.clear();
    device.blocks.clear();
    renderFrames(*engine, 100 + 96'000 + 512, 256);
    ASSERT_EQ(engine->switchedSongToken(), 2u);

    // The old song's note-off at its end, then the new song's set-up timed at its first sample
    // (sustain off, sounds off, notes off on every channel), then its notes: transposed, the
    // muted channel left out.
    const auto ons = device.noteOns();
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0], (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(ons[1], (std::vector<uint8_t>{0x90, 63, 100}));
    size_t noteOff = 0, firstSetUp = 0, noteOn = 0;
    for (size_t i = 0; i < device.sent.size(); ++i)
    {
        const auto& s = device.sent[i];
        if (s.bytes.size() == 3 && s.bytes[0] == 0x80 && s.bytes[1] == 60)
            noteOff = i + 1;
        if (firstSetUp == 0 && s.bytes.size() == 3 && s.bytes[0] == 0xB0 && s.bytes[1] == 123 && noteOff != 0)
            firstSetUp = i + 1;
        if (s.bytes.size() == 3 && s.bytes[0] == 0x90 && s.bytes[2] > 0)
            noteOn = i + 1;
    }
    ASSERT_NE(noteOff, 0u);
    ASSERT_NE(firstSetUp, 0u);
    EXPECT_LT(noteOff, firstSetUp);
    EXPECT_LT(firstSetUp, noteOn);
    EXPECT_EQ(device.sent[noteOff - 1].kind, Sent::timed);
    EXPECT_EQ(device.sent[noteOff - 1].sample, 96'100);
    EXPECT_EQ(device.sent[firstSetUp - 1].kind, Sent::timed);
    EXPECT_EQ(device.sent[firstSetUp - 1].sample, 0);
    EXPECT_EQ(device.sent[noteOn - 1].sample, 0);
    // The device clock of the new song's sample 0 is the old song's end: its block began that many
    // samples before it.
    const int64_t offset = 96'100 % 256;
    EXPECT_NE(std::find(device.blocks.begin(), device.blocks.end(), std::pair<int64_t, int>(-offset, 256)),
              device.blocks.end());
    engine->setExternalOutput(nullptr);
}

TEST(Gapless, ReadiedSongsAreReplacedAndDroppedAsTheFlowChanges)
{
    auto engine = engineWithSoundFont();
    const auto first = stemSong(Family::drums, 0.25f);
    const auto second = stemSong(Family::bass, 0.5f);
    const auto third = stemSong(Family::keys, 0.75f);

    struct Case
    {
        const char* name;
        int change; // 0 replace, 1 cancel, 2 load another song, 3 another SoundFont
        uint64_t expectedToken;
    };
    const Case cases[] = {{"a newer one replaces it", 0, 3},
                          {"cancelled", 1, 0},
                          {"a song loaded", 2, 0},
                          {"the SoundFont changed", 3, 0}};
    uint64_t lastToken = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine->setStems(first.stems);
        engine->loadSong(first.song);
        ASSERT_TRUE(engine->prepareNextSong({second.song, second.stems, 0, 0.0f, 0, 2}));
        if (c.change == 0)
        {
            ASSERT_TRUE(engine->prepareNextSong({third.song, third.stems, 0, 0.0f, 0, 3}));
        }
        if (c.change == 1)
            engine->cancelNextSong();
        if (c.change == 2)
        {
            engine->setStems(first.stems);
            engine->loadSong(first.song);
        }
        std::string error;
        if (c.change == 3)
        {
            ASSERT_TRUE(engine->loadSoundFont(soundFont, error)) << error;
        }
        engine->start();
        const auto keys = renderBus(*engine, Family::keys, stemFrames + 2048, 512);
        if (c.expectedToken == 0)
        {
            // Nothing readied: the song ends and stops as it always did.
            EXPECT_FALSE(engine->isPlaying());
            EXPECT_EQ(engine->switchedSongToken(), lastToken);
        }
        else
        {
            EXPECT_TRUE(engine->isPlaying());
            EXPECT_EQ(engine->switchedSongToken(), c.expectedToken);
            EXPECT_EQ(keys.back(), 0.75f);
            lastToken = c.expectedToken;
        }
        engine->stop();
        engine->collectRetired();
    }
}

TEST(Gapless, ANextSongWaitsUntilTheLastChangeIsCollected)
{
    // The audio callback frees nothing: until the message thread has collected what the last
    // change set aside, the following song ends as songs without a next one do.
    auto engine = engineWithSoundFont();
    const auto first = stemSong(Family::drums, 0.25f);
    const auto second = stemSong(Family::bass, 0.5f);
    engine->setStems(first.stems);
    engine->loadSong(first.song);
    ASSERT_TRUE(engine->prepareNextSong({second.song, second.stems, 0, 0.0f, 0, 1}));
    engine->start();
    renderFrames(*engine, stemFrames + 512, 512);
    ASSERT_EQ(engine->switchedSongToken(), 1u);
    ASSERT_TRUE(engine->prepareNextSong({first.song, first.stems, 0, 0.0f, 0, 2}));
    renderFrames(*engine, stemFrames + 1024, 512);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->switchedSongToken(), 1u);

    // Collected, the same change goes through.
    engine->collectRetired();
    engine->seekSamples(0);
    engine->start();
    renderFrames(*engine, stemFrames + 512, 512);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(engine->switchedSongToken(), 2u);
}

TEST(Gapless, ReadyingAndCollectingWhileTheAudioThreadPlays)
{
    // The audio thread renders without pause while this one readies, replaces, cancels and
    // collects next songs and loads others, as the window's timer does while the set plays.
    auto engine = engineWithSoundFont();
    const auto first = stemSong(Family::drums, 0.25f);
    const auto second = stemSong(Family::bass, 0.5f);
    const auto organ = organSong(60, 2400);
    engine->setStems(first.stems);
    engine->loadSong(first.song);
    engine->start();

    std::atomic<bool> done{false};
    std::atomic<int64_t> blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(256), right(256), click(256);
            while (!done.load())
            {
                float* out[2] = {left.data(), right.data()};
                engine->render(out, 2, 256, click.data());
                if (!engine->isPlaying())
                    engine->start(); // from the top when nothing was readied in time
                blocks.fetch_add(1);
            }
        });

    uint64_t token = 0;
    int64_t lastBlocks = 0;
    for (int i = 0; i < 150; ++i)
    {
        const bool stems = i % 2 == 0;
        ASSERT_TRUE(engine->prepareNextSong({stems ? second.song : organ, stems ? second.stems : nullptr, i % 5 - 2,
                                             static_cast<float>(i % 7 - 3), 0, ++token}));
        if (i % 11 == 0)
            engine->cancelNextSong();
        if (i % 37 == 0)
        {
            engine->setStems(first.stems);
            engine->loadSong(first.song);
            engine->start();
        }
        engine->collectRetired();
        // Let the audio thread get on with it between steps.
        while (blocks.load() < lastBlocks + 30)
            std::this_thread::yield();
        lastBlocks = blocks.load();
    }
    done = true;
    audio.join();
    engine->collectRetired();
    EXPECT_GT(engine->switchedSongToken(), 0u);
}
