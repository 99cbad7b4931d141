/*
 * Maps controller change messages from a MIDI input onto engine family volumes, family on/off
 * switches and transport actions, and works out which LEDs to light. The CC numbers live in
 * atomics, so the mapping can be replaced while messages arrive on the MIDI input thread. Each
 * number is loaded on its own, so a change in the middle of one message can mix old and new
 * numbers. LedCache keeps the last value sent for each CC so that update() emits only differences.
 */
#include "library/ControllerInput.h"

ControllerInput::ControllerInput(FluidSynthEngine* e)
    : engine(e)
{
    // Stores the default Mapping's numbers in every one of the atomics.
    setMapping(Mapping{});
}

void ControllerInput::setMapping(const Mapping& mapping)
{
    for (size_t i = 0; i < 8; ++i)
    {
        faderCc[i] = mapping.fader[i];
        enableCc[i] = mapping.enable[i];
    }
    playCc = mapping.play;
    stopCc = mapping.stop;
    nextCc = mapping.next;
    panicCc = mapping.panic;
}

ControllerInput::Mapping ControllerInput::getMapping() const
{
    Mapping mapping;
    for (size_t i = 0; i < 8; ++i)
    {
        mapping.fader[i] = faderCc[i].load();
        mapping.enable[i] = enableCc[i].load();
    }
    mapping.play = playCc.load();
    mapping.stop = stopCc.load();
    mapping.next = nextCc.load();
    mapping.panic = panicCc.load();
    return mapping;
}

void ControllerInput::load(const juce::PropertySet& settings)
{
    const Mapping defaults;
    Mapping mapping;
    for (size_t i = 0; i < 8; ++i)
    {
        // Keys are numbered by family from 0 to 7, e.g. "midi.fader.3". A missing key takes the
        // default, so fader 3 falls back to CC 3.
        mapping.fader[i] = settings.getIntValue("midi.fader." + juce::String(i), defaults.fader[i]);
        mapping.enable[i] = settings.getIntValue("midi.enable." + juce::String(i), defaults.enable[i]);
    }
    mapping.play = settings.getIntValue("midi.play", defaults.play);
    mapping.stop = settings.getIntValue("midi.stop", defaults.stop);
    mapping.next = settings.getIntValue("midi.next", defaults.next);
    mapping.panic = settings.getIntValue("midi.panic", defaults.panic);
    setMapping(mapping);
}

void ControllerInput::save(juce::PropertySet& settings) const
{
    const auto mapping = getMapping();
    for (size_t i = 0; i < 8; ++i)
    {
        settings.setValue("midi.fader." + juce::String(i), mapping.fader[i]);
        settings.setValue("midi.enable." + juce::String(i), mapping.enable[i]);
    }
    settings.setValue("midi.play", mapping.play);
    settings.setValue("midi.stop", mapping.stop);
    settings.setValue("midi.next", mapping.next);
    settings.setValue("midi.panic", mapping.panic);
}

void ControllerInput::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    if (!message.isController())
        return;
    const int number = message.getControllerNumber();
    const int value = message.getControllerValue();
    lastNumber = number;
    lastValue = value;

    // Faders act on every value, not only on presses. Two families mapped to the same CC both
    // follow it.
    for (int family = 0; family < 8; ++family)
        if (faderCc[static_cast<size_t>(family)].load() == number && engine != nullptr)
            engine->setFamilyVolume(family, value);

    // Buttons act only on value 127. For example, a button that sends 127 and then 0 toggles once.
    if (value != 127)
        return; // a release
    // The first family whose enable CC matches is toggled from the engine's current state, and
    // handling stops there. A number shared with a transport CC therefore never triggers the
    // action.
    for (int family = 0; family < 8; ++family)
        if (enableCc[static_cast<size_t>(family)].load() == number)
        {
            if (engine != nullptr)
                engine->setFamilyEnabled(family, !engine->getFamilySettings(family).enabled);
            return;
        }
    // When two actions share a CC, the first in the order play, stop, next, panic wins.
    const char* action = number == playCc.load()    ? "play"
                         : number == stopCc.load()  ? "stop"
                         : number == nextCc.load()  ? "next"
                         : number == panicCc.load() ? "panic"
                                                    : nullptr;
    if (action != nullptr && onAction)
        onAction(action);
}

std::array<int, 128> ControllerInput::wantedLeds(const LedState& state) const
{
    std::array<int, 128> wanted{};
    // -1 means no opinion for that CC; LedCache turns it into an off message only where a lit
    // value was sent before.
    wanted.fill(-1);
    auto want = [&wanted](int cc, int value)
    {
        if (cc >= 0 && cc < 128)
            wanted[static_cast<size_t>(cc)] = value;
    };
    want(nextCc.load(), 127);
    want(stopCc.load(), 127);
    // The play LED is lit while playing. While paused it follows blinkOn, so it blinks. Otherwise
    // it is off.
    want(playCc.load(), state.playing || (state.paused && state.blinkOn) ? 127 : 0);
    for (size_t i = 0; i < 8; ++i)
        want(enableCc[i].load(), state.familyEnabled[i] ? 127 : 0);
    return wanted;
}

std::vector<std::pair<int, int>> LedCache::update(const std::array<int, 128>& wanted)
{
    std::vector<std::pair<int, int>> messages;
    for (size_t cc = 0; cc < 128; ++cc)
    {
        int w = wanted[cc];
        const int c = sent[cc];
        // A CC with no opinion is skipped unless it was last sent lit. For example, sent 127 and
        // wanted -1 becomes an off message (0), while sent -1 or 0 and wanted -1 sends nothing.
        if (c <= 0 && w < 0)
            continue;
        if (w < 0)
            w = 0;
        // Values already sent are not repeated. After forget() every sent value is -1, so every
        // wanted value of 0 or more goes out again.
        if (w == c)
            continue;
        messages.emplace_back(static_cast<int>(cc), w);
        sent[cc] = w;
    }
    return messages;
}

std::vector<int> LedCache::allOff()
{
    std::vector<int> lit;
    for (size_t cc = 0; cc < 128; ++cc)
        if (sent[cc] > 0)
            lit.push_back(static_cast<int>(cc));
    // Every CC becomes unknown, so the next update() sends all wanted values afresh.
    forget();
    return lit;
}
