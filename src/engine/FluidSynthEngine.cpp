#include "engine/FluidSynthEngine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace
{
constexpr int initialBusFrames = 8192;
constexpr uint8_t noActiveNote = 0xFF;

int clampMidi(int value)
{
    return std::clamp(value, 0, 127);
}

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Controllers whose repeated values are not sent again to an external device.
bool isFilteredController(int controller)
{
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

// The state of one channel gathered while walking a song up to a seek target.
struct ChaseRecord
{
    int bankMsb = 0, bankLsb = 0, program = 0, pitchBend = 0, pressure = 0;
    bool bankMsbSeen = false, bankLsbSeen = false, programSeen = false, pitchBendSeen = false, pressureSeen = false;
    std::array<int, 128> controllers{};
    std::array<bool, 128> controllerSeen{};
    std::array<int, 128> heldCount{};
    std::array<int, 128> lastVelocity{};
};
} // namespace

FluidSynthEngine::FluidSynthEngine()
{
    // The family buses live as long as the engine and only ever grow (inside render, on the audio
    // thread), so the audio callback can read them after render without the lock while the message
    // thread installs another StemSet.
    for (auto& bus : familyBuses)
    {
        bus.left.assign(initialBusFrames, 0.0f);
        bus.right.assign(initialBusFrames, 0.0f);
    }
    scratchLeft.assign(initialBusFrames, 0.0f);
    scratchRight.assign(initialBusFrames, 0.0f);
    clearExternalCache();
    clearActiveNotes();
    for (auto& peak : peakLevels)
        peak.store(0.0f);
    std::lock_guard<std::mutex> lock(mutex);
    createSynth();
}

FluidSynthEngine::~FluidSynthEngine()
{
    std::lock_guard<std::mutex> lock(mutex);
    destroySynth();
}

// ---------------------------------------------------------------------------------------------
// Synth creation and settings

void FluidSynthEngine::createSynth()
{
    if (settings != nullptr || synth != nullptr)
        return;
    settings = new_fluid_settings();
    if (settings == nullptr)
        throw std::runtime_error("FluidSynth: new_fluid_settings() failed");
    if (fluid_settings_setnum(settings, "synth.sample-rate", sampleRate) != FLUID_OK)
    {
        destroySynth();
        throw std::runtime_error("FluidSynth: could not set sample rate");
    }
    synth = new_fluid_synth(settings);
    if (synth == nullptr)
    {
        destroySynth();
        throw std::runtime_error("FluidSynth: new_fluid_synth() failed");
    }
    fluid_synth_set_polyphony(synth, 256);
    soundedSinceReset = false;
    applySynthSettingsLocked();
    // The synth applies some settings (its voice lists) on its first render, allocating there;
    // one silent internal block here keeps that off the audio thread.
    std::array<float, 64> left{}, right{};
    writeSynth(left.data(), right.data(), 64);
}

void FluidSynthEngine::destroySynth()
{
    if (synth != nullptr)
        delete_fluid_synth(synth);
    if (settings != nullptr)
        delete_fluid_settings(settings);
    synth = nullptr;
    settings = nullptr;
    soundFontId = -1;
}

void FluidSynthEngine::applySynthSettingsLocked()
{
    if (synth == nullptr)
        return;
    const double songGain = externalOutput != nullptr ? 1.0 : std::pow(10.0, songVolumeDb / 20.0);
    const double gain = std::clamp(std::clamp(synthSettings.gain, 0, 100) / 100.0 * songGain, 0.0, 10.0);
    fluid_synth_set_gain(synth, static_cast<float>(gain));

    fluid_synth_set_reverb_group_roomsize(synth, -1, std::clamp(synthSettings.reverbRoom, 0, 100) / 100.0);
    fluid_synth_set_reverb_group_damp(synth, -1, std::clamp(synthSettings.reverbDamp, 0, 100) / 100.0);
    fluid_synth_set_reverb_group_width(synth, -1, std::clamp(synthSettings.reverbWidth, 0, 100));
    fluid_synth_set_reverb_group_level(synth, -1, std::clamp(synthSettings.reverbLevel, 0, 100) / 100.0);

    fluid_synth_set_chorus_group_nr(synth, -1, 0);
    fluid_synth_set_chorus_group_level(synth, -1, 0.0);
    fluid_synth_chorus_on(synth, -1, 0);
}

void FluidSynthEngine::applySongVolumeLocked()
{
    transformer.setSongFactor(externalOutput != nullptr ? std::pow(10.0f, songVolumeDb / 20.0f) : 1.0f);
    applySynthSettingsLocked();
    dirtyFamilies.fetch_or(0xFF);
}

bool FluidSynthEngine::loadSoundFont(const std::string& path, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    error.clear();
    if (path.empty())
    {
        error = "No SoundFont selected.";
        return false;
    }
    if (synth == nullptr)
    {
        try
        {
            createSynth();
        }
        catch (const std::exception& e)
        {
            error = e.what();
            return false;
        }
    }
    const int id = fluid_synth_sfload(synth, path.c_str(), 1);
    if (id < 0)
    {
        error = "FluidSynth could not load SoundFont:\n" + path;
        return false;
    }
    if (soundFontId >= 0)
        fluid_synth_sfunload(synth, soundFontId, 1);
    soundFontId = id;
    soundFontPathValue = path;
    resetSynth();
    return true;
}

std::string FluidSynthEngine::soundFontPath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return soundFontPathValue;
}

void FluidSynthEngine::setSampleRate(double rate)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!(rate > 0.0))
        return;
    sampleRate = rate;
    buildClickTrackLocked();
    if (synth == nullptr)
        return;
    destroySynth();
    createSynth();
    if (!soundFontPathValue.empty())
    {
        soundFontId = fluid_synth_sfload(synth, soundFontPathValue.c_str(), 1);
        if (soundFontId < 0)
        {
            soundFontId = -1;
            std::clog << "[FluidSynth] SoundFont opnieuw laden mislukt: " << soundFontPathValue << std::endl;
        }
    }
}

double FluidSynthEngine::getSampleRate() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sampleRate;
}

void FluidSynthEngine::setSynthSettings(const SynthSettings& newSettings)
{
    std::lock_guard<std::mutex> lock(mutex);
    synthSettings = newSettings;
    applySynthSettingsLocked();
}

SynthSettings FluidSynthEngine::getSynthSettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return synthSettings;
}

void FluidSynthEngine::setSongVolumeDb(float db)
{
    std::lock_guard<std::mutex> lock(mutex);
    songVolumeDb = std::isfinite(db) ? std::clamp(db, -36.0f, 18.0f) : 0.0f;
    applySongVolumeLocked();
}

void FluidSynthEngine::setTranspose(int semitones)
{
    std::lock_guard<std::mutex> lock(mutex);
    transpose = std::clamp(semitones, -maxTranspose, maxTranspose);
}

int FluidSynthEngine::getTranspose() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return transpose;
}

void FluidSynthEngine::setChannelMuted(int channel, bool muted)
{
    if (channel < 0 || channel > 15)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    channelMuted[static_cast<size_t>(channel)] = muted;
    if (muted && synth != nullptr)
        outAllSoundsOff(channel);
}

void FluidSynthEngine::setExternalOutput(ExternalMidiOutput* output)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (externalOutput != nullptr)
        externalOutput->allNotesOff(-1);
    externalOutput = output;
    clearExternalCache();
    applySongVolumeLocked();
    if (synth != nullptr)
    {
        fluid_synth_all_sounds_off(synth, -1);
        if (song != nullptr)
            rebuildSynthStateAt(position.load());
    }
}

// ---------------------------------------------------------------------------------------------
// Family mixer

void FluidSynthEngine::setFamilyVolume(int family, int volume)
{
    if (!Family::isValidIndex(family))
    {
        std::clog << "[Mixer] Ongeldige family: " << family << std::endl;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    setFamilyVolumeLocked(family, volume);
}

void FluidSynthEngine::setFamilyVolumeLocked(int family, int volume)
{
    familySettings[static_cast<size_t>(family)].volume = clampMidi(volume);
    updateFamilyFactorLocked(family);
    dirtyFamilies.fetch_or(1 << family);
}

void FluidSynthEngine::setFamilyEnabled(int family, bool enabled)
{
    if (!Family::isValidIndex(family))
    {
        std::clog << "[Mixer] Ongeldige family: " << family << std::endl;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    familySettings[static_cast<size_t>(family)].enabled = enabled;
    updateFamilyFactorLocked(family);
    dirtyFamilies.fetch_or(1 << family);
}

void FluidSynthEngine::setFamilyVolumeFactor(int family, float factor)
{
    if (!Family::isValidIndex(family))
        return;
    if (!std::isfinite(factor))
        factor = 0.0f;
    std::lock_guard<std::mutex> lock(mutex);
    setFamilyVolumeLocked(family, static_cast<int>(std::lroundf(std::clamp(factor, 0.0f, 1.0f) * 127.0f)));
}

void FluidSynthEngine::updateFamilyFactorLocked(int family)
{
    const auto& s = familySettings[static_cast<size_t>(family)];
    transformer.setFamilyVolumeFactor(family, s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f);
}

FamilySettings FluidSynthEngine::getFamilySettings(int family) const
{
    if (!Family::isValidIndex(family))
        return FamilySettings{0, false};
    std::lock_guard<std::mutex> lock(mutex);
    return familySettings[static_cast<size_t>(family)];
}

std::array<FamilySettings, 8> FluidSynthEngine::getAllFamilySettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return familySettings;
}

ChannelState FluidSynthEngine::getChannelState(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return transformer.getChannelState(channel);
}

int FluidSynthEngine::getAdjustedChannelVolume(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return transformer.getAdjustedChannelVolume(channel);
}

int FluidSynthEngine::channelFamilyLocked(int channel) const
{
    return channel == Family::drumChannel ? Family::drums : transformer.getChannelState(channel).family;
}

bool FluidSynthEngine::familyHasStem(int channel) const
{
    if (stemFamilyMask == 0)
        return false;
    const int family = channelFamilyLocked(channel);
    return family >= 0 && (stemFamilyMask & (1 << family)) != 0;
}

void FluidSynthEngine::applyDirtyFamiliesLocked()
{
    const int32_t dirty = dirtyFamilies.load();
    if (dirty == 0)
        return;
    if (externalOutput != nullptr)
    {
        const int64_t now = steadyNanoseconds();
        if (now - lastFamilyFlush < 30'000'000)
            return;
        lastFamilyFlush = now;
    }
    dirtyFamilies.fetch_and(~dirty);
    for (int family = 0; family < Family::count; ++family)
    {
        if ((dirty & (1 << family)) != 0)
            applyFamilyVolumeLocked(family);
    }
}

void FluidSynthEngine::applyFamilyVolumeLocked(int family)
{
    if (synth == nullptr)
        return;
    for (int channel = 0; channel < 16; ++channel)
    {
        if (channelFamilyLocked(channel) != family)
            continue;
        const int v = transformer.getAdjustedChannelVolume(channel);
        const int e = transformer.getAdjustedChannelExpression(channel);
        if (externalOutput == nullptr)
        {
            fluid_synth_cc(synth, channel, 7, v);
            fluid_synth_cc(synth, channel, 11, e);
            continue;
        }
        const std::pair<int, int> updates[] = {{7, v}, {11, e}};
        for (const auto& [controller, value] : updates)
        {
            auto& cached = externalCcCache[static_cast<size_t>(channel)][static_cast<size_t>(controller)];
            if (cached == value)
                continue;
            cached = static_cast<int16_t>(value);
            outExternal(static_cast<uint8_t>(0xB0 | channel), controller, value, 3);
        }
    }
}

void FluidSynthEngine::notePeak(int family, float level)
{
    auto& peak = peakLevels[static_cast<size_t>(family)];
    float current = peak.load(std::memory_order_relaxed);
    while (level > current && !peak.compare_exchange_weak(current, level, std::memory_order_relaxed))
    {
    }
}

std::array<float, 8> FluidSynthEngine::takeMeters()
{
    std::array<float, 8> levels{};
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = peakLevels[i].exchange(0.0f);
    return levels;
}

// ---------------------------------------------------------------------------------------------
// Time base and transport

int64_t FluidSynthEngine::eventSamplePosition(const RawMidiEvent& event) const
{
    if (song != nullptr && song->sampleRate > 0.0 && std::abs(song->sampleRate - sampleRate) >= 0.001)
        return std::llround(sampleRate * static_cast<double>(event.sample) / song->sampleRate);
    return event.sample;
}

int64_t FluidSynthEngine::lengthSamplesLocked() const
{
    if (song == nullptr || song->events.empty())
        return 0;
    const int64_t stemLength = stems != nullptr ? stems->length : 0;
    return std::max<int64_t>(stemLength, eventSamplePosition(song->events.back()) + std::llround(2.0 * sampleRate));
}

int64_t FluidSynthEngine::lengthSamples() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lengthSamplesLocked();
}

void FluidSynthEngine::loadSong(std::shared_ptr<const Song> newSong)
{
    if (newSong == nullptr)
        return;
    std::shared_ptr<const Song> previous;
    std::lock_guard<std::mutex> lock(mutex);
    previous = std::exchange(song, std::move(newSong));
    buildClickTrackLocked();
    position = 0;
    hintStemsLocked(0);
    eventCursor = 0;
    playing = false;
    resetSynth();
}

void FluidSynthEngine::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (song == nullptr)
        return;
    if (position.load() >= lengthSamplesLocked())
    {
        position = 0;
        eventCursor = 0;
        resetSynth();
    }
    hintStemsLocked(position.load());
    playing = true;
}

void FluidSynthEngine::stop()
{
    playing = false;
}

void FluidSynthEngine::seekSamples(int64_t target)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (song == nullptr)
        return;
    const bool wasPlaying = playing.load();
    playing = false;
    const int64_t length = lengthSamplesLocked();
    target = std::clamp<int64_t>(target, 0, length);
    rebuildSynthStateAt(target);
    position = target;
    hintStemsLocked(target);
    playing = wasPlaying && target < length;
}

void FluidSynthEngine::panic()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (synth != nullptr)
        fluid_synth_all_sounds_off(synth, -1);
    if (externalOutput != nullptr)
        externalOutput->allNotesOff(-1);
    clearActiveNotes();
    clearExternalCache();
}

void FluidSynthEngine::clearExternalCache()
{
    for (auto& channel : externalCcCache)
        channel.fill(-1);
    externalBendCache.fill(-1);
}

void FluidSynthEngine::clearActiveNotes()
{
    for (auto& channel : activeNotes)
        channel.fill(noActiveNote);
}

void FluidSynthEngine::writeSynth(float* left, float* right, int frames)
{
    fluid_synth_write_float(synth, frames, left, 0, 1, right, 0, 1);
}

void FluidSynthEngine::resetSynth()
{
    if (synth == nullptr)
        return;
    fluid_synth_all_sounds_off(synth, -1);
    fluid_synth_system_reset(synth);
    if (externalOutput != nullptr)
        externalOutput->allNotesOff(-1);
    clearActiveNotes();
    clearExternalCache();
    if (externalOutput != nullptr || !soundedSinceReset)
        return; // nothing has sounded since the last reset: there is no tail to wait for
    soundedSinceReset = false;
    // Let released voices and the reverb tail die away so the next note starts from silence.
    constexpr int chunk = 512;
    std::array<float, chunk> left{}, right{};
    auto remaining = static_cast<int64_t>(std::ceil(2.0 * sampleRate));
    while (remaining > 0)
    {
        const int frames = static_cast<int>(std::min<int64_t>(remaining, chunk));
        writeSynth(left.data(), right.data(), frames);
        remaining -= frames;
    }
}

void FluidSynthEngine::rebuildSynthStateAt(int64_t target)
{
    if (song == nullptr || synth == nullptr)
    {
        eventCursor = 0;
        return;
    }

    std::vector<ChaseRecord> records(16);
    const auto& events = song->events;
    size_t index = 0;
    for (; index < events.size(); ++index)
    {
        const auto& event = events[index];
        if (eventSamplePosition(event) >= target)
            break;
        const auto& bytes = event.bytes;
        if (bytes.empty() || bytes[0] < 0x80 || bytes[0] > 0xEF)
            continue;
        auto& r = records[bytes[0] & 0x0F];
        const size_t size = bytes.size();
        const int data1 = size > 1 ? bytes[1] & 0x7F : 0;
        const int data2 = size > 2 ? bytes[2] & 0x7F : 0;
        switch (bytes[0] & 0xF0)
        {
            case 0x80:
                if (size >= 3 && r.heldCount[static_cast<size_t>(data1)] > 0)
                    --r.heldCount[static_cast<size_t>(data1)];
                break;
            case 0x90:
                if (size < 3)
                    break;
                if (data2 == 0)
                {
                    if (r.heldCount[static_cast<size_t>(data1)] > 0)
                        --r.heldCount[static_cast<size_t>(data1)];
                }
                else
                {
                    ++r.heldCount[static_cast<size_t>(data1)];
                    r.lastVelocity[static_cast<size_t>(data1)] = data2;
                }
                break;
            case 0xB0:
                if (size < 3)
                    break;
                r.controllers[static_cast<size_t>(data1)] = data2;
                r.controllerSeen[static_cast<size_t>(data1)] = true;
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
                    r.pitchBend = (data2 << 7) | data1;
                    r.pitchBendSeen = true;
                }
                break;
            default: break;
        }
    }
    eventCursor = index;

    resetSynth();

    RawMidiEvent message;
    auto send = [&](std::initializer_list<uint8_t> bytes)
    {
        message.bytes.assign(bytes);
        sendMidiEvent(message);
    };
    for (int channel = 0; channel < 16; ++channel)
    {
        const auto& r = records[static_cast<size_t>(channel)];
        const auto c = static_cast<uint8_t>(channel);
        if (r.bankMsbSeen)
            send({static_cast<uint8_t>(0xB0 | c), 0, static_cast<uint8_t>(r.bankMsb)});
        if (r.bankLsbSeen)
            send({static_cast<uint8_t>(0xB0 | c), 32, static_cast<uint8_t>(r.bankLsb)});
        if (r.programSeen)
            send({static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(r.program)});
        for (int controller = 0; controller < 128; ++controller)
        {
            if (r.controllerSeen[static_cast<size_t>(controller)])
                send({static_cast<uint8_t>(0xB0 | c), static_cast<uint8_t>(controller),
                      static_cast<uint8_t>(r.controllers[static_cast<size_t>(controller)])});
        }
        if (r.pitchBendSeen)
            send({static_cast<uint8_t>(0xE0 | c), static_cast<uint8_t>(r.pitchBend & 0x7F),
                  static_cast<uint8_t>((r.pitchBend >> 7) & 0x7F)});
        if (r.pressureSeen)
            send({static_cast<uint8_t>(0xD0 | c), static_cast<uint8_t>(r.pressure)});
    }

    for (int channel = 0; channel < 16; ++channel)
    {
        const auto& r = records[static_cast<size_t>(channel)];
        for (int key = 0; key < 128; ++key)
        {
            if (r.heldCount[static_cast<size_t>(key)] <= 0)
                continue;
            if (channelMuted[static_cast<size_t>(channel)] || familyHasStem(channel))
                continue;
            const int note = transposedNote(channel, key);
            activeNotes[static_cast<size_t>(channel)][static_cast<size_t>(key)] = static_cast<uint8_t>(note);
            outNoteOn(channel, note, std::clamp(r.lastVelocity[static_cast<size_t>(key)], 1, 127));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Event dispatch

int FluidSynthEngine::transposedNote(int channel, int key) const
{
    return channel == Family::drumChannel ? key : clampMidi(key + transpose);
}

int FluidSynthEngine::pressNote(int channel, int key)
{
    const int note = transposedNote(channel, key);
    activeNotes[static_cast<size_t>(channel)][static_cast<size_t>(key)] = static_cast<uint8_t>(note);
    return note;
}

int FluidSynthEngine::releaseNote(int channel, int key)
{
    auto& recorded = activeNotes[static_cast<size_t>(channel)][static_cast<size_t>(key)];
    const int note = recorded != noActiveNote ? recorded : transposedNote(channel, key);
    recorded = noActiveNote;
    return note;
}

void FluidSynthEngine::sendMidiEvent(const RawMidiEvent& event)
{
    if (synth == nullptr || event.bytes.empty())
        return;
    const size_t size = event.bytes.size();
    uint8_t bytes[3] = {0, 0, 0};
    const int length = static_cast<int>(std::min<size_t>(size, 3));
    std::copy_n(event.bytes.begin(), length, bytes);
    transformer.transformInPlace(bytes, length);

    if (size < 2 || bytes[0] < 0x80 || bytes[0] > 0xEF)
        return;
    const int channel = bytes[0] & 0x0F;
    const int key = std::min<int>(bytes[1], 127);
    const int value = std::min<int>(bytes[2], 127);
    const int type = bytes[0] & 0xF0;

    if (type == 0x90 && size >= 3 && value > 0)
    {
        if (channelMuted[static_cast<size_t>(channel)] || familyHasStem(channel))
            return;
        int family = Family::drums;
        if (channel == Family::drumChannel)
        {
            activeNotes[Family::drumChannel][static_cast<size_t>(key)] = static_cast<uint8_t>(key);
            outNoteOn(channel, key, value);
        }
        else
        {
            outNoteOn(channel, pressNote(channel, key), value);
            family = transformer.getChannelState(channel).family;
            if (family < 0)
                return;
        }
        const auto& s = familySettings[static_cast<size_t>(family)];
        const float fader = s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f;
        auto& level = noteLevels[static_cast<size_t>(family)];
        level = std::max(level, static_cast<float>(value) / 127.0f * fader);
        return;
    }
    if (size < 3 && type != 0xC0 && type != 0xD0)
        return;
    switch (type)
    {
        case 0x80:
        case 0x90: outNoteOff(channel, releaseNote(channel, key)); break;
        case 0xA0: outKeyPressure(channel, transposedNote(channel, key), value); break;
        case 0xB0: outCC(channel, key, value); break;
        case 0xC0: outProgram(channel, key); break;
        case 0xD0: outChannelPressure(channel, key); break;
        case 0xE0: outPitchBend(channel, (value << 7) | key); break;
        default: break;
    }
}

void FluidSynthEngine::outExternal(uint8_t status, int data1, int data2, int length)
{
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(data1 & 0x7F), static_cast<uint8_t>(data2 & 0x7F)};
    if (inBlock)
        externalOutput->push(bytes, length, blockStart + blockOffset);
    else
        externalOutput->pushNow(bytes, length);
}

void FluidSynthEngine::outNoteOn(int channel, int note, int velocity)
{
    if (externalOutput != nullptr)
    {
        outExternal(static_cast<uint8_t>(0x90 | channel), note, velocity, 3);
        return;
    }
    fluid_synth_noteon(synth, channel, note, velocity);
    soundedSinceReset = true;
}

void FluidSynthEngine::outNoteOff(int channel, int note)
{
    if (externalOutput != nullptr)
        outExternal(static_cast<uint8_t>(0x80 | channel), note, 0, 3);
    else
        fluid_synth_noteoff(synth, channel, note);
}

void FluidSynthEngine::outKeyPressure(int channel, int note, int value)
{
    if (externalOutput != nullptr)
        outExternal(static_cast<uint8_t>(0xA0 | channel), note, value, 3);
    else
        fluid_synth_key_pressure(synth, channel, note, value);
}

void FluidSynthEngine::outCC(int channel, int controller, int value)
{
    if (externalOutput == nullptr)
    {
        fluid_synth_cc(synth, channel, controller, value);
        return;
    }
    auto& cached = externalCcCache[static_cast<size_t>(channel)][static_cast<size_t>(controller)];
    if (isFilteredController(controller) && cached == value)
        return;
    cached = static_cast<int16_t>(value);
    outExternal(static_cast<uint8_t>(0xB0 | channel), controller, value, 3);
}

void FluidSynthEngine::outProgram(int channel, int program)
{
    if (externalOutput != nullptr)
        outExternal(static_cast<uint8_t>(0xC0 | channel), program, 0, 2);
    else
        fluid_synth_program_change(synth, channel, program);
}

void FluidSynthEngine::outChannelPressure(int channel, int value)
{
    if (externalOutput != nullptr)
        outExternal(static_cast<uint8_t>(0xD0 | channel), value, 0, 2);
    else
        fluid_synth_channel_pressure(synth, channel, value);
}

void FluidSynthEngine::outPitchBend(int channel, int value14)
{
    if (externalOutput == nullptr)
    {
        fluid_synth_pitch_bend(synth, channel, value14);
        return;
    }
    auto& cached = externalBendCache[static_cast<size_t>(channel)];
    if (cached == value14)
        return;
    cached = value14;
    outExternal(static_cast<uint8_t>(0xE0 | channel), value14 & 0x7F, (value14 >> 7) & 0x7F, 3);
}

void FluidSynthEngine::outAllSoundsOff(int channel)
{
    if (externalOutput != nullptr)
        externalOutput->allNotesOff(channel);
    else if (synth != nullptr)
        fluid_synth_all_sounds_off(synth, channel);
}

// ---------------------------------------------------------------------------------------------
// Rendering

void FluidSynthEngine::render(float** out, int numChannels, int numSamples, float* clickOut)
{
    // 1. Nothing to do for an empty request.
    if (numSamples <= 0 || numChannels <= 0 || out == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const auto frames = static_cast<size_t>(numSamples);

    // 2. Silence every output of this block.
    if (clickOut != nullptr)
        std::fill_n(clickOut, frames, 0.0f);
    for (int family = 0; family < Family::musicCount; ++family)
    {
        if ((stemFamilyMask & (1 << family)) == 0)
            continue;
        auto& bus = familyBuses[static_cast<size_t>(family)];
        if (bus.left.size() < frames)
        {
            bus.left.resize(frames);
            bus.right.resize(frames);
        }
        std::fill_n(bus.left.begin(), frames, 0.0f);
        std::fill_n(bus.right.begin(), frames, 0.0f);
    }
    for (int c = 0; c < numChannels; ++c)
    {
        if (out[c] != nullptr)
            std::fill_n(out[c], frames, 0.0f);
    }

    // 3. Play the song's part of this block.
    if (synth == nullptr || song == nullptr || !playing.load())
        return;

    blockStart = position.load();
    inBlock = true;
    if (externalOutput != nullptr)
        externalOutput->beginBlock(blockStart, numSamples, sampleRate);

    applyDirtyFamiliesLocked();

    float* left = out[0];
    float* right = numChannels > 1 && out[1] != nullptr ? out[1] : out[0];
    const auto& events = song->events;
    int done = 0;
    while (done < numSamples)
    {
        blockOffset = done;
        const int64_t now = blockStart + done;
        int64_t chunk = numSamples - done;
        while (eventCursor < events.size())
        {
            const int64_t t = eventSamplePosition(events[eventCursor]);
            if (t > now)
            {
                chunk = std::min(chunk, t - now);
                break;
            }
            sendMidiEvent(events[eventCursor]);
            ++eventCursor;
        }
        const int count = static_cast<int>(std::max<int64_t>(chunk, 1));
        writeSynth(left + done, right + done, count);
        done += count;
    }
    blockOffset = 0;
    inBlock = false;

    mixStemsLocked(clickOut, numSamples, blockStart);

    if (clickOut != nullptr)
    {
        if ((stemFamilyMask & (1 << Family::click)) == 0)
            renderClickLocked(clickOut, numSamples, blockStart);
        float peak = 0.0f;
        for (size_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::abs(clickOut[i]));
        notePeak(Family::click, peak);
    }

    const float decay = static_cast<float>(std::pow(2.0, -numSamples / (0.25 * sampleRate)));
    for (int family = 0; family < Family::musicCount; ++family)
    {
        auto& level = noteLevels[static_cast<size_t>(family)];
        notePeak(family, level);
        level *= decay;
    }

    const int64_t length = lengthSamplesLocked();
    const int64_t next = position.load() + numSamples;
    if (next >= length)
    {
        position = length;
        playing = false;
    }
    else
    {
        position = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Stems

void FluidSynthEngine::setStems(std::shared_ptr<const StemSet> set)
{
    std::shared_ptr<const StemSet> previous; // released after the lock is dropped
    std::lock_guard<std::mutex> lock(mutex);
    previous = std::exchange(stems, std::move(set));
    stemFamilyMask = 0;
    if (stems != nullptr)
    {
        for (const auto& track : stems->tracks)
        {
            if (Family::isValidIndex(track.family))
                stemFamilyMask |= 1 << track.family;
        }
    }
    stemFamilyMaskAudio.store(stemFamilyMask);

    trackGains.assign(stems != nullptr ? stems->tracks.size() : 0, -1.0f);
}

void FluidSynthEngine::hintStemsLocked(int64_t hintPosition)
{
    if (stems == nullptr)
        return;
    for (const auto& track : stems->tracks)
    {
        if (track.streamer != nullptr)
            track.streamer->setReadHint(hintPosition - track.offset);
    }
}

void FluidSynthEngine::mixStemsLocked(float* clickOut, int numSamples, int64_t blockStartPosition)
{
    if (stems == nullptr)
        return;
    const auto frames = static_cast<size_t>(numSamples);
    if (scratchLeft.size() < frames)
    {
        scratchLeft.resize(frames);
        scratchRight.resize(frames);
    }
    const float songGain = std::pow(10.0f, songVolumeDb / 20.0f);
    const int64_t externalDelay = externalOutput != nullptr ? std::llround(0.02 * sampleRate) : 0;

    for (size_t t = 0; t < stems->tracks.size(); ++t)
    {
        const auto& track = stems->tracks[t];
        const bool isClick = track.family == Family::click;
        if (!Family::isValidIndex(track.family) || (isClick && clickOut == nullptr))
            continue;

        const auto& s = familySettings[static_cast<size_t>(track.family)];
        const float g = s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f;
        const float target = g * g * track.gain * (isClick ? 1.0f : songGain);

        int64_t stemStart = track.offset + externalDelay;
        if (isClick)
            stemStart += std::llround(clickOffsetMs * 0.001 * sampleRate);
        const int64_t pos = blockStartPosition - stemStart;

        if (track.streamer != nullptr)
        {
            track.streamer->setReadHint(pos);
            if (!track.streamer->read(pos, numSamples, scratchLeft.data(), scratchRight.data()) && playing.load())
                stemUnderruns.fetch_or(1 << track.family);
        }
        else
        {
            const auto stemFrames = static_cast<int64_t>(std::min(track.left.size(), track.right.size()));
            for (size_t j = 0; j < frames; ++j)
            {
                const int64_t i = pos + static_cast<int64_t>(j);
                const bool inside = i >= 0 && i < stemFrames;
                scratchLeft[j] = inside ? track.left[static_cast<size_t>(i)] : 0.0f;
                scratchRight[j] = inside ? track.right[static_cast<size_t>(i)] : 0.0f;
            }
        }

        const float previous = trackGains[t] < 0.0f ? target : trackGains[t];
        trackGains[t] = target;
        const float step = (target - previous) / static_cast<float>(numSamples);

        if (isClick)
        {
            for (size_t j = 0; j < frames; ++j)
            {
                const float gain = previous + static_cast<float>(j) * step;
                clickOut[j] += (scratchLeft[j] * gain + scratchRight[j] * gain) * 0.5f;
            }
            continue;
        }
        auto& bus = familyBuses[static_cast<size_t>(track.family)];
        float peak = 0.0f;
        for (size_t j = 0; j < frames; ++j)
        {
            const float gain = previous + static_cast<float>(j) * step;
            const float l = scratchLeft[j] * gain;
            const float r = scratchRight[j] * gain;
            bus.left[j] += l;
            bus.right[j] += r;
            peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
        }
        notePeak(track.family, peak);
    }
}

// ---------------------------------------------------------------------------------------------
// Click track

void FluidSynthEngine::setClickOffsetMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    clickOffsetMs = std::clamp(ms, -100, 500);
}

std::vector<int64_t> FluidSynthEngine::clickTimesCopy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clickTimes;
}

std::vector<uint8_t> FluidSynthEngine::clickAccentsCopy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clickAccents;
}

void FluidSynthEngine::buildClickTrackLocked()
{
    clickTimes.clear();
    clickAccents.clear();
    if (song == nullptr || song->events.empty() || !song->hasTiming)
        return;

    const double q = std::max(song->ticksPerQuarterNote, 1);
    const int64_t endTick = song->events.back().tick;
    std::vector<TimeSignaturePoint> signatures = song->timeSignatures;
    if (signatures.empty())
        signatures.push_back(TimeSignaturePoint{});
    const auto& tempos = song->tempoPoints;

    auto secondsAt = [&](double tick)
    {
        if (tempos.empty())
            return tick * 0.5 / q;
        // The last tempo point not after the beat, or the first one.
        auto it =
            std::upper_bound(tempos.begin(), tempos.end(), tick,
                             [](double value, const TempoPoint& p) { return value < static_cast<double>(p.tick); });
        const TempoPoint& point = it == tempos.begin() ? tempos.front() : *(it - 1);
        return point.seconds + (tick - static_cast<double>(point.tick)) * 60.0 / (point.bpm * q);
    };

    for (size_t s = 0; s < signatures.size(); ++s)
    {
        const int n = signatures[s].numerator;
        const int d = signatures[s].denominator;
        int beatsPerBar = std::max(n, 1);
        double beatTicks;
        if (d == 8 && n >= 6)
        {
            if (beatsPerBar % 3 == 0)
            {
                beatsPerBar /= 3;
                beatTicks = 1.5 * q;
            }
            else
            {
                beatTicks = 0.5 * q;
            }
        }
        else
        {
            beatTicks = 4.0 * q / std::max(d, 1);
        }
        const auto segmentStart = static_cast<double>(signatures[s].tick);
        const auto segmentEnd = static_cast<double>(s + 1 < signatures.size() ? signatures[s + 1].tick : endTick);
        for (int64_t k = 0;; ++k)
        {
            const double tick = segmentStart + static_cast<double>(k) * beatTicks;
            if (tick >= segmentEnd)
                break;
            clickTimes.push_back(std::llround(secondsAt(tick) * sampleRate));
            clickAccents.push_back(k % beatsPerBar == 0 ? 1 : 0);
        }
    }
}

void FluidSynthEngine::renderClickLocked(float* clickOut, int numSamples, int64_t blockStartPosition)
{
    const auto& s = familySettings[Family::click];
    if (s.volume <= 0 || !s.enabled || clickTimes.empty())
        return;
    const int delayMs = (externalOutput != nullptr ? clickExternalDelayMs : 0) + clickOffsetMs;
    const int64_t offset = std::llround(delayMs * 0.001 * sampleRate);
    const auto length = static_cast<int64_t>(0.045 * sampleRate);
    const float level = static_cast<float>(s.volume) * 0.7f / 127.0f;
    const int64_t blockEnd = blockStartPosition + numSamples;

    auto first = std::lower_bound(clickTimes.begin(), clickTimes.end(), blockStartPosition - (offset + length));
    for (auto it = first; it != clickTimes.end(); ++it)
    {
        const int64_t start = *it + offset;
        if (start >= blockEnd)
            break;
        const bool accent = clickAccents[static_cast<size_t>(it - clickTimes.begin())] != 0;
        const double omega = 2.0 * std::numbers::pi * (accent ? 1760.0 : 1175.0);
        const int64_t from = std::max(blockStartPosition, start);
        const int64_t to = std::min(blockEnd, start + length);
        for (int64_t sample = from; sample < to; ++sample)
        {
            const double x = static_cast<double>(sample - start) / sampleRate;
            const auto value =
                static_cast<float>(std::sin(x * omega) * std::exp(x / -0.008) * std::min(x / 0.001, 1.0));
            clickOut[sample - blockStartPosition] += value * level;
        }
    }
}
