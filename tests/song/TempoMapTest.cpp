/*
 * Exercises TempoMap and the free function secondsToTick. The map starts at 120 BPM when no tempo
 * is added. The constructor rejects a resolution below one, and addTempo ignores negative ticks
 * and non-positive BPM. When several tempos share a tick, the last one added wins. Each test calls
 * finalise before reading points or converting ticks, and tickToSample rounds half away from zero.
 */
#include "song/TempoMap.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TempoMap, WithoutTempoEventsRunsAt120Bpm)
{
    TempoMap map(480);
    map.finalise();
    ASSERT_EQ(map.points().size(), 1u);
    EXPECT_EQ(map.points()[0].tick, 0);
    EXPECT_EQ(map.points()[0].seconds, 0.0);
    EXPECT_EQ(map.points()[0].bpm, 120.0);
    // 480 ticks is one quarter note, which is 0.5 s at 120 BPM. At 48000 Hz that gives 24000
    // samples.
    EXPECT_DOUBLE_EQ(map.tickToSeconds(480), 0.5);
    EXPECT_EQ(map.tickToSample(480, 48000.0), 24000);
}

TEST(TempoMap, RejectsAResolutionBelowOne)
{
    for (int ppq : {0, -96})
    {
        try
        {
            TempoMap map(ppq);
            FAIL() << "no exception for " << ppq;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "ticksPerQuarterNote must be positive");
        }
    }
}

TEST(TempoMap, TimesPointsAndLetsTheLastAddedTempoOfATickWin)
{
    TempoMap map(480);
    map.addTempo(1920, 60.0);
    map.addTempo(960, 90.0);
    map.addTempo(0, 100.0);
    map.addTempo(0, 150.0);  // added later at the same tick: wins
    map.addTempo(-1, 80.0);  // ignored
    map.addTempo(100, 0.0);  // ignored
    map.addTempo(100, -5.0); // ignored
    map.finalise();

    const auto& p = map.points();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].bpm, 150.0);
    EXPECT_EQ(p[1].tick, 960);
    // At 150 BPM, 960 ticks take 960 * 60 / (150 * 480) = 0.8 s. The next 960 ticks at 90 BPM add
    // about 1.333 s, giving about 2.133 s. After that, 480 ticks at 60 BPM take exactly one more
    // second.
    EXPECT_DOUBLE_EQ(p[1].seconds, 960 * 60.0 / (150.0 * 480));
    EXPECT_DOUBLE_EQ(p[2].seconds, p[1].seconds + 960 * 60.0 / (90.0 * 480));
    EXPECT_DOUBLE_EQ(map.tickToSeconds(1920 + 480), p[2].seconds + 1.0);
}

TEST(TempoMap, FirstTempoAtTick960StartsAfterOneSecond)
{
    TempoMap map(480);
    // With no tempo at tick 0, the default 120 BPM covers ticks 0 to 960, which is two quarter
    // notes or 1.0 s. A point at tick 0 is still present, so there are two points.
    map.addTempo(960, 60.0);
    map.finalise();
    ASSERT_EQ(map.points().size(), 2u);
    EXPECT_DOUBLE_EQ(map.points()[1].seconds, 1.0);
}

TEST(TempoMap, NonPositiveTicksGiveZero)
{
    TempoMap map(96);
    map.finalise();
    EXPECT_EQ(map.tickToSeconds(-100), 0.0);
    EXPECT_EQ(map.tickToSeconds(0), 0.0);
    EXPECT_EQ(map.tickToSample(0, 44100.0), 0);
    EXPECT_EQ(map.tickToSample(-5, 44100.0), 0);
}

TEST(TempoMap, SamplesRoundHalfAwayFromZero)
{
    TempoMap map(480);
    map.finalise();
    // One tick at 120 BPM is 1/960 s; at 480 Hz that is exactly half a sample.
    EXPECT_EQ(map.tickToSample(1, 480.0), 1);
    // Three ticks at 120 BPM and 480 Hz is 1.5 samples, which rounds to 2.
    EXPECT_EQ(map.tickToSample(3, 480.0), 2);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
}

TEST(SecondsToTick, UsesTheTempoPointInForceAndFallsBackTo120Bpm)
{
    // With 480 ticks per quarter, 1 s at the 120 BPM fallback is two quarters, or 960 ticks. A
    // resolution of 0 counts as 1, so 1 s gives 2 ticks.
    EXPECT_EQ(secondsToTick(1.0, {}, 480), 960);
    EXPECT_EQ(secondsToTick(1.0, {}, 0), 2); // resolution below 1 counts as 1

    // Points are tick, seconds and BPM. At 0.5 s the 60 BPM point gives half a quarter, or 240
    // ticks. At 1.5 s the 120 BPM point adds one quarter (480) to 480. At 3.0 s the 240 BPM point
    // adds four quarters (1920) to 1440.
    const std::vector<TempoPoint> points = {{0, 0.0, 60.0}, {480, 1.0, 120.0}, {1440, 2.0, 240.0}};
    EXPECT_EQ(secondsToTick(0.5, points, 480), 240);         // before the second point: the first
    EXPECT_EQ(secondsToTick(1.5, points, 480), 960);         // second point
    EXPECT_EQ(secondsToTick(3.0, points, 480), 1440 + 1920); // after all: the last
}
