// The main component's MIDI devices: the controller input with its mapping, the external MIDI
// output that replaces the SoundFont synth, and the controller's LEDs. The device lists are looked
// at every two seconds, so that a controller unplugged and plugged in again mid-show is taken up
// again by itself.

#include "ui/MainComponent.h"

#include <iostream>

namespace
{
// Text before the first space, or the whole name when it has none: "Foo Bar MIDI" gives "Foo". It
// is used to pair an input with an output from the same device family.
juce::String firstWord(const juce::String& name)
{
    return name.upToFirstOccurrenceOf(" ", false, false);
}
} // namespace

// The controller must exist before loadMidiMapping, which loads into it. The three box callbacks
// are set before the boxes are filled, but the refresh calls fill them with dontSendNotification,
// so no callback fires and nothing is written back to the settings during set-up. A null devices
// argument falls back to MidiDevices::system().
void MainComponent::setUpMidi(std::shared_ptr<MidiDevices> devices)
{
    midiDevices = devices != nullptr ? std::move(devices) : MidiDevices::system();
    controller = std::make_unique<ControllerInput>(engine.get());
    juce::WeakReference<MainComponent> weakThis(this);
    // The action text is copied into a juce::String before callAsync, so the posted call does not
    // rely on the char pointer still being valid. The call then runs later on the message thread,
    // and the weak reference turns it into nothing if the component is gone by then.
    controller->onAction = [weakThis](const char* action)
    {
        const juce::String name(action);
        juce::MessageManager::callAsync(
            [weakThis, name]
            {
                auto* self = weakThis.get();
                if (self == nullptr)
                    return;
                // Names other than these four are ignored.
                if (name == "play")
                    self->play();
                else if (name == "stop")
                    self->stop();
                else if (name == "next")
                    self->skipToNextSong();
                else if (name == "panic")
                    self->panic();
            });
    };

    auto* settings = settingsStore->settings();
    if (settings != nullptr)
    {
        // A stored key wins even when its value is empty, which stands for None. Without one, the
        // first input whose name contains "nanokontrol" in any case is taken for this run only;
        // nothing is stored until the user picks from the box.
        if (settings->containsKey("midiInIdentifier"))
            midiInIdentifier = settings->getValue("midiInIdentifier");
        else
            for (const auto& port : midiDevices->inputs())
                if (port.name.containsIgnoreCase("nanokontrol"))
                {
                    midiInIdentifier = port.identifier; // chosen, not stored
                    break;
                }
        // A missing key gives an empty identifier, which means the Soundfont player.
        midiOutIdentifier = settings->getValue("midiOutIdentifier");
        ledOutChoice = settings->getValue("ledOutChoice", "auto");
    }
    loadMidiMapping();

    midiInBox.onChange = [this]
    {
        // Item 1 is None and port i has item id i + 2, so id 3 gives index 1, the second port. Id
        // 1 gives -1 and an empty identifier.
        const int index = midiInBox.getSelectedId() - 2;
        midiInIdentifier = index >= 0 && index < midiInIds.size() ? midiInIds[index] : juce::String();
        storeMidiChoice("midiInIdentifier", midiInIdentifier);
        applyMidiInput();
    };
    midiOutBox.onChange = [this]
    {
        const int index = midiOutBox.getSelectedId() - 2;
        midiOutIdentifier = index >= 0 && index < midiOutIds.size() ? midiOutIds[index] : juce::String();
        storeMidiChoice("midiOutIdentifier", midiOutIdentifier);
        applyMidiOutput();
    };
    ledOutBox.onChange = [this]
    {
        const int id = ledOutBox.getSelectedId();
        // Items 1 and 2 are Auto and None, and port i has id i + 3, so id 4 gives index 1. Id 1
        // gives -2 and falls to "auto".
        const int index = id - 3;
        ledOutChoice = id == 2 ? juce::String("none")
                               : (index >= 0 && index < ledIds.size() ? ledIds[index] : juce::String("auto"));
        storeMidiChoice("ledOutChoice", ledOutChoice);
        applyLedOutput();
    };

    // Seeding the signature here means the first poll refreshes again only if the device list has
    // changed since set-up.
    lastMidiDeviceList = midiDeviceSignature();
    refreshMidiOutputs();
    // Inputs are refreshed before LEDs because the automatic LED target is found from the input
    // that is actually open.
    refreshMidiInputs();
    refreshLedOutputs();
}

// The input is stopped first so no more messages reach the controller. The LEDs are switched off
// while their output is still open. The engine is detached from the external sink before the sink
// is destroyed, so it never holds a pointer to a freed sink.
void MainComponent::shutDownMidi()
{
    if (midiInput != nullptr)
    {
        midiInput->stop();
        midiInput.reset();
    }
    ledsAllOff();
    ledOutput.reset();
    if (engine != nullptr)
        engine->setExternalOutput(nullptr);
    midiOutSink.reset();
}

// Does nothing when there are no settings; otherwise the value is set and written in the
// background.
void MainComponent::storeMidiChoice(const juce::String& key, const juce::String& value)
{
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue(key, value);
        settingsStore->saveInBackground();
    }
}

// Without settings the controller keeps whatever mapping it already had.
void MainComponent::loadMidiMapping()
{
    if (auto* settings = settingsStore->settings())
        controller->load(*settings);
}

void MainComponent::saveMidiMapping()
{
    if (auto* settings = settingsStore->settings())
    {
        controller->save(*settings);
        settingsStore->saveInBackground();
    }
}

void MainComponent::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    controller->handleIncomingMidiMessage(source, message);
}

// Only identifiers enter the signature, in list order. A renamed port with the same identifier
// goes unnoticed, while a mere reordering counts as a change.
juce::String MainComponent::midiDeviceSignature() const
{
    juce::String signature;
    for (const auto& port : midiDevices->inputs())
        signature << "in:" << port.identifier << "\n";
    for (const auto& port : midiDevices->outputs())
        signature << "out:" << port.identifier << "\n";
    return signature;
}

void MainComponent::pollMidiDevices()
{
    // Forty calls make two seconds, so this expects to be called every 50 ms.
    if (++midiPollTicks < 40) // every two seconds
        return;
    midiPollTicks = 0;
    const auto signature = midiDeviceSignature();
    // An unchanged list leaves the boxes and the open devices as they are.
    if (signature == lastMidiDeviceList)
        return;
    lastMidiDeviceList = signature;
    refreshMidiOutputs();
    refreshMidiInputs();
    refreshLedOutputs();
}

//==============================================================================
void MainComponent::refreshMidiInputs()
{
    // The box is rebuilt with item 1 as None and port i as id i + 2. When the chosen input is
    // absent, the box shows None but midiInIdentifier is kept, so the device is selected and
    // reopened by itself when it appears again on a later poll.
    midiInBox.clear(juce::dontSendNotification);
    midiInIds.clear();
    midiInBox.addItem("None", 1);
    int selected = 1;
    for (const auto& port : midiDevices->inputs())
    {
        midiInIds.add(port.identifier);
        midiInBox.addItem(port.name, midiInIds.size() + 1);
        if (port.identifier == midiInIdentifier)
            selected = midiInIds.size() + 1;
    }
    midiInBox.setSelectedId(selected, juce::dontSendNotification);
    applyMidiInput();
}

void MainComponent::refreshMidiOutputs()
{
    midiOutBox.clear(juce::dontSendNotification);
    midiOutIds.clear();
    // Item 1 stands for no external output, so the engine's own synth plays.
    midiOutBox.addItem("Soundfont player", 1);
    int selected = 1;
    for (const auto& port : midiDevices->outputs())
    {
        midiOutIds.add(port.identifier);
        midiOutBox.addItem(port.name, midiOutIds.size() + 1);
        if (port.identifier == midiOutIdentifier)
            selected = midiOutIds.size() + 1;
    }
    midiOutBox.setSelectedId(selected, juce::dontSendNotification);
    applyMidiOutput();
}

void MainComponent::refreshLedOutputs()
{
    ledOutBox.clear(juce::dontSendNotification);
    ledIds.clear();
    ledOutBox.addItem("Auto (same controller)", 1);
    ledOutBox.addItem("None", 2);
    // Item 1 is Auto, item 2 is None, and port i has id i + 3. A chosen port that is absent leaves
    // the box on Auto while ledOutChoice keeps its identifier, so that port is taken up again when
    // it returns.
    int selected = ledOutChoice == "none" ? 2 : 1;
    for (const auto& port : midiDevices->outputs())
    {
        ledIds.add(port.identifier);
        ledOutBox.addItem(port.name, ledIds.size() + 2);
        if (port.identifier == ledOutChoice)
            selected = ledIds.size() + 2;
    }
    ledOutBox.setSelectedId(selected, juce::dontSendNotification);
    applyLedOutput();
}

//==============================================================================
void MainComponent::applyMidiInput()
{
    // Available means chosen and present in the current list. A missing device is handled like
    // None without forgetting the choice.
    const auto inputs = midiDevices->inputs();
    const bool available =
        midiInIdentifier.isNotEmpty()
        && std::any_of(inputs.begin(), inputs.end(),
                       [this](const MidiDevices::Port& p) { return p.identifier == midiInIdentifier; });
    if (available)
    {
        // When the input is already open on the same device there is nothing to do, so repeated
        // refreshes do not reopen it.
        if (midiInput != nullptr && openMidiInIdentifier == midiInIdentifier)
            return;
        // The old input is stopped before the new one opens, but it is released only after the
        // attempt.
        if (midiInput != nullptr)
            midiInput->stop();
        auto opened = midiDevices->openInput(midiInIdentifier, this);
        midiInput.reset();
        if (opened == nullptr)
        {
            // On failure the choice is dropped only in memory and the box shows None. The stored
            // setting is untouched, so the next start tries the device again.
            midiInIdentifier.clear();
            openMidiInIdentifier.clear();
            midiInBox.setSelectedId(1, juce::dontSendNotification);
            showMessage("MIDI control in", "Could not open this MIDI input.");
            return;
        }
        midiInput = std::move(opened);
        midiInput->start();
        openMidiInIdentifier = midiInIdentifier;
    }
    else
    {
        if (midiInput != nullptr)
            midiInput->stop();
        midiInput.reset();
        openMidiInIdentifier.clear();
    }
    // The LED output is resolved again after every change, since in Auto mode it follows the open
    // input.
    applyLedOutput();
}

void MainComponent::applyMidiOutput()
{
    const auto outputs = midiDevices->outputs();
    const bool available =
        midiOutIdentifier.isNotEmpty()
        && std::any_of(outputs.begin(), outputs.end(),
                       [this](const MidiDevices::Port& p) { return p.identifier == midiOutIdentifier; });
    if (available)
    {
        // A sink that is no longer open is replaced even when the identifier has not changed.
        if (midiOutSink != nullptr && midiOutSink->isOpened() && openMidiOutIdentifier == midiOutIdentifier)
            return;
        auto sink = std::make_unique<MidiOutSink>();
        if (midiDevices->openSink(*sink, midiOutIdentifier))
        {
            // The engine is switched to the new sink before the old one is released by the move
            // below, so it never uses a destroyed sink.
            if (engine != nullptr)
                engine->setExternalOutput(sink.get());
            midiOutSink = std::move(sink);
            openMidiOutIdentifier = midiOutIdentifier;
            return;
        }
        midiOutIdentifier.clear(); // the stored setting keeps its value
        midiOutBox.setSelectedId(1, juce::dontSendNotification);
        if (engine != nullptr)
            engine->setExternalOutput(nullptr);
        midiOutSink.reset();
        openMidiOutIdentifier.clear();
        showMessage("MIDI out", "Could not open this MIDI output. The Soundfont player is used instead.");
        return;
    }
    // With no choice or an absent device, output goes back to the Soundfont player, again
    // detaching the engine before freeing the sink.
    if (engine != nullptr)
        engine->setExternalOutput(nullptr);
    midiOutSink.reset();
    openMidiOutIdentifier.clear();
}

// Returns the output identifier for the LEDs, or empty for none. "none" gives empty, and an
// explicit identifier is used only while it is listed. "auto" needs an open input and tries, in
// order: an output with exactly the input's name, any output containing "nanokontrol" when the
// input does, then an output whose first word matches the input's ignoring case, such as "Foo In"
// with "Foo Out".
juce::String MainComponent::resolveLedTarget() const
{
    const auto outputs = midiDevices->outputs();
    if (ledOutChoice == "none")
        return {};
    if (ledOutChoice != "auto")
    {
        for (const auto& port : outputs)
            if (port.identifier == ledOutChoice)
                return port.identifier;
        return {};
    }
    juce::String inputName;
    for (const auto& port : midiDevices->inputs())
        if (openMidiInIdentifier.isNotEmpty() && port.identifier == openMidiInIdentifier)
            inputName = port.name;
    if (inputName.isEmpty())
        return {};
    for (const auto& port : outputs)
        if (port.name == inputName)
            return port.identifier;
    if (inputName.containsIgnoreCase("nanokontrol"))
        for (const auto& port : outputs)
            if (port.name.containsIgnoreCase("nanokontrol"))
                return port.identifier;
    if (const auto word = firstWord(inputName); word.isNotEmpty())
        for (const auto& port : outputs)
            if (firstWord(port.name).equalsIgnoreCase(word))
                return port.identifier;
    return {};
}

// When the target is unchanged and already open, nothing happens. Otherwise the old LEDs are
// switched off first, the new output is opened, and the cache is forgotten so the next update
// starts afresh on the new device. A failed open leaves openLedIdentifier empty, so the next call
// tries again.
void MainComponent::applyLedOutput()
{
    const auto target = resolveLedTarget();
    if (target.isNotEmpty())
    {
        if (ledOutput != nullptr && openLedIdentifier == target)
            return;
        ledsAllOff();
        auto opened = midiDevices->openOutput(target);
        ledOutput = std::move(opened);
        openLedIdentifier = ledOutput != nullptr ? target : juce::String();
        ledCache.forget();
        return;
    }
    // With no target, the LEDs are switched off before the output is closed.
    ledsAllOff();
    ledOutput.reset();
    openLedIdentifier.clear();
}

// Builds the wanted LED state and sends, as control changes on channel 1, the pairs that
// ledCache.update hands back.
void MainComponent::updateControllerLeds()
{
    if (ledOutput == nullptr || controller == nullptr)
        return;
    ControllerInput::LedState state;
    state.playing = isEnginePlaying();
    const auto position = engine != nullptr ? engine->positionSamples() : 0;
    const auto length = engine != nullptr ? engine->lengthSamples() : 0;
    // Paused means stopped with a song loaded and the position strictly inside it; at 0 or at the
    // end it counts as neither.
    state.paused = !state.playing && currentSong != nullptr && position > 0 && position < length;
    // The blink toggles every 500 ms: a counter of 1200 gives 2, which is on; 1700 gives 3, which
    // is off.
    state.blinkOn = (juce::Time::getMillisecondCounter() / 500) % 2 == 0;
    // One enabled flag is set for each of the eight families; without an engine they stay as
    // LedState sets them.
    if (engine != nullptr)
        for (int i = 0; i < 8; ++i)
            state.familyEnabled[static_cast<size_t>(i)] = engine->getFamilySettings(i).enabled;
    for (const auto& [cc, value] : ledCache.update(controller->wantedLeds(state)))
        ledOutput->send(juce::MidiMessage::controllerEvent(1, cc, value));
}

// Sends value 0 on channel 1 for each controller number ledCache.allOff returns; without an open
// output it sends nothing.
void MainComponent::ledsAllOff()
{
    if (ledOutput == nullptr)
        return;
    for (const int cc : ledCache.allOff())
        ledOutput->send(juce::MidiMessage::controllerEvent(1, cc, 0));
}
