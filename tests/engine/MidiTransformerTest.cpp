/*
 * Checks how MidiTransformer maps General MIDI programs to families, how it tracks per-channel
 * state, and how it rescales CC7 volume and CC11 expression from the family factor, the song
 * factor and drum normalisation. Each test builds its own transformer, so no state carries between
 * tests. transformInPlace does two jobs at once: it records the raw incoming value in the channel
 * state and rewrites the value byte in the buffer. The tests therefore compare the buffer with the
 * adjusted getters, and the channel state with the raw input.
 */
#include "engine/MidiTransformer.h"
#include "engine/Families.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct ProgramCase
{
    int program;
    int family;
};

TEST(MidiTransformer, ProgramsMapToFamilies)
{
    // Each range is probed at both ends: 0–23 and 80–95 and 104–119 keys, 24–31 guitars, 32–39
    // bass, 40–55 strings, 56–79 winds, 96–103 and 120–127 others. The values -1 and 128 fall
    // outside 0–127 and give -1.
    const ProgramCase cases[] = {
        {0, Family::keys},   {23, Family::keys},  {24, Family::guitars}, {31, Family::guitars}, {32, Family::bass},
        {33, Family::bass},  {39, Family::bass},  {40, Family::strings}, {55, Family::strings}, {56, Family::winds},
        {79, Family::winds}, {80, Family::keys},  {95, Family::keys},    {96, Family::others},  {103, Family::others},
        {104, Family::keys}, {119, Family::keys}, {120, Family::others}, {127, Family::others}, {-1, -1},
        {128, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiTransformer::getFamilyFromProgram(c.program), c.family) << "program " << c.program;
}

TEST(MidiTransformer, ProgramChangeSetsChannelFamilyAndDrumChannelStaysDrums)
{
    MidiTransformer t;
    EXPECT_EQ(t.getChannelState(0).family, -1);
    // Channel index 9 (MIDI channel 10, status nibble 9) begins as drums before any program change
    // arrives.
    EXPECT_EQ(t.getChannelState(9).family, Family::drums);

    uint8_t bass[] = {0xC0, 33};
    t.transformInPlace(bass, 2);
    EXPECT_EQ(t.getChannelState(0).program, 33);
    EXPECT_EQ(t.getChannelState(0).family, Family::bass);
    EXPECT_EQ(t.getChannelState(0).eventCount, 1);

    uint8_t drumProgram[] = {0xC9, 33};
    t.transformInPlace(drumProgram, 2);
    // A program change on the drum channel is still counted, but its family stays drums rather
    // than becoming bass.
    EXPECT_EQ(t.getChannelState(9).family, Family::drums);

    // Outside the sixteen channels there is a fixed record.
    EXPECT_EQ(t.getChannelState(16).program, -1);
    EXPECT_EQ(t.getChannelState(-1).volume, 127);

    // System and meta bytes are left alone and not counted.
    uint8_t sysex[] = {0xF0, 1, 2};
    t.transformInPlace(sysex, 3);
    EXPECT_EQ(sysex[1], 1);
}

// Worked values for the cases: at fader 64, bass CC7 100 becomes 100 * 64 / 127 ≈ 50.4, which
// rounds to 50. Normalised against a drum level of 100, CC7 80 becomes 80 * 127 / 100 = 101.6,
// which rounds to 102. Against a drum level of 50 it would be 254, so it is clamped to 127.
struct VolumeCase
{
    const char* name;
    int program;        // -1: no program change on the channel
    float familyFactor; // applied to the channel's family
    float songFactor;
    bool normalize;
    int drumVolume; // CC7 on channel 10, -1 for none
    int cc7;
    int expectedCc7;
    int cc11;
    int expectedCc11;
};

TEST(MidiTransformer, RescalesVolumeAndExpression)
{
    const VolumeCase cases[] = {
        {"bass at fader 64", 33, 64.0f / 127.0f, 1.0f, false, -1, 100, 50, 100, 50},
        {"bass switched off", 33, 0.0f, 1.0f, false, -1, 100, 0, 100, 0},
        {"unknown family passes", -1, 0.5f, 1.0f, false, -1, 100, 100, 90, 90},
        {"unknown family with song factor", -1, 1.0f, 0.5f, false, -1, 100, 50, 90, 90},
        {"song factor does not touch CC11", 0, 1.0f, 0.5f, false, -1, 100, 50, 90, 90},
        {"normalised to the drum level", 0, 1.0f, 1.0f, true, 100, 80, 102, 80, 80},
        {"normalised, clamped at 127", 0, 1.0f, 1.0f, true, 50, 100, 127, 100, 100},
        {"normalisation off at drum level 127", 0, 1.0f, 1.0f, true, 127, 80, 80, 80, 80},
        {"normalisation off at drum level 0", 0, 1.0f, 1.0f, true, 0, 80, 80, 80, 80},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiTransformer t;
        t.setSongFactor(c.songFactor);
        t.setNormalizeEnabled(c.normalize);
        // The drum CC7 is sent first so that normalisation already knows the drum level when
        // channel 1's volume arrives.
        if (c.drumVolume >= 0)
        {
            uint8_t drum[] = {0xB9, 7, uint8_t(c.drumVolume)};
            t.transformInPlace(drum, 3);
        }
        if (c.program >= 0)
        {
            uint8_t pc[] = {0xC1, uint8_t(c.program)};
            t.transformInPlace(pc, 2);
            t.setFamilyVolumeFactor(MidiTransformer::getFamilyFromProgram(c.program), c.familyFactor);
        }
        else
        {
            for (int f = 0; f < Family::count; ++f)
                t.setFamilyVolumeFactor(f, c.familyFactor);
        }
        uint8_t volume[] = {0xB1, 7, uint8_t(c.cc7)};
        t.transformInPlace(volume, 3);
        EXPECT_EQ(volume[2], c.expectedCc7);
        // The stored state keeps the raw 100 or 80; only the outgoing byte and the adjusted getter
        // carry the scaled value.
        EXPECT_EQ(t.getChannelState(1).volume, c.cc7);
        EXPECT_EQ(t.getAdjustedChannelVolume(1), c.expectedCc7);

        uint8_t expression[] = {0xB1, 11, uint8_t(c.cc11)};
        t.transformInPlace(expression, 3);
        EXPECT_EQ(expression[2], c.expectedCc11);
        EXPECT_EQ(t.getAdjustedChannelExpression(1), c.expectedCc11);
    }
}

// Normalisation is driven by the raw drum CC7 (100), not by the song-scaled 50. The drum channel
// therefore ends at 63.5, rounded to 64, instead of being lifted all the way to 127.
TEST(MidiTransformer, DrumLevelForNormalisationIgnoresSongFactor)
{
    MidiTransformer t;
    t.setNormalizeEnabled(true);
    t.setSongFactor(0.5f);
    uint8_t drum[] = {0xB9, 7, 100};
    t.transformInPlace(drum, 3);
    // The drum channel itself: 100 * 0.5 = 50, then lifted by 127 / 100.
    EXPECT_EQ(drum[2], std::lround(50 * 127.0 / 100));
}

TEST(MidiTransformer, FactorsAndScaling)
{
    MidiTransformer t;
    EXPECT_FLOAT_EQ(t.getFamilyVolumeFactor(8), 1.0f);
    // A NaN factor is stored as 0 and a factor above 1 as 1; scaleMidiValue clamps its result to
    // 0–127 in the same way.
    t.setFamilyVolumeFactor(2, std::nanf(""));
    EXPECT_FLOAT_EQ(t.getFamilyVolumeFactor(2), 0.0f);
    t.setFamilyVolumeFactor(2, 3.0f);
    EXPECT_FLOAT_EQ(t.getFamilyVolumeFactor(2), 1.0f);
    EXPECT_EQ(MidiTransformer::scaleMidiValue(100, 2.0f), 127);
    EXPECT_EQ(MidiTransformer::scaleMidiValue(100, -1.0f), 0);

    RawMidiEvent event;
    event.bytes = {0xC0, 40, 0, 0}; // longer than three bytes: copied unchanged, not counted
    t.transform(event);
    EXPECT_EQ(t.getChannelState(0).program, -1);
    event.bytes = {0xC0, 40};
    EXPECT_EQ(t.transform(event).bytes, event.bytes);
    EXPECT_EQ(t.getChannelState(0).family, Family::strings);

    // reset clears the programs but restores channel 9 to drums.
    t.reset();
    EXPECT_EQ(t.getChannelState(0).program, -1);
    EXPECT_EQ(t.getChannelState(9).family, Family::drums);
}
} // namespace
