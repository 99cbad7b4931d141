/*
 * Tests how ControllerInput turns MIDI controller messages, arriving on a thread of their own,
 * into family volume and enable changes on the engine and into transport actions passed to
 * `onAction`. It checks the default mapping, faders that share one controller number, a mapping
 * loaded from and saved to settings, and how a LedCache sends only the LED values that changed
 * from the wanted state.
 */
#include "library/ControllerInput.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Press
{
    // A controller number and the value it is sent with.
    int cc, value;
};

// Sends the messages from a thread of their own, as a MIDI input does.
void sendFromDeviceThread(ControllerInput& input, const std::vector<Press>& presses)
{
    // Joining at once makes the calls finish before the test checks anything, while the messages
    // still come from a thread other than the test's.
    std::thread device(
        [&]
        {
            for (const auto& p : presses)
                input.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, p.cc, p.value));
        });
    device.join();
}
} // namespace

TEST(ControllerInput, MessagesActAsTheMappingSays)
{
    struct Case
    {
        const char* name;
        std::vector<Press> presses;
        std::array<int, 8> volumes;       // expected afterwards (127 untouched)
        std::array<bool, 8> enabled;      // expected afterwards
        std::vector<std::string> actions; // expected transport actions
    };
    const std::array<int, 8> full{127, 127, 127, 127, 127, 127, 127, 127};
    const std::array<bool, 8> on{true, true, true, true, true, true, true, true};
    // The expectations follow the default mapping: controllers 0 to 7 are the faders of families 0
    // to 7, 64 to 71 toggle their enables, and 41, 42, 44 and 45 are play, stop, next and panic. A
    // value of 127 acts and 0 does nothing, so a release neither toggles nor fires an action.
    const std::vector<Case> cases = {
        {"fader to 0", {{2, 0}}, {127, 127, 0, 127, 127, 127, 127, 127}, on, {}},
        {"fader moves", {{0, 10}, {0, 90}, {7, 33}}, {90, 127, 127, 127, 127, 127, 127, 33}, on, {}},
        {"button press toggles", {{65, 127}}, full, {true, false, true, true, true, true, true, true}, {}},
        {"press twice", {{65, 127}, {65, 0}, {65, 127}}, full, on, {}},
        {"release does nothing", {{66, 0}}, full, on, {}},
        {"transport",
         {{41, 127}, {42, 127}, {44, 127}, {45, 127}, {41, 0}},
         full,
         on,
         {"play", "stop", "next", "panic"}},
        {"unmapped 43", {{43, 127}}, full, on, {}},
        {"not a controller", {}, full, on, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FluidSynthEngine engine;
        ControllerInput input(&engine);
        std::vector<std::string> actions;
        input.onAction = [&actions](const char* action) { actions.emplace_back(action); };
        sendFromDeviceThread(input, c.presses);
        // A note on, sent after every case's presses, must be ignored: it changes no family and,
        // in the case without presses, leaves the last controller number at -1.
        input.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 41, 1.0f));
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ(engine.getFamilySettings(i).volume, c.volumes[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(engine.getFamilySettings(i).enabled, c.enabled[static_cast<size_t>(i)]) << i;
        }
        EXPECT_EQ(actions, c.actions);
        if (!c.presses.empty())
        {
            EXPECT_EQ(input.lastControllerNumber(), c.presses.back().cc);
            EXPECT_EQ(input.lastControllerValue(), c.presses.back().value);
        }
        else
            EXPECT_EQ(input.lastControllerNumber(), -1);
    }
}

TEST(ControllerInput, SharedFaderCcsAndTheStoredMapping)
{
    FluidSynthEngine engine;
    ControllerInput input(&engine);
    juce::PropertySet settings;
    // Family 3's fader is moved onto controller 0, so one message at value 50 sets both family 0
    // and family 3.
    settings.setValue("midi.fader.3", 0); // keys and bass share CC 0
    settings.setValue("midi.play", 20);
    input.load(settings);
    sendFromDeviceThread(input, {{0, 50}, {20, 127}, {41, 127}});
    EXPECT_EQ(engine.getFamilySettings(0).volume, 50);
    EXPECT_EQ(engine.getFamilySettings(3).volume, 50);

    juce::PropertySet written;
    input.save(written);
    // Twenty properties: eight faders, eight enables and four transport actions, unchanged
    // defaults included.
    EXPECT_EQ(written.getAllProperties().size(), 20);
    EXPECT_EQ(written.getIntValue("midi.fader.3"), 0);
    EXPECT_EQ(written.getIntValue("midi.enable.7"), 71);
    EXPECT_EQ(written.getIntValue("midi.play"), 20);
    EXPECT_EQ(written.getIntValue("midi.panic"), 45);
}

TEST(ControllerInput, LedsFollowTheStateAndOnlyChangesGoOut)
{
    ControllerInput input(nullptr);
    LedCache cache;
    ControllerInput::LedState state;
    state.familyEnabled = {true, false, true, true, true, true, true, true};
    // Stopped at the start: next and stop lit, play dark, the families as they are.
    auto sent = cache.update(input.wantedLeds(state));
    std::map<int, int> first(sent.begin(), sent.end());
    EXPECT_EQ(first.at(44), 127);
    EXPECT_EQ(first.at(42), 127);
    EXPECT_EQ(first.at(41), 0);
    EXPECT_EQ(first.at(64), 127);
    EXPECT_EQ(first.at(65), 0);
    // The panic LED is never part of the wanted state, so it is never sent.
    EXPECT_EQ(first.count(45), 0u);                             // panic: no opinion
    EXPECT_TRUE(cache.update(input.wantedLeds(state)).empty()); // nothing changed

    // Paused inside a song: play blinks with the half seconds; playing: lit.
    state.paused = true;
    state.blinkOn = true;
    EXPECT_EQ(cache.update(input.wantedLeds(state)), (std::vector<std::pair<int, int>>{{41, 127}}));
    state.blinkOn = false;
    EXPECT_EQ(cache.update(input.wantedLeds(state)), (std::vector<std::pair<int, int>>{{41, 0}}));
    state.paused = false;
    state.playing = true;
    EXPECT_EQ(cache.update(input.wantedLeds(state)), (std::vector<std::pair<int, int>>{{41, 127}}));

    // Off: every lit LED once, then nothing is known.
    const auto lit = cache.allOff();
    // `allOff` lists only the LEDs last sent as lit; 65 is missing because family 1 is off.
    EXPECT_EQ(lit, (std::vector<int>{41, 42, 44, 64, 66, 67, 68, 69, 70, 71}));
    EXPECT_TRUE(cache.allOff().empty());
}
