#pragma once

#include "engine/FluidSynthEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// A hardware controller's mapping and what its messages do: faders set the family volumes and,
// on a press (value 127), buttons switch families on and off or ask for play, stop, next and
// panic. Messages arrive on the MIDI input thread; the family setters of the engine are safe
// there, the transport actions are handed to `onAction` (which posts them to the message thread).
// Also works out the LEDs the controller should show.
class ControllerInput : public juce::MidiInputCallback
{
public:
    struct Mapping
    {
        std::array<int, 8> fader{0, 1, 2, 3, 4, 5, 6, 7};
        std::array<int, 8> enable{64, 65, 66, 67, 68, 69, 70, 71};
        int play = 41, stop = 42, next = 44, panic = 45;
    };

    explicit ControllerInput(FluidSynthEngine* engine);

    void setMapping(const Mapping& mapping);
    Mapping getMapping() const;
    // The 20 settings keys ("midi.fader.i", "midi.enable.i", "midi.play", "midi.stop", "midi.next",
    // "midi.panic"), with the defaults above when absent.
    void load(const juce::PropertySet& settings);
    void save(juce::PropertySet& settings) const;

    // "play", "stop", "next" or "panic", called on the MIDI input thread.
    std::function<void(const char* action)> onAction;

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // The last controller message received (number -1: none yet).
    int lastControllerNumber() const { return lastNumber.load(); }
    int lastControllerValue() const { return lastValue.load(); }

    // The LED state wanted for each CC (-1: no opinion).
    struct LedState
    {
        bool playing = false;
        bool paused = false;  // stopped inside a song
        bool blinkOn = false; // the half second of the blink in which the play LED is lit
        std::array<bool, 8> familyEnabled{};
    };
    std::array<int, 128> wantedLeds(const LedState& state) const;

private:
    FluidSynthEngine* engine;
    std::array<std::atomic<int>, 8> faderCc, enableCc;
    std::atomic<int> playCc{41}, stopCc{42}, nextCc{44}, panicCc{45};
    std::atomic<int> lastNumber{-1}, lastValue{0};
};

// What has been sent to the LEDs, so that only changes go out.
class LedCache
{
public:
    LedCache() { forget(); }
    void forget() { sent.fill(-1); }
    // The (CC, value) messages that bring the LEDs to `wanted`, remembered as sent.
    std::vector<std::pair<int, int>> update(const std::array<int, 128>& wanted);
    // The CCs of the LEDs known to be lit (to be switched off); forgets every state.
    std::vector<int> allOff();

private:
    std::array<int, 128> sent{};
};
