/*
 * Tests buildRenderPlan, which sorts a song's channel events into seven family passes with a note
 * count each and a length in seconds, and RenderPlan::limitTo, which cuts a plan down to its first
 * seconds. Each test builds a Song with SongBuilder at sample positions (48000 to the second, as
 * the length checks show), builds the plan and compares each pass's raw bytes.
 */
#include "render/RenderPlan.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using enginetest::SongBuilder;

namespace
{
// Turns a pass into plain byte vectors so a whole pass compares in one EXPECT_EQ; each message
// keeps only its first `length` bytes.
std::vector<std::vector<uint8_t>> bytesOf(const std::vector<ScheduledMidi>& pass)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : pass)
        out.emplace_back(m.bytes, m.bytes + m.length);
    return out;
}

TEST(RenderPlan, DrumsOnlyGivesOnePass)
{
    SongBuilder song;
    // The note-off at 24000 samples is 0.5 s; the sysex at 30000 would make 0.625 s, but it counts
    // neither toward a pass nor toward the length.
    song.cc(0, 9, 7, 100).noteOn(0, 9, 36, 100).noteOff(24000, 9, 36).at(30000, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    const auto plan = buildRenderPlan(song.song);
    EXPECT_EQ(plan.noteCounts, (std::array<int32_t, 7>{1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesOf(plan.passes[0]),
              (std::vector<std::vector<uint8_t>>{{0xB9, 7, 100}, {0x99, 36, 100}, {0x89, 36, 0}}));
    for (int i = 1; i < 7; ++i)
        EXPECT_TRUE(plan.passes[static_cast<size_t>(i)].empty());
    EXPECT_DOUBLE_EQ(plan.lengthSeconds, 0.5); // the sysex takes no part
}

TEST(RenderPlan, ProgramChangesMidSongSplitAChannel)
{
    SongBuilder song;
    song.cc(0, 0, 7, 90)
        .noteOn(1000, 0, 60, 100)  // piano: Keys
        .program(2000, 0, 33)      // now a bass, while 60 is held
        .noteOn(3000, 0, 40, 90)   // Bass
        .noteOff(4000, 0, 60)      // goes to Keys, where it started
        .noteOff(5000, 0, 40)      // Bass
        .noteOff(6000, 0, 50)      // never struck: dropped
        .at(7000, {0xE0, 0, 0x50}) // bend: both passes
        .noteOn(8000, 0, 41, 0)    // velocity 0 without a held note: dropped
        .cc(9000, 1, 64, 127);     // channel 1 plays no note: nowhere
    // Channel 0 starts as keys and becomes bass at 2000. The held 60 is struck before the change
    // and ends after it, while 40 is struck after it.
    const auto plan = buildRenderPlan(song.song);
    EXPECT_EQ(plan.noteCounts[Family::keys], 1);
    EXPECT_EQ(plan.noteCounts[Family::bass], 1);
    // The controller, the program change and the bend go into both passes. The note-off for 60
    // stays in the keys pass, even though it comes after the change to program 33.
    EXPECT_EQ(bytesOf(plan.passes[Family::keys]),
              (std::vector<std::vector<uint8_t>>{
                  {0xB0, 7, 90}, {0x90, 60, 100}, {0xC0, 33}, {0x80, 60, 0}, {0xE0, 0, 0x50}}));
    EXPECT_EQ(
        bytesOf(plan.passes[Family::bass]),
        (std::vector<std::vector<uint8_t>>{{0xB0, 7, 90}, {0xC0, 33}, {0x90, 40, 90}, {0x80, 40, 0}, {0xE0, 0, 0x50}}));
    // The length runs to channel 1's controller at 9000 samples, although that event lands in no
    // pass.
    EXPECT_NEAR(plan.lengthSeconds, 9000 / 48000.0, 1e-9);
}

TEST(RenderPlan, LimitToKeepsTheFirstSeconds)
{
    SongBuilder song;
    // Channel 1 is turned to program 40 (strings) at 0. Channel 0 has no program change, so its
    // note counts as keys.
    song.program(0, 1, 40)
        .noteOn(48000, 0, 60, 100)
        .noteOff(48000 * 40, 0, 60)
        .noteOn(48000 * 31, 1, 70, 100) // Strings, all after 30 s
        .noteOff(48000 * 32, 1, 70);
    auto plan = buildRenderPlan(song.song);
    EXPECT_EQ(plan.noteCounts[Family::strings], 1);
    // Cutting at 30 s keeps the note-on at 1 s and drops the note-off at 40 s and the whole
    // strings note at 31 to 32 s. The strings count falls to 0, and the length becomes exactly 30
    // s.
    plan.limitTo(30.0);
    EXPECT_DOUBLE_EQ(plan.lengthSeconds, 30.0);
    EXPECT_EQ(plan.noteCounts[Family::keys], 1);
    EXPECT_EQ(plan.noteCounts[Family::strings], 0);
    for (const auto& pass : plan.passes)
        for (const auto& m : pass)
            EXPECT_LE(m.seconds, 30.0);
    EXPECT_EQ(plan.passes[Family::keys].size(), 1u); // the note-off at 40 s is gone
}
} // namespace
