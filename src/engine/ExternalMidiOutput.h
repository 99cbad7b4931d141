#pragma once

#include <cstdint>

// A MIDI destination that plays the engine's messages instead of the built-in synth. The engine
// calls these with its lock held, from the audio thread inside a block and from the message
// thread otherwise; implementations never block.
class ExternalMidiOutput
{
public:
    virtual ~ExternalMidiOutput() = default;

    // Start of a rendered block while playing: song samples blockStart .. blockStart + numSamples.
    virtual void beginBlock(int64_t blockStart, int numSamples, double sampleRate) = 0;
    // A message that belongs at a song sample position.
    virtual void push(const uint8_t* bytes, int length, int64_t samplePosition) = 0;
    // A message to send as soon as possible.
    virtual void pushNow(const uint8_t* bytes, int length) = 0;
    // Silences one channel (0..15) or, for a negative channel, all sixteen at once.
    virtual void allNotesOff(int channel) = 0;
};
