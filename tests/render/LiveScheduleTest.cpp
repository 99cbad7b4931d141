#include "render/LiveSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
ScheduledMidi at(double seconds, std::vector<uint8_t> bytes)
{
    ScheduledMidi m;
    m.seconds = seconds;
    m.length = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.bytes);
    return m;
}

std::vector<uint8_t> bytesOf(const CaptureSession::Message& m)
{
    return {m.bytes, m.bytes + m.length};
}

// A bass pass: program and volume before the first note at 1 s, a controller later on.
RenderPlan bassPlan()
{
    RenderPlan plan;
    plan.lengthSeconds = 10.0;
    plan.passes[1] = {at(0.0, {0xC1, 33}), at(0.0, {0xB1, 7, 100}), at(1.0, {0x91, 40, 90}), at(2.0, {0xB1, 11, 80}),
                      at(3.0, {0x81, 40, 0})};
    plan.noteCounts[1] = 1;
    return plan;
}

TEST(LiveSchedule, ResetsSetUpSongAndEndInTimeOrder)
{
    const double rate = 1000.0; // one sample a millisecond
    const auto schedule = LiveSchedule::plan(bassPlan(), 1, rate, 12.0, false);
    EXPECT_EQ(schedule.leadIn, 600);
    EXPECT_EQ(schedule.length, 12 + 3000 + 10000);
    EXPECT_TRUE(std::is_sorted(schedule.messages.begin(), schedule.messages.end(),
                               [](const auto& a, const auto& b) { return a.sample < b.sample; }));

    auto find = [&](std::vector<uint8_t> bytes)
    {
        std::vector<int64_t> samples;
        for (const auto& m : schedule.messages)
            if (bytesOf(m) == bytes)
                samples.push_back(m.sample);
        return samples;
    };
    // Every channel's notes and controllers reset before the song.
    EXPECT_EQ(find({0xB0, 123, 0}).front(), 50);
    EXPECT_EQ(find({0xBF, 121, 0}), (std::vector<int64_t>{60 + 4 * 15}));
    // The set-up goes out from 0.25 s on, one message after the other; the song from the lead-in on.
    EXPECT_EQ(find({0xC1, 33}), (std::vector<int64_t>{250}));
    EXPECT_EQ(find({0xB1, 7, 100}), (std::vector<int64_t>{252}));
    EXPECT_EQ(find({0x91, 40, 90}), (std::vector<int64_t>{600 + 1000}));
    EXPECT_EQ(find({0xB1, 11, 80}), (std::vector<int64_t>{600 + 2000}));
    EXPECT_EQ(find({0x81, 40, 0}), (std::vector<int64_t>{600 + 3000}));
    // Every channel's notes end after the song: the reset ones plus these.
    EXPECT_EQ(find({0xB1, 123, 0}), (std::vector<int64_t>{50 + 4, 300 + 600 + 10000 + 4}));
}

TEST(LiveSchedule, GeneralMidiResetReplacesTheControllerResets)
{
    const auto schedule = LiveSchedule::plan(bassPlan(), 1, 1000.0, 0.0, true);
    int sysex = 0;
    for (const auto& m : schedule.messages)
    {
        if (m.bytes[0] == 0xF0)
        {
            ++sysex;
            EXPECT_EQ(bytesOf(m), (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
            EXPECT_EQ(m.sample, 50);
        }
        EXPECT_NE(bytesOf(m), (std::vector<uint8_t>{0xB0, 121, 0}));
    }
    EXPECT_EQ(sysex, 1);
    EXPECT_EQ(schedule.length, 3000 + 10000);
}
} // namespace
