#pragma once

#include "song/Song.h"

#include <array>
#include <atomic>
#include <cstdint>

// What the transformer knows about one MIDI channel.
struct ChannelState
{
    int program = -1;
    int family = -1;  // family index, -1 while unknown
    int volume = 100; // the General MIDI default a reset destination starts from
    int expression = 127;
    int64_t eventCount = 0;
};

// Tracks each channel's program and family from the messages that go out, and rescales channel
// volume (CC7) and expression (CC11) by the family faders, the song factor and the optional
// drum-level normalisation. Used under its owner's lock; it has no lock of its own.
class MidiTransformer
{
public:
    MidiTransformer();

    // Filters one outgoing message of `length` (1..3) bytes in place.
    void transformInPlace(uint8_t* bytes, int length);
    // A copy of the event whose bytes went through the filter (events of 1..3 bytes only).
    RawMidiEvent transform(const RawMidiEvent& event);

    // Family index of a General MIDI program (0..127), -1 for any other value.
    static int getFamilyFromProgram(int program);
    static int scaleMidiValue(int value, float factor);

    int getAdjustedChannelVolume(int channel) const;
    int getAdjustedChannelExpression(int channel) const;

    void setFamilyVolumeFactor(int family, float factor);
    float getFamilyVolumeFactor(int family) const;

    const ChannelState& getChannelState(int channel) const;

    void setNormalizeEnabled(bool enabled) { normalize.store(enabled, std::memory_order_relaxed); }
    bool isNormalizeEnabled() const { return normalize.load(std::memory_order_relaxed); }

    void setSongFactor(float factor) { songFactor = factor; }
    float getSongFactor() const { return songFactor; }

    // Every channel back to its initial state.
    void reset();
    // Volume and expression back to the General MIDI defaults (100 and 127) on every channel, as
    // a reset synth has them; programs and families stay.
    void resetControllers();

    static constexpr int defaultVolume = 100;

private:
    int channelFamily(int channel) const;

    std::array<ChannelState, 16> channels;
    std::array<float, 8> familyFactors;
    std::atomic<bool> normalize{false};
    float songFactor = 1.0f;
};
