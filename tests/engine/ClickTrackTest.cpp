/*
 * Tests how FluidSynthEngine places click-track beats from a song's time signatures and tempo map,
 * how it renders those clicks with offset, level and on/off switch, and how stem tracks mix into
 * the family buses. `timedSong` builds songs whose single event fixes the song's end. The engine
 * needs no SoundFont here, because the click and stems do not come from the synth. Click tests
 * compare rendered samples with an exact model of the click waveform.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace enginetest;

namespace
{
struct Signature
{
    // Tick of the signature change in the 480-PPQ grid.
    int64_t tick;
    int numerator;
    int denominator;
};

// A song at 480 ticks per quarter note whose last event lies at endTick.
std::shared_ptr<const Song> timedSong(std::vector<Signature> signatures, int64_t endTick,
                                      std::vector<TempoPoint> tempos = {{0, 0.0, 120.0}})
{
    Song song;
    song.ticksPerQuarterNote = 480;
    song.tempoPoints = std::move(tempos);
    for (const auto& s : signatures)
        song.timeSignatures.push_back(TimeSignaturePoint{s.tick, 0.0, s.numerator, s.denominator});
    // This single note-on is the song's last event; the cases show beats only at ticks strictly
    // before it (4/4 ending at 3840 stops at 3360).
    RawMidiEvent last;
    last.tick = endTick;
    last.sample = endTick * 50;
    last.bytes = {0x90, 60, 100};
    song.events.push_back(last);
    return std::make_shared<const Song>(song);
}

// `accents` holds 1 where a beat starts a bar and 0 elsewhere, one entry per expected beat.
struct BeatCase
{
    const char* name;
    std::vector<Signature> signatures;
    int64_t endTick;
    std::vector<int64_t> ticks; // expected beats in ticks (at 120 BPM a tick is 50 samples)
    std::vector<uint8_t> accents;
};

TEST(ClickTrack, BeatsFollowTimeSignatures)
{
    // The cases set the beat unit per meter. 6/8 and 12/8 beat in dotted quarters (720 ticks). 7/8
    // and 3/8 beat in eighths (240), and 2/2 in halves (960). No signature counts as 4/4. In the
    // last case the 3/4 change at tick 600 restarts the bar there: 600 is accented, and 600 + 3 ×
    // 480 = 2040 starts the next bar.
    const BeatCase cases[] = {
        {"4/4", {{0, 4, 4}}, 3840, {0, 480, 960, 1440, 1920, 2400, 2880, 3360}, {1, 0, 0, 0, 1, 0, 0, 0}},
        {"no signature counts as 4/4", {}, 2400, {0, 480, 960, 1440, 1920}, {1, 0, 0, 0, 1}},
        {"6/8: two dotted quarters", {{0, 6, 8}}, 2881, {0, 720, 1440, 2160, 2880}, {1, 0, 1, 0, 1}},
        {"12/8: four dotted quarters", {{0, 12, 8}}, 2900, {0, 720, 1440, 2160, 2880}, {1, 0, 0, 0, 1}},
        {"7/8: seven eighths",
         {{0, 7, 8}},
         1921,
         {0, 240, 480, 720, 960, 1200, 1440, 1680, 1920},
         {1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"3/8: eighths", {{0, 3, 8}}, 960, {0, 240, 480, 720}, {1, 0, 0, 1}},
        {"2/2: halves", {{0, 2, 2}}, 3000, {0, 960, 1920, 2880}, {1, 0, 1, 0}},
        {"4/4 to 3/4 mid-bar starts a bar",
         {{0, 4, 4}, {600, 3, 4}},
         2100,
         {0, 480, 600, 1080, 1560, 2040},
         {1, 0, 1, 0, 0, 1}},
    };
    // One engine serves every case: each `loadSong` replaces the previous beat list.
    auto engine = std::make_unique<FluidSynthEngine>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine->loadSong(timedSong(c.signatures, c.endTick));
        std::vector<int64_t> expected;
        for (const auto tick : c.ticks)
            expected.push_back(tick * 50);
        EXPECT_EQ(engine->clickTimesCopy(), expected);
        EXPECT_EQ(engine->clickAccentsCopy(), c.accents);
    }
}

TEST(ClickTrack, BeatsFollowTempoChangesAndTheEngineRate)
{
    auto engine = std::make_unique<FluidSynthEngine>();
    // 120 BPM, then 60 BPM from tick 960 (one second).
    engine->loadSong(timedSong({{0, 4, 4}}, 2000, {{0, 0.0, 120.0}, {960, 1.0, 60.0}}));
    EXPECT_EQ(engine->clickTimesCopy(), (std::vector<int64_t>{0, 24000, 48000, 96000, 144000}));

    // Changing the rate recomputes the same beat times in seconds at the new rate (0.5 s = 22050
    // samples) without reloading the song.
    engine->setSampleRate(44100.0);
    EXPECT_EQ(engine->clickTimesCopy(), (std::vector<int64_t>{0, 22050, 44100, 88200, 132300}));

    // Without timing (a package with stems only) or without events there is no click.
    Song untimed = *timedSong({{0, 4, 4}}, 2000);
    untimed.hasTiming = false;
    engine->loadSong(std::make_shared<const Song>(untimed));
    EXPECT_TRUE(engine->clickTimesCopy().empty());
    engine->loadSong(std::make_shared<const Song>());
    EXPECT_TRUE(engine->clickTimesCopy().empty());
}

// Expected click: a sine at 1760 Hz for an accented beat, 1175 Hz otherwise. It decays with an 8
// ms time constant, ramps in linearly over the first 1 ms and is scaled by `level`. `sinceStart`
// counts samples at 48000 Hz.
double clickSample(int64_t sinceStart, bool accent, double level)
{
    const double x = static_cast<double>(sinceStart) / 48000.0;
    const double omega = 2.0 * std::numbers::pi * (accent ? 1760.0 : 1175.0);
    return std::sin(x * omega) * std::exp(x / -0.008) * std::min(x / 0.001, 1.0) * level;
}

struct ClickCase
{
    const char* name;
    int offsetMs;
    bool external;
    int volume;
    bool enabled;
    // Can be negative, when the click starts before its beat.
    int64_t expectedShift; // samples the clicks start after their beats
};

TEST(ClickTrack, RendersTheClickAtItsBeatsWithOffsetAndLevel)
{
    // Shifts at 48000 Hz: the external device's 20 ms is 960 samples, and 500 ms is 24000. An
    // offset of -100 ms (-4800) puts the whole first click before the song start, so it
    // contributes nothing. The 900 ms offset is expected to be clamped to 500 ms.
    const ClickCase cases[] = {
        {"on the beat", 0, false, 127, true, 0},
        {"external device adds 20 ms", 0, true, 127, true, 960},
        {"half a second later", 500, false, 127, true, 24000},
        {"earlier, the first click cut", -100, false, 127, true, -4800},
        {"quieter", 0, false, 64, true, 0},
        {"clamped offset", 900, false, 127, true, 24000},
        {"fader at 0", 0, false, 0, true, 0},
        {"switched off", 0, false, 127, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<FluidSynthEngine>();
        RecordingOutput device;
        if (c.external)
            engine->setExternalOutput(&device);
        engine->setClickOffsetMs(c.offsetMs);
        engine->setFamilyVolume(Family::click, c.volume);
        engine->setFamilyEnabled(Family::click, c.enabled);
        engine->loadSong(timedSong({{0, 4, 4}}, 3840));
        engine->start();
        std::vector<float> click;
        // 60000 frames in blocks of 1000 cover the beats at 0, 24000 and 48000 samples, hence
        // three beats in the check below.
        renderFrames(*engine, 60000, 1000, &click); // clicks cross block boundaries

        const bool audible = c.volume > 0 && c.enabled;
        // Full fader (127) gives a click amplitude of 0.7; fader 64 gives 64 × 0.7 / 127 ≈ 0.353.
        const double level = c.volume * 0.7 / 127.0;
        // Each click is expected to last exactly 2160 samples (45 ms). Past that the model expects
        // silence, so a longer tail would exceed the 1e-6 tolerance.
        const int64_t length = 2160;
        double worst = 0.0;
        for (int64_t s = 0; s < static_cast<int64_t>(click.size()); ++s)
        {
            double expected = 0.0;
            for (int beat = 0; beat < 3 && audible; ++beat)
            {
                const int64_t start = beat * 24000 + c.expectedShift;
                if (s >= start && s < start + length)
                    expected += clickSample(s - start, beat == 0, level);
            }
            worst = std::max(worst, std::abs(expected - click[static_cast<size_t>(s)]));
        }
        EXPECT_LT(worst, 1e-6);
        // The click meter must show more than half the click amplitude when audible, and exactly
        // zero when the fader is at 0 or the click is off.
        const float peak = engine->takeMeters()[Family::click];
        if (audible)
            EXPECT_GT(peak, 0.5f * level);
        else
            EXPECT_EQ(peak, 0.0f);
    }
}

// A stem holding a constant value on each side.
StemTrack constantStem(int family, float left, float right, size_t frames, float gain = 1.0f, int64_t offset = 0)
{
    // Every frame holds the same pair of values, so any bus sample equals a simple product of
    // gains that the test can predict.
    StemTrack track;
    track.family = family;
    track.gain = gain;
    track.offset = offset;
    track.left.assign(frames, left);
    track.right.assign(frames, right);
    return track;
}

// Mixes two bass stems (one with gain 2, starting at sample 100 and lasting 1000 frames) and a
// click stem. The bus values show the fader factor applied squared (g × g) and the song volume
// applied as 10^(dB/20). The stem-family mask has one bit per family that holds a stem.
TEST(StemMix, StemsReachTheirFamilyBusWithFaderGainAndSongVolume)
{
    auto engine = std::make_unique<FluidSynthEngine>();
    auto stems = std::make_shared<StemSet>();
    stems->tracks.push_back(constantStem(Family::bass, 0.5f, 0.25f, 1000, 2.0f, 100));
    stems->tracks.push_back(constantStem(Family::bass, 0.1f, 0.1f, 48000));
    stems->tracks.push_back(constantStem(Family::click, 0.6f, 0.2f, 48000));
    stems->length = 48000;
    engine->setStems(stems);
    EXPECT_EQ(engine->stemFamilyMaskForCallback(), (1 << Family::bass) | (1 << Family::click));

    engine->setFamilyVolume(Family::bass, 64);
    engine->setFamilyVolume(Family::click, 127);
    engine->setSongVolumeDb(-6.0f);
    engine->loadSong(timedSong({{0, 4, 4}}, 1920));
    engine->start();

    // The 512-frame block covers both the sample before the offset stem starts (50) and one inside
    // it (200).
    std::vector<float> click(512);
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    engine->render(out, 2, 512, click.data());

    // g = 64/127; song = 10^(-6/20) ≈ 0.501.
    const float g = 64.0f / 127.0f;
    const float song = std::pow(10.0f, -6.0f / 20.0f);
    const float* busLeft = engine->familyBusLeft(Family::bass);
    const float* busRight = engine->familyBusRight(Family::bass);
    // The first stem starts at sample 100.
    EXPECT_FLOAT_EQ(busLeft[50], 0.1f * g * g * song);
    EXPECT_FLOAT_EQ(busLeft[200], (0.5f * 2.0f + 0.1f) * g * g * song);
    EXPECT_FLOAT_EQ(busRight[200], (0.25f * 2.0f + 0.1f) * g * g * song);
    // The click stem replaces the synthesized click and ignores the song volume.
    EXPECT_FLOAT_EQ(click[10], (0.6f + 0.2f) / 2.0f);
    // Each stem's own peak drives the meter, not the bus sum.
    EXPECT_FLOAT_EQ(engine->takeMeters()[Family::bass], 0.5f * 2.0f * g * g * song);

    // A fader move ramps across the next block instead of stepping.
    engine->setFamilyEnabled(Family::bass, false);
    engine->render(out, 2, 512, click.data());
    EXPECT_FLOAT_EQ(busLeft[0], (0.5f * 2.0f + 0.1f) * g * g * song);
    EXPECT_NEAR(busLeft[256], (0.5f * 2.0f + 0.1f) * g * g * song * 0.5f, 1e-6f);
    EXPECT_NEAR(busLeft[511], (0.5f * 2.0f + 0.1f) * g * g * song / 512.0f, 1e-6f);

    // Without a click buffer (offline use) the click stem is not mixed; the bass bus is silent now.
    engine->render(out, 2, 512, nullptr);
    EXPECT_EQ(busLeft[100], 0.0f);

    // The stems set the song's length.
    EXPECT_EQ(engine->lengthSamples(), 1920 * 50 + 96000);
    stems->length = 500000;
    engine->setStems(stems);
    EXPECT_EQ(engine->lengthSamples(), 500000);
    // Clearing the stems leaves no family marked as stem-driven.
    engine->setStems(nullptr);
    EXPECT_EQ(engine->stemFamilyMaskForCallback(), 0);
}
} // namespace
