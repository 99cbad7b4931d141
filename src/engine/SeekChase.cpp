/*
 * Rebuilds what each MIDI channel would hold after playing a song up to a seek target, so a
 * destination can be brought to that state at once. `plan` walks the events in order and stops at
 * the first one whose converted position reaches the target. Each channel voice message before
 * that updates one of sixteen ChannelRecords, chosen by the status byte's low nibble. A second
 * pass turns each record into state messages in a fixed order: bank MSB, bank LSB, program,
 * controllers in ascending number, pitch bend, pressure. It then lists the notes still held, by
 * channel and key.
 */
#include "engine/SeekChase.h"

#include <algorithm>
#include <memory>

namespace
{
// The state of one channel gathered while walking a song up to a seek target.
struct ChannelRecord
{
    // Each value is paired with a Seen flag, and only the flag decides whether a message is
    // emitted, so a channel that never sent a program change gets none rather than program 0.
    int bankMsb = 0, bankLsb = 0, program = 0, pitchBend = 0, pressure = 0;
    bool bankMsbSeen = false, bankLsbSeen = false, programSeen = false, pitchBendSeen = false, pressureSeen = false;
    std::array<int, 128> controllers{};
    std::array<bool, 128> controllerSeen{};
    // Note-ons minus note-offs per key, never below zero; a key struck twice needs two offs before
    // it stops counting as held.
    std::array<int, 128> heldCount{};
    std::array<int, 128> lastVelocity{};
};

// Data bytes are masked to 7 bits; `length` says how many of the three bytes are meant, so a
// two-byte message carries an ignored zero third byte.
SeekChase::Message message(int status, int data1, int data2, int length)
{
    SeekChase::Message m;
    m.bytes = {static_cast<uint8_t>(status), static_cast<uint8_t>(data1 & 0x7F), static_cast<uint8_t>(data2 & 0x7F)};
    m.length = static_cast<uint8_t>(length);
    return m;
}
} // namespace

SeekChase SeekChase::plan(const std::vector<RawMidiEvent>& events, const SongTimeBase& time, int64_t target)
{
    // On the heap because sixteen records, each with four 128-entry arrays, are large for a stack
    // frame.
    auto records = std::make_unique<std::array<ChannelRecord, 16>>();
    size_t index = 0;
    for (; index < events.size(); ++index)
    {
        const auto& event = events[index];
        // Everything after the first event at or past the target is treated as later, so the
        // events must be in time order for `cursor` to mark the first event left to play.
        if (time.position(event) >= target)
            break;
        const auto& bytes = event.bytes;
        // Skips empty events, running-status data bytes (below 0x80) and system messages (0xF0 and
        // up); only channel voice messages change channel state.
        if (bytes.empty() || bytes[0] < 0x80 || bytes[0] > 0xEF)
            continue;
        auto& r = (*records)[bytes[0] & 0x0F];
        const size_t size = bytes.size();
        // A missing data byte reads as 0; each case below checks `size` before trusting one.
        const int data1 = size > 1 ? bytes[1] & 0x7F : 0;
        const int data2 = size > 2 ? bytes[2] & 0x7F : 0;
        const auto key = static_cast<size_t>(data1);
        switch (bytes[0] & 0xF0)
        {
            case 0x80:
                if (size >= 3 && r.heldCount[key] > 0)
                    --r.heldCount[key];
                break;
            case 0x90:
                if (size < 3)
                    break;
                // A note-on with velocity 0 is a note-off.
                if (data2 == 0)
                {
                    if (r.heldCount[key] > 0)
                        --r.heldCount[key];
                }
                else
                {
                    ++r.heldCount[key];
                    r.lastVelocity[key] = data2;
                }
                break;
            case 0xB0:
                if (size < 3)
                    break;
                r.controllers[key] = data2;
                r.controllerSeen[key] = true;
                // Bank select numbers 0 and 32 are also kept apart so they can be sent before the
                // program change.
                if (data1 == 0)
                {
                    r.bankMsb = data2;
                    r.bankMsbSeen = true;
                }
                else if (data1 == 32)
                {
                    r.bankLsb = data2;
                    r.bankLsbSeen = true;
                }
                break;
            case 0xC0:
                if (size >= 2)
                {
                    r.program = data1;
                    r.programSeen = true;
                }
                break;
            case 0xD0:
                if (size >= 2)
                {
                    r.pressure = data1;
                    r.pressureSeen = true;
                }
                break;
            case 0xE0:
                if (size >= 3)
                {
                    // Rebuilds the 14-bit value, LSB first: data1 0 and data2 64 give 8192, the
                    // centre.
                    r.pitchBend = (data2 << 7) | data1;
                    r.pitchBendSeen = true;
                }
                break;
            default: break;
        }
    }

    SeekChase chase;
    chase.cursor = index;
    for (int channel = 0; channel < 16; ++channel)
    {
        const auto& r = (*records)[static_cast<size_t>(channel)];
        // Bank select comes before the program change so that the program is taken from the right
        // bank.
        if (r.bankMsbSeen)
            chase.messages.push_back(message(0xB0 | channel, 0, r.bankMsb, 3));
        if (r.bankLsbSeen)
            chase.messages.push_back(message(0xB0 | channel, 32, r.bankLsb, 3));
        if (r.programSeen)
            chase.messages.push_back(message(0xC0 | channel, r.program, 0, 2));
        for (int controller = 0; controller < 128; ++controller)
        {
            if (r.controllerSeen[static_cast<size_t>(controller)])
                chase.messages.push_back(
                    message(0xB0 | channel, controller, r.controllers[static_cast<size_t>(controller)], 3));
        }
        if (r.pitchBendSeen)
            chase.messages.push_back(message(0xE0 | channel, r.pitchBend & 0x7F, (r.pitchBend >> 7) & 0x7F, 3));
        if (r.pressureSeen)
            chase.messages.push_back(message(0xD0 | channel, r.pressure, 0, 2));
    }
    for (int channel = 0; channel < 16; ++channel)
    {
        const auto& r = (*records)[static_cast<size_t>(channel)];
        for (int key = 0; key < 128; ++key)
        {
            // Only keys whose count is still positive at the target are sounding there.
            if (r.heldCount[static_cast<size_t>(key)] > 0)
                chase.notes.push_back(
                    {static_cast<uint8_t>(channel), static_cast<uint8_t>(key),
                     static_cast<uint8_t>(std::clamp(r.lastVelocity[static_cast<size_t>(key)], 1, 127))});
        }
    }
    return chase;
}
