/*
 * Tests FluidSynthEngine with a real SoundFont and with a RecordingOutput standing in for an
 * external MIDI device. It covers SoundFont errors, sample-exact timing within the synth's
 * 64-frame blocks, and identical output for any host block size. It also covers how a seek
 * restores channel state and held notes, song-rate conversion, transposition, muting, family
 * faders sent as CC7 and CC11, filtering of repeated controller values, transport limits, meters,
 * sample-rate changes, song volume and clean song changes. The external fader updates are paced by
 * a clock the tests inject and advance by hand, so the 30 ms spacing can be tested without
 * waiting.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace enginetest;

namespace
{
// A clock for the external fader pacing that moves only when a test moves it.
std::atomic<int64_t> fakeNanoseconds{1'000'000'000};
// Handed to `setFaderClock`; it returns nanoseconds and changes only through `advanceMs`.
int64_t fakeClock()
{
    return fakeNanoseconds.load();
}
void advanceMs(int ms)
{
    // Milliseconds to nanoseconds: 31 ms adds 31,000,000.
    fakeNanoseconds += int64_t{ms} * 1'000'000;
}

// A failed load writes the reason into `error`, replacing "stale", and keeps the earlier SoundFont
// path. An empty path has its own message.
TEST(FluidSynthEngine, SoundFontErrorsKeepTheLoadedSoundFont)
{
    auto engine = engineWithSoundFont();
    struct Case
    {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"", "No SoundFont selected."},
        {"/nonexistent/missing.sf2", "FluidSynth could not load SoundFont:\n/nonexistent/missing.sf2"},
    };
    for (const auto& c : cases)
    {
        std::string error = "stale";
        EXPECT_FALSE(engine->loadSoundFont(c.path, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(engine->soundFontPath(), soundFont);
    }

    // The earlier SoundFont still plays.
    engine->loadSong(SongBuilder().noteOn(0, 0, 60, 100).noteOff(24000, 0, 60).build());
    engine->start();
    const auto out = renderFrames(*engine, 4800, 512);
    EXPECT_GE(firstSound(out.left), 0);
}

// With no SoundFont the output stays at zero, but playback still advances: 4800 frames rendered
// leave the position at 4800.
TEST(FluidSynthEngine, WithoutSoundFontTheSynthIsSilentButTimeRuns)
{
    FluidSynthEngine engine;
    EXPECT_EQ(engine.soundFontPath(), "");
    engine.loadSong(SongBuilder().noteOn(0, 0, 60, 100).noteOff(2400, 0, 60).build());
    engine.start();
    const auto out = renderFrames(engine, 4800, 480);
    EXPECT_EQ(firstSound(out.left), -1);
    EXPECT_EQ(engine.positionSamples(), 4800);
}

// A note struck at sample S sounds from the synth's next 64-frame block boundary at or after S.
TEST(FluidSynthEngine, NoteOnsetLiesWithinOneSynthBlockOfItsSample)
{
    // The positions include 0, just past a boundary (1, 65), just before one (63) and exactly on
    // one (64).
    for (const int64_t at : {0, 1, 63, 64, 65, 1000, 4099, 9000})
    {
        auto engine = engineWithSoundFont();
        engine->loadSong(SongBuilder().noteOn(at, 0, 60, 127).noteOff(at + 24000, 0, 60).build());
        engine->start();
        const auto out = renderFrames(*engine, at + 2048, 256);
        const int64_t onset = firstSound(out.left);
        SCOPED_TRACE("note at " + std::to_string(at) + ", onset " + std::to_string(onset));
        // The synth starts the voice with its first internal block after the note's sample; the
        // attack needs a few samples to pass the threshold.
        const int64_t boundary = (at + 63) / 64 * 64;
        EXPECT_GE(onset, boundary);
        EXPECT_LT(onset, boundary + 16);
        EXPECT_LT(onset, at + 64 + 16);
    }
}

// Forty note groups start at 37 + i × 3331, so they fall inside synth blocks. Each group adds
// program, controller, pitch-bend and drum events. The last note-off falls at 37 + 39 × 3331 +
// 2901 = 132847, inside the 140000 frames rendered.
TEST(FluidSynthEngine, OutputIsBitIdenticalForEveryBlockSize)
{
    SongBuilder song;
    song.program(0, 0, 0).program(0, 1, 33).program(0, 2, 48).cc(0, 0, 7, 110);
    for (int i = 0; i < 40; ++i)
    {
        const int64_t t = 37 + i * 3331; // odd positions, never on a block boundary
        song.noteOn(t, i % 3, 48 + (i * 7) % 24, 60 + i)
            .noteOn(t, 9, 36 + i % 10, 100)
            .cc(t + 11, 1, 11, 40 + i)
            .at(t + 17, {0xE0, 0, uint8_t(64 + i % 8)})
            .noteOff(t + 2900, i % 3, 48 + (i * 7) % 24)
            .noteOff(t + 2901, 9, 36 + i % 10);
    }
    const auto built = song.build();
    const int64_t frames = 140000;

    // A fresh engine each time: a reused synth keeps a faint reverb tail from the previous run.
    auto renderWith = [&](int blockSize)
    {
        auto engine = engineWithSoundFont();
        engine->loadSong(built);
        engine->setFamilyVolume(Family::bass, 90);
        engine->start();
        return renderFrames(*engine, frames, blockSize);
    };
    const auto reference = renderWith(512);
    ASSERT_GE(firstSound(reference.left), 0);
    // Block sizes that do not divide 64 (100, 441, 1000) must still match the 512-frame reference
    // bit for bit, which `memcmp` checks exactly.
    for (const int blockSize : {32, 64, 100, 128, 256, 441, 1000, 1024, 2048, 4096})
    {
        const auto out = renderWith(blockSize);
        EXPECT_EQ(0, std::memcmp(out.left.data(), reference.left.data(), reference.left.size() * sizeof(float)))
            << "block size " << blockSize;
        EXPECT_EQ(0, std::memcmp(out.right.data(), reference.right.data(), reference.right.size() * sizeof(float)))
            << "block size " << blockSize;
    }
}

// The chord holds from 1000 to 96000, and the next note starts at 144000. A seek to 48000 must
// sound at once; a seek to 120000 falls in the gap and must stay below 1e-4.
TEST(FluidSynthEngine, SeekIntoAHeldChordStrikesItAgainOnTheSynth)
{
    auto engine = engineWithSoundFont();
    engine->loadSong(SongBuilder()
                         .program(0, 0, 48)
                         .noteOn(1000, 0, 60, 100)
                         .noteOn(1000, 0, 64, 100)
                         .noteOff(96000, 0, 60)
                         .noteOff(96000, 0, 64)
                         .noteOn(144000, 0, 67, 100)
                         .build());
    struct Case
    {
        int64_t target;
        bool sounds;
    };
    // Inside the chord it sounds at once; between its end and the next note there is silence.
    for (const Case c : {Case{48000, true}, Case{120000, false}})
    {
        engine->seekSamples(c.target);
        engine->start();
        const auto out = renderFrames(*engine, 2048, 256);
        EXPECT_EQ(firstSound(out.left, 1e-4f) >= 0, c.sounds) << "seek to " << c.target;
        engine->stop();
    }
}

// After a seek the device first gets an all-notes-off, then immediate messages in the expected
// order: bank select and program, then CC0, CC7 and CC32, pitch bend and channel pressure, then
// the held notes. Key 40 goes out as 42 under transpose +2. The velocity-0 note and the note
// released at 4000 are not restruck. Channel 10's drum keeps key 36.
TEST(FluidSynthEngine, SeekRestoresStateBeforeRestrikingHeldNotes)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder()
                         .cc(0, 2, 0, 1)
                         .cc(0, 2, 32, 2)
                         .program(0, 2, 33)
                         .cc(0, 2, 7, 100)
                         .at(0, {0xE2, 0x10, 0x50})
                         .at(0, {0xD2, 30})
                         .noteOn(1000, 2, 40, 90)
                         .noteOn(2000, 2, 43, 0) // velocity 0: not held
                         .noteOn(3000, 2, 47, 80)
                         .noteOff(4000, 2, 47)
                         .noteOn(5000, 9, 36, 0x7F)
                         .noteOn(48000, 2, 50, 70) // exactly at the target: left for render
                         .build());
    engine->setTranspose(2);
    device.sent.clear();
    engine->seekSamples(48000);

    ASSERT_FALSE(device.sent.empty());
    EXPECT_EQ(device.sent.front().kind, Sent::allOff);
    std::vector<std::vector<uint8_t>> expected = {
        {0xB2, 0, 1},  {0xB2, 32, 2},      {0xC2, 33}, {0xB2, 0, 1},   {0xB2, 7, 100},
        {0xB2, 32, 2}, {0xE2, 0x10, 0x50}, {0xD2, 30}, {0x92, 42, 90}, {0x99, 36, 0x7F},
    };
    std::vector<std::vector<uint8_t>> got;
    for (const auto& s : device.sent)
    {
        if (s.kind == Sent::now)
            got.push_back(s.bytes);
    }
    EXPECT_EQ(got, expected);
    // Program 33 on channel 2 assigns the channel to the bass family during the chase.
    EXPECT_EQ(engine->getChannelState(2).family, Family::bass);

    // The note at the target itself is dispatched by the first block.
    device.sent.clear();
    engine->start();
    renderFrames(*engine, 256, 256);
    ASSERT_EQ(device.noteOns().size(), 1u);
    // The note at exactly the seek target is played by the first block, not by the chase,
    // transposed 50 to 52.
    EXPECT_EQ(device.noteOns()[0], (std::vector<uint8_t>{0x92, 52, 70}));
}

// External events carry their exact song sample, and the two note-ons at sample 100 keep their
// song order. `beginBlock` is called once per 100-frame block, so the third block starts at 200.
TEST(FluidSynthEngine, EventsGoOutAtTheirExactSampleInSongOrder)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder()
                         .noteOn(0, 0, 60, 100)
                         .noteOn(99, 0, 61, 100)
                         .noteOn(100, 0, 62, 100)
                         .noteOn(100, 0, 63, 100)
                         .noteOn(250, 0, 64, 100)
                         .build());
    device.sent.clear();
    engine->start();
    renderFrames(*engine, 400, 100);
    std::vector<std::pair<int, int64_t>> got;
    for (const auto& s : device.sent)
    {
        if (s.kind == Sent::timed && s.bytes[0] == 0x90)
            got.emplace_back(s.bytes[1], s.sample);
    }
    const std::vector<std::pair<int, int64_t>> expected = {{60, 0}, {61, 99}, {62, 100}, {63, 100}, {64, 250}};
    EXPECT_EQ(got, expected);
    ASSERT_EQ(device.blocks.size(), 4u);
    EXPECT_EQ(device.blocks[2], (std::pair<int64_t, int>{200, 100}));
}

// Event samples are scaled from the song's rate to the engine's 48000 Hz. 44100 at 44100 Hz is one
// second, or 48000. At 48000.0005 Hz the result rounds back to 44100. At 96000 Hz, 1001 becomes
// 500.5, expected as 501. The length adds the 96000-sample tail.
TEST(FluidSynthEngine, SongPositionsFollowTheEngineRate)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    struct Case
    {
        double songRate;
        int64_t eventSample;
        int64_t expected;
    };
    for (const Case c : {Case{44100.0, 44100, 48000}, Case{48000.0005, 44100, 44100}, Case{96000.0, 1001, 501}})
    {
        engine->loadSong(SongBuilder(c.songRate).noteOn(c.eventSample, 0, 60, 100).build());
        EXPECT_EQ(engine->lengthSamples(), c.expected + 96000);
        device.sent.clear();
        engine->start();
        renderFrames(*engine, c.expected + 10, 4096);
        ASSERT_EQ(device.noteOns().size(), 1u);
        for (const auto& s : device.sent)
        {
            if (s.kind == Sent::timed && s.bytes[0] == 0x90)
            {
                EXPECT_EQ(s.sample, c.expected) << "song rate " << c.songRate;
            }
        }
    }
}

struct NoteCase
{
    const char* name;
    int channel;
    int key;
    int transposeAtOn;
    int transposeAtOff;
    int expectedNote;
};

// The transpose in force at the note-on decides the note, and the note-off releases that same note
// even after the transpose changed. Results are clamped to 0–127 (126 + 5 gives 127, 2 - 24 gives
// 0). Channel 10 (index 9) is never transposed. `setTranspose` limits the value to 24, as the last
// check shows.
TEST(FluidSynthEngine, TransposedNotesReleaseTheNoteTheyStruck)
{
    const NoteCase cases[] = {
        {"up", 0, 60, 3, 3, 63},
        {"changed while sounding", 0, 60, 3, -5, 63},
        {"clamped high", 0, 126, 5, 0, 127},
        {"clamped low", 1, 2, -24, -24, 0},
        {"channel 10 never transposes", 9, 36, 7, 7, 36},
    };
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine->loadSong(SongBuilder().noteOn(0, c.channel, c.key, 100).noteOff(1000, c.channel, c.key).build());
        engine->setTranspose(c.transposeAtOn);
        device.sent.clear();
        engine->start();
        renderFrames(*engine, 500, 500);
        engine->setTranspose(c.transposeAtOff);
        renderFrames(*engine, 1000, 500);
        const auto ons = device.noteOns();
        const auto offs = device.messagesOfType(0x80);
        ASSERT_EQ(ons.size(), 1u);
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(ons[0][1], c.expectedNote);
        EXPECT_EQ(offs[0][1], c.expectedNote);
    }
    engine->setTranspose(99);
    EXPECT_EQ(engine->getTranspose(), 24);
}

// Channel 0 is muted by hand. Channels 1 (bass, program 33) and 10 (drums) belong to families that
// have stems, so only the guitar note on channel 2 is sent. Note-offs, program changes and pedals
// still go out, so nothing hangs and the device state stays in step.
TEST(FluidSynthEngine, MutedChannelsAndStemFamiliesGetNoNoteOns)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    // Channel 0 Keys, channel 1 Bass, channel 2 Guitars, channel 10 Drums.
    const auto song = SongBuilder()
                          .program(0, 0, 0)
                          .program(0, 1, 33)
                          .program(0, 2, 25)
                          .noteOn(100, 0, 60, 100)
                          .noteOn(100, 1, 40, 100)
                          .noteOn(100, 2, 50, 100)
                          .noteOn(100, 9, 36, 100)
                          .cc(200, 0, 64, 127)
                          .cc(200, 1, 64, 127)
                          .noteOff(300, 0, 60)
                          .noteOff(300, 1, 40)
                          .noteOff(300, 2, 50)
                          .noteOff(300, 9, 36)
                          .build();

    auto stems = std::make_shared<StemSet>();
    for (const int family : {Family::bass, Family::drums})
    {
        StemTrack track;
        track.family = family;
        track.left.assign(100, 0.0f);
        track.right.assign(100, 0.0f);
        stems->tracks.push_back(track);
    }
    engine->setStems(stems);
    engine->setChannelMuted(0, true);
    engine->loadSong(song);
    device.sent.clear();
    engine->start();
    renderFrames(*engine, 512, 512);

    const auto ons = device.noteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0], (std::vector<uint8_t>{0x92, 50, 100}));
    EXPECT_EQ(device.messagesOfType(0x80).size(), 4u); // every note-off still goes out
    EXPECT_EQ(device.messagesOfType(0xC0).size(), 3u); // and the programs
    // and the controllers: the first block's fader push (only channel 10 has a family yet, at the
    // General MIDI default volume 100 since the song never sets it), the pedals
    const std::vector<std::vector<uint8_t>> ccs = {{0xB9, 7, 100}, {0xB9, 11, 127}, {0xB0, 64, 127}, {0xB1, 64, 127}};
    EXPECT_EQ(device.messagesOfType(0xB0), ccs);

    // Muting silences the channel with the next block, timed after everything already scheduled;
    // unmuting sends nothing.
    device.sent.clear();
    // Muting takes effect in the next block. That block sends sustain off, all-sound-off and
    // all-notes-off on the channel, timed after messages already scheduled.
    engine->setChannelMuted(2, true);
    EXPECT_TRUE(device.sent.empty()); // the setter does not wait for the audio thread's lock
    renderFrames(*engine, 512, 512);
    const std::vector<std::vector<uint8_t>> silence = {{0xB2, 64, 0}, {0xB2, 123, 0}, {0xB2, 120, 0}};
    EXPECT_EQ(device.messagesOfType(0xB0), silence);
    for (const auto& s : device.sent)
        EXPECT_EQ(s.kind, Sent::timed);
    device.sent.clear();
    engine->setChannelMuted(2, false);
    // Index 16 is past the last channel and produces nothing.
    engine->setChannelMuted(16, true);
    renderFrames(*engine, 512, 512);
    EXPECT_TRUE(device.messagesOfType(0xB0).empty());
}

// Bass family channels here are 1 and 4 (programs 33 and 34). Turning the family off sends CC7 0
// and CC11 0 to both. Back on at 64, each channel's song value is scaled by 64/127. Channel 1's
// CC7 and CC11 of 100 become 50. Channel 4 uses the defaults 100 and 127, giving 50 and 64. The
// `advanceMs` calls pass the 30 ms pacing before each check.
TEST(FluidSynthEngine, FamilyFadersReachTheDestinationAsVolumeAndExpression)
{
    auto engine = engineWithSoundFont();
    engine->setFaderClock(fakeClock);
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder()
                         .program(0, 1, 33)
                         .program(0, 4, 34)
                         .cc(0, 1, 7, 100)
                         .cc(0, 1, 11, 100)
                         .noteOn(0, 1, 40, 100)
                         .noteOff(96000, 1, 40)
                         .build());
    engine->start();
    renderFrames(*engine, 256, 256); // pushes every fader once
    advanceMs(31);

    // Switched off: CC7 0 and CC11 0 on both Bass channels, notes keep coming.
    device.sent.clear();
    engine->setFamilyEnabled(Family::bass, false);
    renderFrames(*engine, 256, 256);
    std::vector<std::vector<uint8_t>> expected = {{0xB1, 7, 0}, {0xB1, 11, 0}, {0xB4, 7, 0}, {0xB4, 11, 0}};
    EXPECT_EQ(device.messagesOfType(0xB0), expected);

    // Back on at fader 64: lroundf(100 * 64 / 127) = 50; channel 4 never sent CC7 and stands at the
    // General MIDI default 100, so 50 too; its expression was never sent either: 127 * 64 / 127.
    advanceMs(35);
    device.sent.clear();
    engine->setFamilyEnabled(Family::bass, true);
    engine->setFamilyVolume(Family::bass, 64);
    renderFrames(*engine, 256, 256);
    expected = {{0xB1, 7, 50}, {0xB1, 11, 50}, {0xB4, 7, 50}, {0xB4, 11, 64}};
    EXPECT_EQ(device.messagesOfType(0xB0), expected);
    EXPECT_EQ(engine->getAdjustedChannelVolume(1), 50);
    EXPECT_EQ(engine->getFamilySettings(Family::bass).volume, 64);
}

// After a fader update goes out, the next one waits until 30 ms have passed on the fader clock. At
// 29 ms nothing is sent; at 30 ms the pending values go out. They are 100 × 50/127 ≈ 39.4, sent as
// 39, and 127 × 50/127 = 50.
TEST(FluidSynthEngine, ExternalFaderUpdatesWaitThirtyMilliseconds)
{
    auto engine = engineWithSoundFont();
    engine->setFaderClock(fakeClock);
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder().program(0, 1, 33).noteOn(0, 1, 40, 100).noteOff(480000, 1, 40).build());
    engine->start();
    renderFrames(*engine, 256, 256); // pushes every fader once
    advanceMs(31);

    device.sent.clear();
    engine->setFamilyVolume(Family::bass, 100);
    renderFrames(*engine, 256, 256);
    ASSERT_EQ(device.messagesOfType(0xB0).size(), 2u);

    device.sent.clear();
    engine->setFamilyVolume(Family::bass, 50);
    advanceMs(29);
    renderFrames(*engine, 256, 256);
    EXPECT_TRUE(device.messagesOfType(0xB0).empty()); // too soon: the bit stays set
    advanceMs(1);
    renderFrames(*engine, 256, 256);
    // The song never sets CC7: the channel stands at the General MIDI default 100.
    const std::vector<std::vector<uint8_t>> expected = {{0xB1, 7, 39}, {0xB1, 11, 50}};
    EXPECT_EQ(device.messagesOfType(0xB0), expected);
}

// For the external device, a repeated CC7 or CC91 value and a repeated identical pitch bend are
// dropped. The repeated sustain pedal (CC64) and a bend with a changed value are still sent.
TEST(FluidSynthEngine, RepeatedControllerValuesAreFilteredForExternalDevices)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder()
                         .cc(0, 3, 7, 100)
                         .cc(10, 3, 7, 100)
                         .cc(20, 3, 64, 127)
                         .cc(30, 3, 64, 127)
                         .cc(40, 3, 91, 40)
                         .cc(50, 3, 91, 40)
                         .at(60, {0xE3, 0, 0x40})
                         .at(70, {0xE3, 0, 0x40})
                         .at(80, {0xE3, 1, 0x40})
                         .build());
    device.sent.clear();
    engine->start();
    renderFrames(*engine, 256, 256);
    // The first block's fader push reaches channel 10 only: channel 4 has no family yet.
    const std::vector<std::vector<uint8_t>> ccs = {{0xB9, 7, 100},  {0xB9, 11, 127}, {0xB3, 7, 100},
                                                   {0xB3, 64, 127}, {0xB3, 64, 127}, {0xB3, 91, 40}};
    EXPECT_EQ(device.messagesOfType(0xB0), ccs);
    const std::vector<std::vector<uint8_t>> bends = {{0xE3, 0, 0x40}, {0xE3, 1, 0x40}};
    EXPECT_EQ(device.messagesOfType(0xE0), bends);

    // After a panic the device state is unknown again and the value goes out once more.
    engine->panic();
    engine->seekSamples(5);
    EXPECT_EQ(device.messagesOfType(0xB0).size(), ccs.size() + 1);
}

TEST(FluidSynthEngine, SwitchingToTheSynthChasesTheCurrentPosition)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder().program(0, 0, 0).noteOn(0, 0, 60, 110).noteOff(240000, 0, 60).build());
    engine->start();
    auto out = renderFrames(*engine, 48000, 512);
    EXPECT_EQ(firstSound(out.left), -1); // the external device plays, the synth is silent
    EXPECT_EQ(device.noteOns().size(), 1u);

    // Removing the external output sends it an all-notes-off as its last message. Playback keeps
    // running, and the synth picks up the note held since 0. Position is 48000 + 1024.
    engine->setExternalOutput(nullptr);
    EXPECT_EQ(device.sent.back().kind, Sent::allOff);
    EXPECT_TRUE(engine->isPlaying());
    out = renderFrames(*engine, 1024, 512);
    EXPECT_GE(firstSound(out.left, 1e-4f), 0); // the held note sounds on the synth
    EXPECT_EQ(engine->positionSamples(), 49024);
}

// Song length is the last event's sample plus 96000: 2000 + 96000 = 98000. Seeks clamp to 0 and to
// the length. A seek to the end also stops playback.
TEST(FluidSynthEngine, TransportAndLength)
{
    auto engine = engineWithSoundFont();
    EXPECT_EQ(engine->lengthSamples(), 0);
    engine->start();
    EXPECT_FALSE(engine->isPlaying()); // no song

    engine->loadSong(SongBuilder().noteOn(1000, 0, 60, 100).noteOff(2000, 0, 60).build());
    EXPECT_EQ(engine->lengthSamples(), 2000 + 96000);

    struct Case
    {
        int64_t target;
        int64_t position;
        bool playing;
    };
    for (const Case c : {Case{-500, 0, true}, Case{5000, 5000, true}, Case{1'000'000, 98000, false}})
    {
        engine->start();
        engine->seekSamples(c.target);
        EXPECT_EQ(engine->positionSamples(), c.position);
        EXPECT_EQ(engine->isPlaying(), c.playing);
    }

    // Playing to the end stops there; start rewinds.
    engine->seekSamples(97000);
    engine->start();
    renderFrames(*engine, 2048, 512);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->positionSamples(), 98000);
    engine->start();
    EXPECT_EQ(engine->positionSamples(), 0);
    engine->stop();
    renderFrames(*engine, 512, 512);
    EXPECT_EQ(engine->positionSamples(), 0);

    // A song without events has length 0: start rewinds and the first block ends it.
    engine->loadSong(std::make_shared<const Song>());
    engine->start();
    EXPECT_TRUE(engine->isPlaying());
    renderFrames(*engine, 256, 256);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->positionSamples(), 0);

    // A null song is ignored.
    engine->loadSong(nullptr);
    EXPECT_EQ(engine->lengthSamples(), 0);
}

// Family indices outside the valid range are logged to `std::clog` and leave all settings at their
// defaults (127, enabled). `setFamilyVolumeFactor` ignores them without logging, and reading an
// invalid family yields volume 0. A factor of 0.5 gives 63.5, read back as 64; NaN becomes 0.
TEST(FluidSynthEngine, InvalidFamilyIsLoggedAndIgnored)
{
    auto engine = engineWithSoundFont();
    std::ostringstream log;
    // `std::clog` is redirected into a string stream and then restored, so the log lines can be
    // compared exactly.
    auto* previous = std::clog.rdbuf(log.rdbuf());
    engine->setFamilyVolume(8, 10);
    engine->setFamilyEnabled(-1, false);
    engine->setFamilyVolumeFactor(9, 0.5f); // silently ignored
    std::clog.rdbuf(previous);
    EXPECT_EQ(log.str(), "[Mixer] Ongeldige family: 8\n[Mixer] Ongeldige family: -1\n");
    for (const auto& settings : engine->getAllFamilySettings())
    {
        EXPECT_EQ(settings.volume, 127);
        EXPECT_TRUE(settings.enabled);
    }
    EXPECT_EQ(engine->getFamilySettings(8).volume, 0);

    engine->setFamilyVolumeFactor(Family::keys, 0.5f);
    EXPECT_EQ(engine->getFamilySettings(Family::keys).volume, 64);
    engine->setFamilyVolumeFactor(Family::keys, std::nanf(""));
    EXPECT_EQ(engine->getFamilySettings(Family::keys).volume, 0);
}

TEST(FluidSynthEngine, MetersFollowNotesAndDecay)
{
    auto engine = engineWithSoundFont();
    engine->loadSong(SongBuilder().program(0, 0, 0).noteOn(0, 0, 60, 127).noteOn(0, 9, 36, 127).build());
    engine->setFamilyVolume(Family::drums, 127);
    engine->setFamilyEnabled(Family::keys, false);
    engine->start();
    renderFrames(*engine, 256, 256);
    // `takeMeters` clears what it returns: a second call right after, with no block in between,
    // reads 0.
    auto meters = engine->takeMeters();
    EXPECT_FLOAT_EQ(meters[Family::drums], 1.0f);
    EXPECT_FLOAT_EQ(meters[Family::keys], 0.0f); // switched off
    EXPECT_FLOAT_EQ(engine->takeMeters()[Family::drums], 0.0f);

    renderFrames(*engine, 12000, 12000); // a quarter second: the note level halves
    meters = engine->takeMeters();
    EXPECT_NEAR(meters[Family::drums], std::pow(2.0, -256.0 / 12000.0), 1e-5);
}

TEST(FluidSynthEngine, SampleRateChangeRecreatesTheSynth)
{
    auto engine = engineWithSoundFont();
    // A negative rate is ignored. At 44100 Hz the length of a song whose only event is at 0 is the
    // two-second tail, 88200 samples. The SoundFont is loaded again after the synth is rebuilt.
    engine->setSampleRate(44100.0);
    EXPECT_EQ(engine->getSampleRate(), 44100.0);
    engine->setSampleRate(-1.0);
    EXPECT_EQ(engine->getSampleRate(), 44100.0);
    engine->loadSong(SongBuilder().noteOn(0, 0, 60, 100).build());
    EXPECT_EQ(engine->lengthSamples(), 88200);
    engine->start();
    const auto out = renderFrames(*engine, 2048, 512);
    EXPECT_GE(firstSound(out.left), 0); // the SoundFont came back
}
} // namespace

namespace
{
// With an external device, -6 dB scales CC7 100 to 100 × 10^(-0.3) ≈ 50.1, sent as 50. With the
// synth, the song volume changes the synth's gain instead. -12 dB roughly quarters the peak, and
// -80 dB is held at -36 dB.
TEST(FluidSynthEngine, SongVolumeScalesExternalVolumesAndTheSynthGain)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->setSongVolumeDb(-6.0f);
    engine->loadSong(SongBuilder().program(0, 0, 0).cc(0, 0, 7, 100).noteOn(0, 0, 60, 100).build());
    device.sent.clear();
    engine->start();
    renderFrames(*engine, 256, 256);
    const auto ccs = device.messagesOfType(0xB0);
    ASSERT_FALSE(ccs.empty());
    EXPECT_EQ(ccs.back(), (std::vector<uint8_t>{0xB0, 7, uint8_t(std::lroundf(100 * std::pow(10.0f, -0.3f)))}));

    // With the synth the song volume acts on the synth's gain instead: -12 dB is a quarter.
    auto loudness = [](float db)
    {
        auto synth = engineWithSoundFont();
        synth->setSongVolumeDb(db);
        synth->loadSong(SongBuilder().program(0, 0, 0).noteOn(0, 0, 60, 100).build());
        synth->start();
        const auto out = renderFrames(*synth, 9600, 512);
        float peak = 0.0f;
        for (const float x : out.left)
            peak = std::max(peak, std::abs(x));
        return peak;
    };
    EXPECT_NEAR(loudness(-12.0f) / loudness(0.0f), std::pow(10.0f, -12.0f / 20.0f), 0.01);
    EXPECT_NEAR(loudness(-80.0f) / loudness(0.0f), std::pow(10.0f, -36.0f / 20.0f), 0.002); // clamped at -36 dB
}

TEST(FluidSynthEngine, SoundFontThatVanishesBeforeARateChangeIsLogged)
{
    // The process id makes the copy's name unique; the copy is deleted after loading, so the
    // reload triggered by the rate change fails.
    const auto copy =
        std::filesystem::temp_directory_path() / ("tolva-engine-test-" + std::to_string(::getpid()) + ".sf2");
    std::filesystem::copy_file(soundFont, copy, std::filesystem::copy_options::overwrite_existing);
    FluidSynthEngine engine;
    std::string error;
    ASSERT_TRUE(engine.loadSoundFont(copy.string(), error)) << error;
    std::filesystem::remove(copy);

    std::ostringstream log;
    auto* previous = std::clog.rdbuf(log.rdbuf());
    engine.setSampleRate(44100.0);
    std::clog.rdbuf(previous);
    // The failed reload is logged with the path; playback then continues without sound while time
    // still advances.
    EXPECT_EQ(log.str(), "[FluidSynth] SoundFont opnieuw laden mislukt: " + copy.string() + "\n");

    // Playback goes on silently.
    engine.loadSong(SongBuilder().noteOn(0, 0, 60, 100).build());
    engine.start();
    const auto out = renderFrames(engine, 4096, 512);
    EXPECT_EQ(firstSound(out.left), -1);
    EXPECT_EQ(engine.positionSamples(), 4096);
}
} // namespace

namespace
{
// Bounded by both `to` and the vector size.
float peakOf(const std::vector<float>& samples, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to && i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// Unlike `peakOf`, this needs `from < to <= samples.size()`.
double rmsOf(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// A song that never sets a channel's volume sounds the same after its fader went away and came
// back: the synth starts every channel at volume 100, and so does what the faders scale.
TEST(FluidSynthEngine, FaderAtItsDefaultLeavesTheSongsLoudnessUnchanged)
{
    // One note held for two seconds. The fader drops to 40 for 4800 samples and returns to 127.
    // From 19200 on, the loudness must match an untouched run within 1%. The dip is measured from
    // 12000, a little after the fader move at 9600.
    const auto song = SongBuilder().program(0, 0, 19).noteOn(0, 0, 60, 100).noteOff(96000, 0, 60).build();
    auto play = [&](bool moveFader)
    {
        auto engine = engineWithSoundFont();
        engine->loadSong(song);
        engine->start();
        Stereo out = renderFrames(*engine, 9600, 256);
        if (moveFader)
            engine->setFamilyVolume(Family::keys, 40);
        const Stereo dip = renderFrames(*engine, 4800, 256);
        if (moveFader)
            engine->setFamilyVolume(Family::keys, 127);
        const Stereo rest = renderFrames(*engine, 19200, 256);
        out.left.insert(out.left.end(), dip.left.begin(), dip.left.end());
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        return out.left;
    };
    const auto untouched = play(false);
    const auto moved = play(true);
    ASSERT_GT(rmsOf(untouched, 19200, 33600), 1e-3);
    EXPECT_LT(rmsOf(moved, 9600 + 2400, 14400), 0.5 * rmsOf(untouched, 9600 + 2400, 14400)); // the dip is heard
    EXPECT_NEAR(rmsOf(moved, 19200, 33600) / rmsOf(untouched, 19200, 33600), 1.0, 0.01);
}

// A busy song of held notes on every channel, cut off by a stop and a change of song: nothing of
// it may sound in the next song. A full synth is the hard case for the reset.
TEST(FluidSynthEngine, NothingOfTheLastSongSoundsAfterASongChange)
{
    SongBuilder busy;
    for (int channel = 0; channel < 16; ++channel)
        busy.program(0, channel, channel == 9 ? 0 : 16 + channel * 3); // organs, strings, pads
    for (int channel = 0; channel < 16; ++channel)
    {
        busy.cc(10, channel, 64, 127);
        for (int key = 40; key < 56; ++key)
            busy.noteOn(20, channel, key, 120);
    }
    busy.noteOff(480000, 0, 40);

    auto engine = engineWithSoundFont();
    engine->loadSong(busy.build());
    engine->start();
    const auto before = renderFrames(*engine, 24000, 256);
    ASSERT_GT(peakOf(before.left, 12000, 24000), 0.05f);
    engine->stop();

    engine->loadSong(SongBuilder().noteOn(480000, 0, 60, 100).build());
    engine->start();
    const auto after = renderFrames(*engine, 48000, 256);
    EXPECT_LT(peakOf(after.left, 0, after.left.size()), 1e-6f);
    EXPECT_LT(peakOf(after.right, 0, after.right.size()), 1e-6f);
}

// A stop leaves no note hanging on an external module, even one whose notes were scheduled ahead;
// the next start strikes the held notes again where the song stands.
TEST(FluidSynthEngine, StopReleasesExternalNotesAndStartRestoresThem)
{
    auto engine = engineWithSoundFont();
    RecordingOutput device;
    engine->setExternalOutput(&device);
    engine->loadSong(SongBuilder()
                         .program(0, 0, 48)
                         .cc(0, 0, 64, 127)
                         .noteOn(100, 0, 60, 90)
                         .noteOn(100, 9, 36, 100)
                         .noteOff(96000, 0, 60)
                         .noteOff(96000, 9, 36)
                         .build());
    engine->start();
    renderFrames(*engine, 4800, 256);
    ASSERT_EQ(device.noteOns().size(), 2u);

    device.sent.clear();
    engine->stop();
    engine->serviceIdle(); // what the audio callback does while the song does not play
    const std::vector<std::vector<uint8_t>> released = {{0x80, 60, 0}, {0xB0, 64, 0}, {0x89, 36, 0}};
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& s : device.sent)
    {
        EXPECT_EQ(s.kind, Sent::timed); // after everything already scheduled
        EXPECT_EQ(s.sample, 4800);
        sent.push_back(s.bytes);
    }
    EXPECT_EQ(sent, released);
    EXPECT_EQ(engine->positionSamples(), 4800);

    device.sent.clear();
    engine->start();
    renderFrames(*engine, 256, 256);
    const std::vector<std::vector<uint8_t>> restruck = {{0x90, 60, 90}, {0x99, 36, 100}};
    EXPECT_EQ(device.noteOns(), restruck);
    const auto ccs = device.messagesOfType(0xB0);
    EXPECT_NE(std::find(ccs.begin(), ccs.end(), std::vector<uint8_t>{0xB0, 64, 127}), ccs.end());
    EXPECT_EQ(engine->positionSamples(), 4800 + 256);
    EXPECT_TRUE(engine->isPlaying());

    // A start right after a stop, before any block, finds the notes still sounding: nothing to redo.
    device.sent.clear();
    // Between this stop and start no block or idle call ran, so the releases never went out and
    // the notes are still held. Nothing is released or restruck.
    engine->stop();
    engine->start();
    renderFrames(*engine, 256, 256);
    EXPECT_TRUE(device.noteOns().empty());
    EXPECT_TRUE(device.messagesOfType(0x80).empty());
}
} // namespace
