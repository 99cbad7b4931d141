/*
 * Builds a Standard MIDI File in memory. It has a format-0 header at 480 ticks per quarter note
 * and one track. The track holds a tempo event and a time-signature event, then an all-notes-off
 * controller and end-of-track placed at the requested duration.
 */
#include "package/GeneratedMidi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Writes a MIDI variable-length quantity: 7-bit groups, most significant first, with the high bit
// set on every group but the last. For example, 480 becomes 0x83 0x60.
void appendVlq(juce::MemoryOutputStream& out, uint64_t value)
{
    uint8_t groups[10];
    int count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 10);
    while (count > 1)
        out.writeByte(static_cast<char>(groups[--count] | 0x80));
    out.writeByte(static_cast<char>(groups[0]));
}
} // namespace

namespace pkg
{
juce::MemoryBlock generatedMidi(const Manifest& manifest, double duration)
{
    const double bpm = std::max(manifest.bpm, 20.0);
    juce::MemoryOutputStream track;
    // Microseconds per quarter note, so 120 bpm gives 500000; flooring bpm at 20 keeps the value
    // within the event's three bytes.
    const auto tempo = static_cast<uint32_t>(std::llround(60000000.0 / bpm));
    const uint8_t tempoEvent[] = {0x00, 0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)};
    track.write(tempoEvent, sizeof(tempoEvent));
    const uint8_t signature[] = {
        0x00, 0xFF, 0x58, 0x04, uint8_t(manifest.numerator), uint8_t(std::floor(std::log2(manifest.denominator))),
        18,   8};
    track.write(signature, sizeof(signature));
    // Delta in ticks to the closing events, with durations under 1 s treated as 1 s; 10 s at 120
    // bpm gives 10 × 2 × 480 = 9600.
    appendVlq(track, static_cast<uint64_t>(std::llround(std::max(duration, 1.0) * bpm / 60.0 * 480.0)));
    const uint8_t end[] = {0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    track.write(end, sizeof(end));

    juce::MemoryOutputStream file;
    const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    file.write(header, sizeof(header));
    file.writeIntBigEndian(static_cast<int>(track.getDataSize()));
    file.write(track.getData(), track.getDataSize());
    return file.getMemoryBlock();
}
} // namespace pkg
