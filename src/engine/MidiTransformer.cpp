/*
 * Follows each MIDI channel's program, family, volume and expression from outgoing messages and
 * rewrites CC7 and CC11 data bytes in place. Program changes set a channel's family. Volume values
 * are stored raw and sent scaled by the song factor, the family factor and the optional drum
 * normalisation. Expression values are scaled by the family factor alone. Keeping the raw values
 * lets the getters recompute adjusted levels after any factor changes.
 */
#include "engine/MidiTransformer.h"

#include "engine/Families.h"

#include <algorithm>
#include <cmath>

namespace
{
// The drum channel is in the drums family from the start, because it needs no program change.
// Every other channel stays -1 until one arrives.
ChannelState initialChannelState(int channel)
{
    ChannelState state;
    if (channel == Family::drumChannel)
        state.family = Family::drums;
    return state;
}

// The value is rounded before clamping, so out-of-range products become 0 or 127 rather than
// wrapping.
int clampMidi(long value)
{
    return static_cast<int>(std::clamp<long>(value, 0, 127));
}
} // namespace

MidiTransformer::MidiTransformer()
{
    // Factors of 1.0 leave values unchanged until a fader sets them.
    familyFactors.fill(1.0f);
    reset();
}

void MidiTransformer::reset()
{
    for (int c = 0; c < 16; ++c)
        channels[static_cast<size_t>(c)] = initialChannelState(c);
}

void MidiTransformer::resetControllers()
{
    // Program, family and eventCount are kept.
    for (auto& channel : channels)
    {
        channel.volume = defaultVolume;
        channel.expression = 127;
    }
}

int MidiTransformer::getFamilyFromProgram(int program)
{
    if (program < 0 || program > 127)
        return -1;
    // The General MIDI program blocks map to families. For example, program 33 falls below 40 and
    // gives bass, and program 100 falls below 104 and gives others.
    if (program < 24)
        return Family::keys;
    if (program < 32)
        return Family::guitars;
    if (program < 40)
        return Family::bass;
    if (program < 56)
        return Family::strings;
    if (program < 80)
        return Family::winds;
    if (program < 96)
        return Family::keys;
    if (program < 104)
        return Family::others;
    if (program < 120)
        return Family::keys;
    return Family::others;
}

int MidiTransformer::scaleMidiValue(int value, float factor)
{
    // For example, value 100 with factor 0.5 gives 50. With factor 1.3 it gives 130, which clamps
    // to 127; the song factor is not clamped.
    return clampMidi(std::lroundf(factor * static_cast<float>(value)));
}

int MidiTransformer::channelFamily(int channel) const
{
    return channel == Family::drumChannel ? Family::drums : channels[static_cast<size_t>(channel)].family;
}

void MidiTransformer::transformInPlace(uint8_t* bytes, int length)
{
    // Only channel voice messages (0x80–0xEF) are touched. eventCount counts each of them,
    // whatever its type.
    if (length <= 0 || bytes == nullptr || bytes[0] > 0xEF || bytes[0] < 0x80)
        return;

    const uint8_t status = bytes[0];
    const int channel = status & 0x0F;
    auto& state = channels[static_cast<size_t>(channel)];
    ++state.eventCount;

    const int type = status & 0xF0;
    if (type == 0xB0 && length >= 3)
    {
        const int controller = bytes[1] & 0x7F;
        const int value = bytes[2] & 0x7F;
        if (controller == 11)
        {
            // The raw value is stored and only the outgoing byte is scaled, so a later factor
            // change can be applied from the original.
            state.expression = value;
            if (state.family >= 0)
                bytes[2] =
                    static_cast<uint8_t>(scaleMidiValue(value, familyFactors[static_cast<size_t>(state.family)]));
        }
        else if (controller == 7)
        {
            state.volume = value;
            // The outgoing volume is recomputed from the stored raw value and all the current
            // factors.
            bytes[2] = static_cast<uint8_t>(getAdjustedChannelVolume(channel));
        }
    }
    else if (type == 0xC0 && length >= 2)
    {
        state.program = bytes[1] & 0x7F;
        state.family = channel == Family::drumChannel ? Family::drums : getFamilyFromProgram(state.program);
    }
}

RawMidiEvent MidiTransformer::transform(const RawMidiEvent& event)
{
    RawMidiEvent copy = event;
    const auto size = copy.bytes.size();
    // Longer events, such as system exclusive, are copied unchanged.
    if (size >= 1 && size <= 3)
        transformInPlace(copy.bytes.data(), static_cast<int>(size));
    return copy;
}

int MidiTransformer::getAdjustedChannelVolume(int channel) const
{
    if (channel < 0 || channel > 15)
        return 0;
    const int family = channelFamily(channel);
    int v = channels[static_cast<size_t>(channel)].volume;
    float x = songFactor;
    // With a known family, the song and family factors multiply. With an unknown family, only the
    // song factor applies, and a factor of 1.0 passes the raw value through.
    if (family >= 0)
    {
        x *= familyFactors[static_cast<size_t>(family)];
        v = scaleMidiValue(v, x);
    }
    else if (x != 1.0f)
    {
        v = scaleMidiValue(v, x);
    }

    if (isNormalizeEnabled())
    {
        // d is the drum channel's volume after its family factor, without the song factor. For
        // example, v 80 with d 100 gives lround(101.6) = 102. A d of 0 or 127 leaves v as it is.
        const int d = scaleMidiValue(channels[Family::drumChannel].volume, familyFactors[Family::drums]);
        if (d >= 1 && d <= 126)
            v = clampMidi(std::lround(v * 127.0 / d));
    }
    return v;
}

int MidiTransformer::getAdjustedChannelExpression(int channel) const
{
    if (channel < 0 || channel > 15)
        return 0;
    const auto& state = channels[static_cast<size_t>(channel)];
    if (state.family < 0)
        return state.expression;
    return scaleMidiValue(state.expression, familyFactors[static_cast<size_t>(state.family)]);
}

void MidiTransformer::setFamilyVolumeFactor(int family, float factor)
{
    if (!Family::isValidIndex(family))
        return;
    // Non-finite factors become 0, and any other factor is held within 0..1.
    familyFactors[static_cast<size_t>(family)] = std::isfinite(factor) ? std::clamp(factor, 0.0f, 1.0f) : 0.0f;
}

float MidiTransformer::getFamilyVolumeFactor(int family) const
{
    return Family::isValidIndex(family) ? familyFactors[static_cast<size_t>(family)] : 1.0f;
}

const ChannelState& MidiTransformer::getChannelState(int channel) const
{
    // Out-of-range channels share this one read-only state with an unknown program and family.
    static const ChannelState outside{-1, -1, 127, 127, 0};
    if (channel < 0 || channel > 15)
        return outside;
    return channels[static_cast<size_t>(channel)];
}
