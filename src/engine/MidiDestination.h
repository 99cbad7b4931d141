#pragma once

#include "engine/ExternalMidiOutput.h"

#include <array>
#include <cstdint>

struct _fluid_synth_t;

// Where the engine's channel messages go: the built-in synth or an external device. Values arrive
// clamped to 0..127 (pitch bend 0..16383). Called with the engine's lock held.
class MidiDestination
{
public:
    virtual ~MidiDestination() = default;

    virtual void noteOn(int channel, int note, int velocity) = 0;
    virtual void noteOff(int channel, int note) = 0;
    virtual void keyPressure(int channel, int note, int value) = 0;
    virtual void controlChange(int channel, int controller, int value) = 0;
    virtual void programChange(int channel, int program) = 0;
    virtual void channelPressure(int channel, int value) = 0;
    virtual void pitchBend(int channel, int value14) = 0;
    // Silences one channel at once.
    virtual void allSoundsOff(int channel) = 0;
};

// The built-in FluidSynth synthesizer.
class SynthDestination final : public MidiDestination
{
public:
    void setSynth(_fluid_synth_t* newSynth) { synth = newSynth; }
    // Whether a note was struck since the last call; a reset needs to clear voices only then.
    bool takeSounded();

    void noteOn(int channel, int note, int velocity) override;
    void noteOff(int channel, int note) override;
    void keyPressure(int channel, int note, int value) override;
    void controlChange(int channel, int controller, int value) override;
    void programChange(int channel, int program) override;
    void channelPressure(int channel, int value) override;
    void pitchBend(int channel, int value14) override;
    void allSoundsOff(int channel) override;

private:
    _fluid_synth_t* synth = nullptr;
    bool sounded = false;
};

// An external device. Messages are timed at a song sample position while one is set (inside a
// block, or for a silence that must follow what is already scheduled) and sent at once otherwise.
// Repeated values of the controllers that matter most to a slow device, and of pitch bend, are
// not sent again while the device's state is known.
class ExternalDestination final : public MidiDestination
{
public:
    ExternalDestination();

    void setOutput(ExternalMidiOutput* newOutput) { output = newOutput; }
    ExternalMidiOutput* getOutput() const { return output; }

    void timeAt(int64_t samplePosition)
    {
        timed = true;
        position = samplePosition;
    }
    void sendImmediately() { timed = false; }

    // The device's state is unknown again: every value goes out next time.
    void forgetState();
    // Sends a control change unless the device already has that value (every controller).
    void updateController(int channel, int controller, int value);

    void noteOn(int channel, int note, int velocity) override;
    void noteOff(int channel, int note) override;
    void keyPressure(int channel, int note, int value) override;
    void controlChange(int channel, int controller, int value) override;
    void programChange(int channel, int program) override;
    void channelPressure(int channel, int value) override;
    void pitchBend(int channel, int value14) override;
    // Sustain off, all notes off and all sound off on the channel, timed like any message so that
    // notes scheduled before cannot start after it.
    void allSoundsOff(int channel) override;

private:
    void send(int status, int data1, int data2, int length);

    ExternalMidiOutput* output = nullptr;
    bool timed = false;
    int64_t position = 0;
    std::array<std::array<int16_t, 128>, 16> ccCache{};
    std::array<int32_t, 16> bendCache{};
};
