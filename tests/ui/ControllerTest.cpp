// The MIDI controller, the external MIDI output and the LEDs of the main window, over a scripted
// list of MIDI devices (these machines have none): devices come and go, refuse to open, and the
// controller's messages arrive through the real MIDI input callback from a thread of their own.

#include "UiTestSupport.h"

#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace testsupport;

namespace
{
class ScriptedDevices : public MidiDevices
{
public:
    struct InputState
    {
        juce::MidiInputCallback* callback = nullptr;
        bool started = false;
    };

    class ScriptedInput : public Input
    {
    public:
        ScriptedInput(std::shared_ptr<InputState> s)
            : state(std::move(s))
        {
        }
        ~ScriptedInput() override { state->started = false; }
        void start() override { state->started = true; }
        void stop() override { state->started = false; }
        std::shared_ptr<InputState> state;
    };

    class RecordingOutput : public Output
    {
    public:
        RecordingOutput(ScriptedDevices& d, juce::String i)
            : devices(d),
              id(std::move(i))
        {
        }
        void send(const juce::MidiMessage& message) override
        {
            std::lock_guard<std::mutex> lock(devices.mutex);
            devices.sent.push_back({id, message.getControllerNumber(), message.getControllerValue()});
        }
        ScriptedDevices& devices;
        juce::String id;
    };

    class SilentSinkDevice : public MidiOutSink::Device
    {
    public:
        void sendNow(const uint8_t*, int) override {}
        void sendAt(const uint8_t*, int, double) override {}
        void clearPending() override {}
    };

    std::vector<Port> inputs() override { return inputList; }
    std::vector<Port> outputs() override { return outputList; }
    std::unique_ptr<Input> openInput(const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        ++inputOpens;
        if (refused.count(identifier) != 0)
            return nullptr;
        auto state = std::make_shared<InputState>();
        state->callback = callback;
        lastInput = state;
        return std::make_unique<ScriptedInput>(state);
    }
    std::unique_ptr<Output> openOutput(const juce::String& identifier) override
    {
        if (refused.count(identifier) != 0)
            return nullptr;
        return std::make_unique<RecordingOutput>(*this, identifier);
    }
    bool openSink(MidiOutSink& sink, const juce::String& identifier) override
    {
        return refused.count(identifier) == 0 && sink.open(std::make_unique<SilentSinkDevice>());
    }

    struct Sent
    {
        juce::String output;
        int cc, value;
    };
    std::vector<Sent> takeSent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(sent, {});
    }

    std::vector<Port> inputList, outputList;
    std::set<juce::String> refused;
    std::shared_ptr<InputState> lastInput;
    int inputOpens = 0;
    std::mutex mutex;
    std::vector<Sent> sent;
};

class ControllerTest : public testing::Test
{
protected:
    MainComponent& makeComponent()
    {
        component = std::make_unique<MainComponent>(false, devices);
        component->setSize(900, 810);
        return *component;
    }

    // Controller messages from the device's own thread.
    void send(std::vector<std::pair<int, int>> messages)
    {
        auto state = devices->lastInput;
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(state->started);
        std::thread device(
            [state, messages]
            {
                for (const auto& [cc, value] : messages)
                    state->callback->handleIncomingMidiMessage(nullptr,
                                                               juce::MidiMessage::controllerEvent(1, cc, value));
            });
        device.join();
    }

    void TearDown() override
    {
        component.reset();
        uitest::pumpPending();
    }

    uitest::PrivateHome home;
    std::shared_ptr<ScriptedDevices> devices = std::make_shared<ScriptedDevices>();
    std::unique_ptr<MainComponent> component;
};
} // namespace

TEST_F(ControllerTest, ANanoKontrolIsFoundAndDrivesTheMixerAndTheTransport)
{
    devices->inputList = {{"nanoKONTROL2 _ CTRL", "in-nano"}, {"Keystation 49", "in-keys"}};
    devices->outputList = {{"Keystation 49", "out-keys"}, {"nanoKONTROL2 _ CTRL", "out-nano"}};
    auto& main = makeComponent();
    EXPECT_EQ(main.getOpenMidiInput(), "in-nano"); // chosen by its name, not stored
    EXPECT_EQ(main.midiInBox.getText(), "nanoKONTROL2 _ CTRL");
    EXPECT_EQ(main.getOpenLedOutput(), "out-nano"); // "auto": the output of the same name
    EXPECT_FALSE(main.getSettingsStore().settings()->containsKey("midiInIdentifier"));

    juce::StringArray requests;
    main.onTransportRequest = [&requests](const juce::String& r) { requests.add(r); };
    send({{2, 40}, {65, 127}, {65, 0}, {44, 127}, {45, 127}});
    EXPECT_EQ(main.getControllerInput().lastControllerNumber(), 45);
    ASSERT_TRUE(uitest::pumpUntil([&] { return requests.contains("panic"); }));
    EXPECT_TRUE(requests.contains("skipToNextSong"));
    uitest::pumpUntil([&] { return main.getFamilyControls()[2]->slider.getValue() == 40.0; });
    EXPECT_EQ(main.getFamilyControls()[2]->slider.getValue(), 40.0); // the strip follows the engine
    EXPECT_FALSE(main.getFamilyControls()[1]->button.getToggleState());

    // The LEDs: stop and next lit, play dark (nothing plays), Bass dark; then only changes.
    devices->takeSent();
    main.ledsAllOff();
    main.updateControllerLeds();
    std::map<int, int> leds;
    for (const auto& s : devices->takeSent())
    {
        EXPECT_EQ(s.output, "out-nano");
        leds[s.cc] = s.value;
    }
    EXPECT_EQ(leds.at(42), 127);
    EXPECT_EQ(leds.at(44), 127);
    EXPECT_EQ(leds.at(41), 0);
    EXPECT_EQ(leds.at(65), 0);
    EXPECT_EQ(leds.at(64), 127);
    main.updateControllerLeds();
    EXPECT_TRUE(devices->takeSent().empty());

    // "None" for the LEDs: every lit one goes dark once, then nothing more is sent.
    main.ledOutBox.setSelectedId(2, juce::sendNotificationSync);
    int dark = 0;
    for (const auto& s : devices->takeSent())
        dark += s.value == 0 ? 1 : 0;
    EXPECT_EQ(dark, 9); // stop, next and seven families
    EXPECT_EQ(main.getOpenLedOutput(), "");
    main.updateControllerLeds();
    EXPECT_TRUE(devices->takeSent().empty());
    EXPECT_EQ(main.getSettingsStore().settings()->getValue("ledOutChoice"), "none");
}

TEST_F(ControllerTest, DevicesThatGoAwayComeBackAndOnesThatRefuse)
{
    devices->inputList = {{"Pad", "in-pad"}};
    devices->outputList = {{"Synth module", "out-module"}};
    auto& main = makeComponent();
    EXPECT_EQ(main.getOpenMidiInput(), ""); // no nanoKONTROL: none chosen

    // Chosen by the user: opened and stored; chosen again: not opened again.
    main.midiInBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(main.getOpenMidiInput(), "in-pad");
    EXPECT_EQ(main.getSettingsStore().settings()->getValue("midiInIdentifier"), "in-pad");
    const int opens = devices->inputOpens;
    main.applyMidiInput();
    EXPECT_EQ(devices->inputOpens, opens);

    // Unplugged mid-show: closed, "None" shown, the choice kept; plugged in again: open again,
    // found by the program's own look at the device list.
    devices->inputList.clear();
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getOpenMidiInput().isEmpty(); }));
    EXPECT_EQ(main.midiInBox.getSelectedId(), 1);
    EXPECT_FALSE(devices->lastInput->started);
    devices->inputList = {{"Pad", "in-pad"}};
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getOpenMidiInput() == "in-pad"; }));
    EXPECT_TRUE(devices->lastInput->started);

    // The external MIDI output takes over from the synth, and gives back when it goes.
    main.midiOutBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(main.getOpenMidiOutput(), "out-module");
    devices->outputList.clear();
    main.refreshMidiOutputs();
    EXPECT_EQ(main.getOpenMidiOutput(), "");
    EXPECT_EQ(main.midiOutBox.getText(), "Soundfont player");

    if (!uitest::hasDisplay())
        return;
    // Devices that refuse to open: a clear message, and nothing open.
    devices->outputList = {{"Broken", "out-broken"}};
    devices->refused = {"out-broken", "in-pad"};
    main.refreshMidiOutputs();
    main.midiOutBox.setSelectedId(2, juce::sendNotificationSync);
    StyledDialog* dialog = nullptr;
    ASSERT_TRUE(uitest::pumpUntil([&] { return (dialog = uitest::styledDialogTitled("MIDI out")) != nullptr; }));
    EXPECT_EQ(dialog->getMessageLabel().getText(),
              "Could not open this MIDI output. The Soundfont player is used instead.");
    EXPECT_EQ(main.getOpenMidiOutput(), "");
    EXPECT_EQ(main.midiOutBox.getSelectedId(), 1);
    dialog->getAcceptButton().triggerClick();

    main.midiInBox.setSelectedId(1, juce::sendNotificationSync);
    main.midiInBox.setSelectedId(2, juce::sendNotificationSync);
    ASSERT_TRUE(uitest::pumpUntil([&] { return (dialog = uitest::styledDialogTitled("MIDI control in")) != nullptr; }));
    EXPECT_EQ(dialog->getMessageLabel().getText(), "Could not open this MIDI input.");
    EXPECT_EQ(main.getOpenMidiInput(), "");
    EXPECT_EQ(main.midiInBox.getSelectedId(), 1);
    EXPECT_EQ(main.getSettingsStore().settings()->getValue("midiInIdentifier"), "in-pad"); // kept
    dialog->getAcceptButton().triggerClick();
    uitest::pumpPending();
}
