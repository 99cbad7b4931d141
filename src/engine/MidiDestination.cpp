/*
 * Implements the two MIDI destinations. SynthDestination passes each channel message straight to
 * the FluidSynth synth it was given and records whether a note was struck. ExternalDestination
 * packs each message into status and data bytes and hands it to the external output, either timed
 * at the sample position set by timeAt or sent at once. For external control changes and pitch
 * bend it keeps the last value sent per channel, with -1 meaning unknown, so that repeats can be
 * dropped.
 */
#include "engine/MidiDestination.h"

#include <fluidsynth.h>

#include <utility>

namespace
{
// Controllers whose repeated values are not sent again to an external device.
bool isFilteredController(int controller)
{
    // In the MIDI standard these are modulation, volume, pan, expression, the sound controllers 71
    // to 74, and the reverb and chorus sends.
    switch (controller)
    {
        case 1:
        case 7:
        case 10:
        case 11:
        case 71:
        case 72:
        case 73:
        case 74:
        case 91:
        case 93: return true;
        default: return false;
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The built-in synth

bool SynthDestination::takeSounded()
{
    // Returns the flag and clears it, so a second call with no note struck in between returns
    // false.
    return std::exchange(sounded, false);
}

void SynthDestination::noteOn(int channel, int note, int velocity)
{
    fluid_synth_noteon(synth, channel, note, velocity);
    // Only noteOn sets the flag; no other message marks the synth as sounding.
    sounded = true;
}

void SynthDestination::noteOff(int channel, int note)
{
    fluid_synth_noteoff(synth, channel, note);
}

void SynthDestination::keyPressure(int channel, int note, int value)
{
    fluid_synth_key_pressure(synth, channel, note, value);
}

void SynthDestination::controlChange(int channel, int controller, int value)
{
    fluid_synth_cc(synth, channel, controller, value);
}

void SynthDestination::programChange(int channel, int program)
{
    fluid_synth_program_change(synth, channel, program);
}

void SynthDestination::channelPressure(int channel, int value)
{
    fluid_synth_channel_pressure(synth, channel, value);
}

void SynthDestination::pitchBend(int channel, int value14)
{
    fluid_synth_pitch_bend(synth, channel, value14);
}

void SynthDestination::allSoundsOff(int channel)
{
    fluid_synth_all_sounds_off(synth, channel);
}

// ---------------------------------------------------------------------------------------------
// An external device

ExternalDestination::ExternalDestination()
{
    forgetState();
}

void ExternalDestination::forgetState()
{
    // -1 never equals a value in 0..127 or 0..16383, so the next message for every controller and
    // bend goes out.
    for (auto& channel : ccCache)
        channel.fill(-1);
    bendCache.fill(-1);
}

void ExternalDestination::send(int status, int data1, int data2, int length)
{
    // Data bytes are masked to 7 bits; two-byte messages pass length 2, so data2 is built but not
    // sent.
    const uint8_t bytes[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(data1 & 0x7F),
                              static_cast<uint8_t>(data2 & 0x7F)};
    // `timed` stays set after timeAt until sendImmediately, so every message in between carries
    // the same position.
    if (timed)
        output->push(bytes, length, position);
    else
        output->pushNow(bytes, length);
}

void ExternalDestination::noteOn(int channel, int note, int velocity)
{
    send(0x90 | channel, note, velocity, 3);
}

void ExternalDestination::noteOff(int channel, int note)
{
    send(0x80 | channel, note, 0, 3);
}

void ExternalDestination::keyPressure(int channel, int note, int value)
{
    send(0xA0 | channel, note, value, 3);
}

void ExternalDestination::controlChange(int channel, int controller, int value)
{
    auto& cached = ccCache[static_cast<size_t>(channel)][static_cast<size_t>(controller)];
    // Only the filtered controllers are skipped on a repeat. The cache is still updated for all of
    // them, so updateController knows what the device holds.
    if (isFilteredController(controller) && cached == value)
        return;
    cached = static_cast<int16_t>(value);
    send(0xB0 | channel, controller, value, 3);
}

void ExternalDestination::updateController(int channel, int controller, int value)
{
    auto& cached = ccCache[static_cast<size_t>(channel)][static_cast<size_t>(controller)];
    // Unlike controlChange, this skips a repeat of any controller.
    if (cached == value)
        return;
    cached = static_cast<int16_t>(value);
    send(0xB0 | channel, controller, value, 3);
}

void ExternalDestination::programChange(int channel, int program)
{
    send(0xC0 | channel, program, 0, 2);
}

void ExternalDestination::channelPressure(int channel, int value)
{
    send(0xD0 | channel, value, 0, 2);
}

void ExternalDestination::pitchBend(int channel, int value14)
{
    auto& cached = bendCache[static_cast<size_t>(channel)];
    if (cached == value14)
        return;
    cached = value14;
    // The 14-bit value is split into LSB then MSB; for example, the centre value 8192 goes out as
    // 0 and 64.
    send(0xE0 | channel, value14 & 0x7F, (value14 >> 7) & 0x7F, 3);
}

void ExternalDestination::allSoundsOff(int channel)
{
    // The sustain cache is set to 0 because sustain off is sent next. A later
    // updateController(channel, 64, 0) is then skipped.
    ccCache[static_cast<size_t>(channel)][64] = 0;
    // Sustain off comes before all notes off (123), because with the pedal down the notes would
    // keep sounding. All sound off (120) then cuts any release.
    send(0xB0 | channel, 64, 0, 3);
    send(0xB0 | channel, 123, 0, 3);
    send(0xB0 | channel, 120, 0, 3);
}
