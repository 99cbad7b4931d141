/*
 * Tests RemoteCommand::parse, which reads a command text into a Kind plus the numbers or paths it
 * carries. A command that is unknown, has missing fields or has a number out of range comes back
 * as Kind::none. It also tests the web control key helpers: making a random key, and keeping a key
 * that is already stored in the settings.
 */
#include "library/RemoteCommand.h"

#include <gtest/gtest.h>

#include <set>

TEST(RemoteCommand, ReadsEveryCommandAndRefusesBrokenNumbers)
{
    using Kind = RemoteCommand::Kind;
    struct Case
    {
        const char* text;
        Kind kind;
        int setlist, row;
    };
    // Commands with a place take "<setlist>:<row>"; a missing field, a non-number or an
    // overflowing number gives none.
    const Case cases[] = {
        {"play", Kind::play, -1, -1},
        {"stop", Kind::stop, -1, -1},
        {"next", Kind::next, -1, -1},
        {"resume", Kind::resume, -1, -1},
        {"load:1:2", Kind::load, 1, 2},
        {"playnow:0:7", Kind::playNow, 0, 7},
        {"queue:3:0", Kind::queue, 3, 0},
        {"jump:2:5", Kind::jump, 2, 5},
        {"jumpnext:0:3", Kind::jumpNext, 0, 3},
        {"jump:2", Kind::none, -1, -1},
        {"jump:99999999999:1", Kind::none, -1, -1}, // too large for a number: refused, not wrapped
        {"load:1:-99999999999", Kind::none, 1, -1},
        {"jumpnext:x:1", Kind::none, -1, -1},
        {"plays", Kind::none, -1, -1},
        {"", Kind::none, -1, -1},
        {"recordstop", Kind::recordStop, -1, -1},
    };
    for (const auto& c : cases)
    {
        const auto command = RemoteCommand::parse(c.text);
        EXPECT_EQ(command.kind, c.kind) << c.text;
        // The numbers are compared only for accepted commands that carry a place.
        if (c.kind != Kind::none && c.setlist >= 0)
        {
            EXPECT_EQ(command.setlist, c.setlist) << c.text;
            EXPECT_EQ(command.row, c.row) << c.text;
        }
    }

    EXPECT_DOUBLE_EQ(RemoteCommand::parse("seek:12.5").seconds, 12.5);
    // NaN is refused, and so is a value like 1e400 that overflows a double.
    EXPECT_EQ(RemoteCommand::parse("seek:nan").kind, Kind::none);
    EXPECT_EQ(RemoteCommand::parse("seek:1e400").kind, Kind::none);
    // 4294967299 is beyond 32 bits and is refused rather than wrapped; click takes 7 but refuses
    // 8.
    EXPECT_EQ(RemoteCommand::parse("click:4294967299").kind, Kind::none);
    EXPECT_EQ(RemoteCommand::parse("click:7").family, 7);
    EXPECT_EQ(RemoteCommand::parse("click:8").kind, Kind::none);
    EXPECT_EQ(RemoteCommand::parse("snapshot:/tmp/a.png").path, "/tmp/a.png");
    EXPECT_EQ(RemoteCommand::parse("snapshot:").kind, Kind::none);
    const auto settings = RemoteCommand::parse("settings:2:/tmp/s.png");
    EXPECT_EQ(settings.kind, Kind::settings);
    EXPECT_EQ(settings.tab, 2);
    EXPECT_EQ(settings.path, "/tmp/s.png");
    const auto record = RemoteCommand::parse("record:/tmp/frames:10:0.5");
    EXPECT_EQ(record.kind, Kind::record);
    EXPECT_EQ(record.path, "/tmp/frames");
    EXPECT_EQ(record.framesPerSecond, 10);
    EXPECT_DOUBLE_EQ(record.scale, 0.5);
    // With the frame rate left out, record uses 20 frames per second.
    EXPECT_EQ(RemoteCommand::parse("record:/tmp/frames").framesPerSecond, 20);
}

TEST(RemoteCommand, EveryInstallationGetsItsOwnControlKey)
{
    juce::PropertySet fresh;
    // A fresh set gets a 10-character key drawn only from the given characters, saved under
    // "webControlKey" at once; a second call returns the same key.
    const auto key = ensureWebControlKey(fresh);
    EXPECT_EQ(key.length(), 10);
    EXPECT_TRUE(key.containsOnly("abcdefghjkmnpqrstuvwxyz23456789")) << key;
    EXPECT_EQ(fresh.getValue("webControlKey"), key); // stored at once
    EXPECT_EQ(ensureWebControlKey(fresh), key);      // and kept

    std::set<juce::String> keys;
    // Fifty keys made one after another are all different.
    for (int i = 0; i < 50; ++i)
        keys.insert(makeWebControlKey());
    EXPECT_EQ(keys.size(), 50u);

    juce::PropertySet chosen; // a key the user set (even the old built-in one) stays as it is
    chosen.setValue("webControlKey", "qevor");
    EXPECT_EQ(ensureWebControlKey(chosen), "qevor");
}
