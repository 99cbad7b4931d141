#include "engine/FluidSynthEngine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace
{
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

constexpr int sustainController = 64;
} // namespace

FluidSynthEngine::FluidSynthEngine()
    : faderClock(steadyNanoseconds)
{
    for (auto& volume : familyVolume)
        volume.store(127);
    for (auto& enabled : familyEnabled)
        enabled.store(true);
    clearExternalCache();
    clearActiveNotes();
    for (auto& peak : peakLevels)
        peak.store(0.0f);
    auto instance = std::make_unique<SynthInstance>(sampleRate);
    std::lock_guard<std::mutex> lock(mutex);
    synthInstance = std::move(instance);
    synth = synthInstance->get();
    synthOut.setSynth(synth);
    applySynthSettingsLocked();
}

FluidSynthEngine::~FluidSynthEngine()
{
    std::lock_guard<std::mutex> lock(mutex);
    synth = nullptr;
    synthInstance.reset();
}

// ---------------------------------------------------------------------------------------------
// Synth creation and settings

FluidSynthEngine::PreparedSynth FluidSynthEngine::prepareSynth(double rate, const std::string& soundFontFile)
{
    PreparedSynth prepared;
    prepared.instance = std::make_unique<SynthInstance>(rate);
    if (!soundFontFile.empty())
        prepared.soundFontId = prepared.instance->loadSoundFont(soundFontFile);
    return prepared;
}

std::unique_ptr<SynthInstance> FluidSynthEngine::installSynthLocked(PreparedSynth prepared)
{
    auto replaced = std::exchange(synthInstance, std::move(prepared.instance));
    synth = synthInstance != nullptr ? synthInstance->get() : nullptr;
    soundFontId = synth != nullptr ? std::max(prepared.soundFontId, -1) : -1;
    synthOut.setSynth(synth);
    synthOut.takeSounded();
    applySynthSettingsLocked();
    if (external() == nullptr)
    {
        // A new synth starts from the General MIDI defaults and holds no notes.
        clearActiveNotes();
        transformer.resetControllers();
        dirtyFamilies.fetch_or(0xFF);
    }
    return replaced;
}

void FluidSynthEngine::applySynthSettingsLocked()
{
    if (synth == nullptr)
        return;
    const double songGain = external() != nullptr ? 1.0 : std::pow(10.0, songVolumeDb.load() / 20.0);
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
    transformer.setSongFactor(external() != nullptr ? std::pow(10.0f, songVolumeDb.load() / 20.0f) : 1.0f);
    applySynthSettingsLocked();
    dirtyFamilies.fetch_or(0xFF);
}

bool FluidSynthEngine::loadSoundFont(const std::string& path, std::string& error)
{
    error.clear();
    if (path.empty())
    {
        error = "No SoundFont selected.";
        return false;
    }
    const std::lock_guard<std::mutex> config(configMutex);
    PreparedSynth prepared;
    try
    {
        prepared = prepareSynth(sampleRateShared.load(), path);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    if (prepared.soundFontId < 0)
    {
        error = "FluidSynth could not load SoundFont:\n" + path;
        return false;
    }
    std::unique_ptr<SynthInstance> retired; // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mutex);
    retired = installSynthLocked(std::move(prepared));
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
    if (!(rate > 0.0))
        return;
    const std::lock_guard<std::mutex> config(configMutex);
    std::string soundFontFile;
    bool hadSynth = false;
    std::shared_ptr<const Song> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        soundFontFile = soundFontPathValue;
        hadSynth = synth != nullptr;
        current = song;
    }
    ClickTrack track = ClickTrack::build(current.get(), rate);
    PreparedSynth prepared;
    std::unique_ptr<SynthInstance> retired;
    std::string failure;
    if (hadSynth)
    {
        try
        {
            prepared = prepareSynth(rate, soundFontFile);
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
    }

    std::unique_lock<std::mutex> lock(mutex);
    sampleRate = rate;
    sampleRateShared = rate;
    if (song != current)
        track = ClickTrack::build(song.get(), rate);
    std::swap(click, track);
    if (hadSynth)
    {
        retired = installSynthLocked(std::move(prepared));
        if (failure.empty() && !soundFontFile.empty() && soundFontId < 0)
            std::clog << "[FluidSynth] SoundFont opnieuw laden mislukt: " << soundFontFile << std::endl;
    }
    updateLengthLocked();
    lock.unlock();
    if (!failure.empty())
        throw std::runtime_error(failure);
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
    songVolumeDb = std::isfinite(db) ? std::clamp(db, -36.0f, 18.0f) : 0.0f;
    songVolumeChanged = true;
}

void FluidSynthEngine::setTranspose(int semitones)
{
    transpose = std::clamp(semitones, -maxTranspose, maxTranspose);
}

void FluidSynthEngine::setChannelMuted(int channel, bool muted)
{
    if (channel < 0 || channel > 15)
        return;
    const auto bit = 1u << channel;
    if (muted)
    {
        mutedChannels.fetch_or(bit);
        pendingChannelSilence.fetch_or(bit);
    }
    else
    {
        mutedChannels.fetch_and(~bit);
    }
}

void FluidSynthEngine::setExternalOutput(ExternalMidiOutput* output)
{
    std::lock_guard<std::mutex> lock(mutex);
    applyPendingLocked();
    if (external() != nullptr)
        external()->allNotesOff(-1);
    externalOut.setOutput(output);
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
    familyVolume[static_cast<size_t>(family)] = clampMidi(volume);
    pendingFamilyFactors.fetch_or(1 << family);
    dirtyFamilies.fetch_or(1 << family);
}

void FluidSynthEngine::setFamilyEnabled(int family, bool enabled)
{
    if (!Family::isValidIndex(family))
    {
        std::clog << "[Mixer] Ongeldige family: " << family << std::endl;
        return;
    }
    familyEnabled[static_cast<size_t>(family)] = enabled;
    pendingFamilyFactors.fetch_or(1 << family);
    dirtyFamilies.fetch_or(1 << family);
}

void FluidSynthEngine::setFamilyVolumeFactor(int family, float factor)
{
    if (!Family::isValidIndex(family))
        return;
    if (!std::isfinite(factor))
        factor = 0.0f;
    setFamilyVolume(family, static_cast<int>(std::lroundf(std::clamp(factor, 0.0f, 1.0f) * 127.0f)));
}

FamilySettings FluidSynthEngine::familySettingsNow(int family) const
{
    const auto i = static_cast<size_t>(family);
    return FamilySettings{familyVolume[i].load(std::memory_order_relaxed),
                          familyEnabled[i].load(std::memory_order_relaxed)};
}

void FluidSynthEngine::updateFamilyFactorLocked(int family)
{
    const auto s = familySettingsNow(family);
    transformer.setFamilyVolumeFactor(family, s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f);
}

FamilySettings FluidSynthEngine::getFamilySettings(int family) const
{
    if (!Family::isValidIndex(family))
        return FamilySettings{0, false};
    return familySettingsNow(family);
}

std::array<FamilySettings, 8> FluidSynthEngine::getAllFamilySettings() const
{
    std::array<FamilySettings, 8> all{};
    for (int family = 0; family < Family::count; ++family)
        all[static_cast<size_t>(family)] = familySettingsNow(family);
    return all;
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
    const int32_t mask = stemMixer.familyMask();
    if (mask == 0)
        return false;
    const int family = channelFamilyLocked(channel);
    return family >= 0 && (mask & (1 << family)) != 0;
}

void FluidSynthEngine::applyDirtyFamiliesLocked()
{
    const int32_t dirty = dirtyFamilies.load();
    if (dirty == 0)
        return;
    if (external() != nullptr)
    {
        const int64_t now = faderClock();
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
        if (external() == nullptr)
        {
            synthOut.controlChange(channel, 7, v);
            synthOut.controlChange(channel, 11, e);
        }
        else
        {
            externalOut.updateController(channel, 7, v);
            externalOut.updateController(channel, 11, e);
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
// Requests made without the lock

void FluidSynthEngine::applyPendingLocked()
{
    if (int32_t families = pendingFamilyFactors.exchange(0); families != 0)
    {
        for (int family = 0; family < Family::count; ++family)
        {
            if ((families & (1 << family)) != 0)
                updateFamilyFactorLocked(family);
        }
    }
    if (songVolumeChanged.exchange(false))
        applySongVolumeLocked();

    if (uint32_t silence = pendingChannelSilence.exchange(0); silence != 0 && synth != nullptr)
    {
        const uint32_t muted = mutedChannels.load();
        for (int channel = 0; channel < 16; ++channel)
        {
            if ((silence & muted & (1u << channel)) == 0)
                continue;
            // Timed at the current position, so that notes scheduled before cannot start after it.
            externalOut.timeAt(position.load());
            destination().allSoundsOff(channel);
            externalOut.sendImmediately();
            activeNotes[static_cast<size_t>(channel)].fill(noActiveNote);
        }
    }

    // The silence after a stop. A start that comes first cancels it (the notes never stopped);
    // chasePending is raised before the request is taken so that such a start sees one or the other.
    if (releasePending.load())
    {
        chasePending = true;
        if (releasePending.exchange(false))
            releaseSoundingNotesLocked();
    }
}

void FluidSynthEngine::releaseSoundingNotesLocked()
{
    if (synth == nullptr)
        return;
    // Messages to an external device are timed at the stop position, so they leave after every
    // note that was already scheduled before it.
    externalOut.timeAt(position.load());
    auto& out = destination();
    for (int channel = 0; channel < 16; ++channel)
    {
        auto& notes = activeNotes[static_cast<size_t>(channel)];
        for (auto& note : notes)
        {
            if (note == noActiveNote)
                continue;
            out.noteOff(channel, note);
            note = noActiveNote;
        }
        if ((sustainedChannels & (1u << channel)) != 0)
            out.controlChange(channel, sustainController, 0);
    }
    sustainedChannels = 0;
    externalOut.sendImmediately();
}

void FluidSynthEngine::serviceIdle()
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        applyPendingLocked();
}

// ---------------------------------------------------------------------------------------------
// Time base and transport

SongTimeBase FluidSynthEngine::timeBaseLocked() const
{
    return SongTimeBase{song != nullptr ? song->sampleRate : 0.0, sampleRate};
}

int64_t FluidSynthEngine::eventSamplePosition(const RawMidiEvent& event) const
{
    return timeBaseLocked().position(event);
}

int64_t FluidSynthEngine::lengthSamplesLocked() const
{
    if (song == nullptr || song->events.empty())
        return 0;
    const int64_t stemLength = stemMixer.current() != nullptr ? stemMixer.current()->length : 0;
    return std::max<int64_t>(stemLength, eventSamplePosition(song->events.back()) + std::llround(2.0 * sampleRate));
}

void FluidSynthEngine::updateLengthLocked()
{
    lengthShared = lengthSamplesLocked();
}

void FluidSynthEngine::loadSong(std::shared_ptr<const Song> newSong)
{
    if (newSong == nullptr)
        return;
    // Built before the lock; what is replaced is released after it.
    const double rate = sampleRateShared.load();
    ClickTrack track = ClickTrack::build(newSong.get(), rate);
    std::shared_ptr<const Song> previous = newSong;
    std::lock_guard<std::mutex> lock(mutex);
    applyPendingLocked();
    std::swap(song, previous);
    if (rate != sampleRate)
        track = ClickTrack::build(song.get(), sampleRate);
    std::swap(click, track);
    position = 0;
    hintStemsLocked(0);
    eventCursor = 0;
    playing = false;
    releasePending = false;
    chasePending = false;
    songLoaded = true;
    updateLengthLocked();
    resetSynth();
}

void FluidSynthEngine::start()
{
    if (!songLoaded.load())
        return;
    // A silence after a stop that has not gone out yet is cancelled: the notes still sound.
    releasePending.exchange(false);
    const bool restore = chasePending.exchange(false);
    if (!restore && position.load() < lengthShared.load())
    {
        playing = true;
        return;
    }
    if (position.load() < lengthShared.load())
    {
        // The stop silenced held notes: strike them again where the song stands.
        seekTo(position.load(), SeekPlay::start);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    applyPendingLocked();
    chasePending = false;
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
    releasePending = true;
}

void FluidSynthEngine::seekSamples(int64_t target)
{
    seekTo(target, SeekPlay::keep);
}

void FluidSynthEngine::seekTo(int64_t requested, SeekPlay play)
{
    // The walk through the song happens before the lock is taken; should the song, the rate or
    // the length change in between, it is done again under the lock.
    std::shared_ptr<const Song> current;
    SongTimeBase time;
    int64_t target = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (song == nullptr)
            return;
        current = song;
        time = timeBaseLocked();
        target = std::clamp<int64_t>(requested, 0, lengthSamplesLocked());
    }
    SeekChase chase = SeekChase::plan(current->events, time, target);

    std::lock_guard<std::mutex> lock(mutex);
    if (song == nullptr)
        return;
    applyPendingLocked();
    const bool wasPlaying = play == SeekPlay::start || playing.load();
    playing = false;
    const int64_t length = lengthSamplesLocked();
    const int64_t now = std::clamp<int64_t>(requested, 0, length);
    if (song != current || time.engineRate != sampleRate || now != target)
    {
        target = now;
        chase = SeekChase::plan(song->events, timeBaseLocked(), target);
    }
    if (synth == nullptr)
        eventCursor = 0;
    else
        applyChaseLocked(chase);
    position = target;
    hintStemsLocked(target);
    playing = wasPlaying && target < length;
}

void FluidSynthEngine::panic()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (synth != nullptr)
        fluid_synth_all_sounds_off(synth, -1);
    if (external() != nullptr)
        external()->allNotesOff(-1);
    clearActiveNotes();
    clearExternalCache();
    sustainedChannels = 0;
}

void FluidSynthEngine::clearExternalCache()
{
    externalOut.forgetState();
}

MidiDestination& FluidSynthEngine::destination()
{
    if (external() != nullptr)
        return externalOut;
    return synthOut;
}

void FluidSynthEngine::clearActiveNotes()
{
    for (auto& channel : activeNotes)
        channel.fill(noActiveNote);
}

void FluidSynthEngine::writeSynth(float* left, float* right, int frames)
{
    synthInstance->write(left, right, frames);
}

void FluidSynthEngine::resetSynth()
{
    if (synth == nullptr)
        return;
    if (synthOut.takeSounded())
    {
        synthInstance->reset();
    }
    else
    {
        // Nothing has sounded since the last reset: there is no voice and no tail to wait for.
        fluid_synth_all_sounds_off(synth, -1);
        fluid_synth_system_reset(synth);
    }
    if (external() != nullptr)
        external()->allNotesOff(-1);
    else
        transformer.resetControllers(); // the synth is back at its defaults: volume 100, expression 127
    clearActiveNotes();
    clearExternalCache();
    sustainedChannels = 0;
    // The family faders reach the reset destination with the next block.
    dirtyFamilies.fetch_or(0xFF);
}

void FluidSynthEngine::rebuildSynthStateAt(int64_t target)
{
    if (song == nullptr || synth == nullptr)
    {
        eventCursor = 0;
        return;
    }
    applyChaseLocked(SeekChase::plan(song->events, timeBaseLocked(), target));
}

void FluidSynthEngine::applyChaseLocked(const SeekChase& chase)
{
    eventCursor = chase.cursor;
    resetSynth();
    for (const auto& message : chase.messages)
        sendMidiBytes(message.bytes.data(), message.length);
    const uint32_t muted = mutedChannels.load();
    for (const auto& held : chase.notes)
    {
        if ((muted & (1u << held.channel)) != 0 || familyHasStem(held.channel))
            continue;
        const int note = transposedNote(held.channel, held.key);
        activeNotes[held.channel][held.key] = static_cast<uint8_t>(note);
        destination().noteOn(held.channel, note, held.velocity);
    }
    chasePending = false;
}

// ---------------------------------------------------------------------------------------------
// Event dispatch

int FluidSynthEngine::transposedNote(int channel, int key) const
{
    return channel == Family::drumChannel ? key : clampMidi(key + transpose.load(std::memory_order_relaxed));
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
    sendMidiBytes(event.bytes.data(), event.bytes.size());
}

void FluidSynthEngine::sendMidiBytes(const uint8_t* message, size_t size)
{
    if (synth == nullptr || size == 0)
        return;
    uint8_t bytes[3] = {0, 0, 0};
    const int length = static_cast<int>(std::min<size_t>(size, 3));
    std::copy_n(message, length, bytes);
    transformer.transformInPlace(bytes, length);

    if (size < 2 || bytes[0] < 0x80 || bytes[0] > 0xEF)
        return;
    const int channel = bytes[0] & 0x0F;
    const int key = std::min<int>(bytes[1], 127);
    const int value = std::min<int>(bytes[2], 127);
    const int type = bytes[0] & 0xF0;

    if (type == 0x90 && size >= 3 && value > 0)
    {
        if ((mutedChannels.load(std::memory_order_relaxed) & (1u << channel)) != 0 || familyHasStem(channel))
            return;
        int family = Family::drums;
        if (channel == Family::drumChannel)
        {
            activeNotes[Family::drumChannel][static_cast<size_t>(key)] = static_cast<uint8_t>(key);
            destination().noteOn(channel, key, value);
        }
        else
        {
            destination().noteOn(channel, pressNote(channel, key), value);
            family = transformer.getChannelState(channel).family;
            if (family < 0)
                return;
        }
        const auto s = familySettingsNow(family);
        const float fader = s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f;
        auto& level = noteLevels[static_cast<size_t>(family)];
        level = std::max(level, static_cast<float>(value) / 127.0f * fader);
        return;
    }
    if (size < 3 && type != 0xC0 && type != 0xD0)
        return;
    auto& out = destination();
    switch (type)
    {
        case 0x80:
        case 0x90: out.noteOff(channel, releaseNote(channel, key)); break;
        case 0xA0: out.keyPressure(channel, transposedNote(channel, key), value); break;
        case 0xB0:
            if (key == sustainController)
            {
                if (value >= 64)
                    sustainedChannels |= 1u << channel;
                else
                    sustainedChannels &= ~(1u << channel);
            }
            out.controlChange(channel, key, value);
            break;
        case 0xC0: out.programChange(channel, key); break;
        case 0xD0: out.channelPressure(channel, key); break;
        case 0xE0: out.pitchBend(channel, (value << 7) | key); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Rendering

void FluidSynthEngine::render(float** out, int numChannels, int numSamples, float* clickOut)
{
    // 1. Nothing to do for an empty request; otherwise the lock for the whole block.
    if (numSamples <= 0 || numChannels <= 0 || out == nullptr)
        return;
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        lockWaits.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
    }
    const auto frames = static_cast<size_t>(numSamples);

    // 2. Silence every output of this block.
    if (clickOut != nullptr)
        std::fill_n(clickOut, frames, 0.0f);
    stemMixer.clearBuses(numSamples);
    for (int c = 0; c < numChannels; ++c)
    {
        if (out[c] != nullptr)
            std::fill_n(out[c], frames, 0.0f);
    }

    // 3. Take in what the mixer and the transport asked for since the last block.
    applyPendingLocked();

    // 4. Play the song's part of this block.
    if (synth == nullptr || song == nullptr || !playing.load())
        return;

    const int64_t blockStart = position.load();
    externalOut.timeAt(blockStart);
    if (external() != nullptr)
        external()->beginBlock(blockStart, numSamples, sampleRate);

    applyDirtyFamiliesLocked();

    float* left = out[0];
    float* right = numChannels > 1 && out[1] != nullptr ? out[1] : out[0];
    const auto& events = song->events;
    const SongTimeBase time = timeBaseLocked();
    int done = 0;
    while (done < numSamples)
    {
        const int64_t now = blockStart + done;
        externalOut.timeAt(now);
        int64_t chunk = numSamples - done;
        while (eventCursor < events.size())
        {
            const int64_t t = time.position(events[eventCursor]);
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
    externalOut.sendImmediately();

    // 5. Stems into their family buses, 6. the click, 7. meters.
    mixStemsLocked(clickOut, numSamples, blockStart);

    if (clickOut != nullptr)
    {
        if ((stemMixer.familyMask() & (1 << Family::click)) == 0)
            renderClickLocked(clickOut, numSamples, blockStart);
        float peak = 0.0f;
        for (size_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::abs(clickOut[i]));
        notePeak(Family::click, peak);
    }

    const auto decay = static_cast<float>(std::pow(2.0, -numSamples / (0.25 * sampleRate)));
    for (int family = 0; family < Family::musicCount; ++family)
    {
        auto& level = noteLevels[static_cast<size_t>(family)];
        notePeak(family, level);
        level *= decay;
    }

    // 8. Advance; at the end the song stops and nothing it struck keeps sounding.
    const int64_t length = lengthSamplesLocked();
    const int64_t next = position.load() + numSamples;
    if (next >= length)
    {
        position = length;
        playing = false;
        releaseSoundingNotesLocked();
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
    previous = stemMixer.install(std::move(set));
    stemFamilyMaskAudio.store(stemMixer.familyMask());
    updateLengthLocked();
}

void FluidSynthEngine::hintStemsLocked(int64_t hintPosition)
{
    stemMixer.hint(hintPosition);
}

void FluidSynthEngine::mixStemsLocked(float* clickOut, int numSamples, int64_t blockStartPosition)
{
    StemMixer::Levels levels;
    for (int family = 0; family < Family::count; ++family)
        levels.families[static_cast<size_t>(family)] = familySettingsNow(family);
    levels.songGain = std::pow(10.0f, songVolumeDb.load() / 20.0f);
    levels.delay = external() != nullptr ? std::llround(0.02 * sampleRate) : 0;
    levels.clickDelay = std::llround(clickOffsetMs.load(std::memory_order_relaxed) * 0.001 * sampleRate);
    levels.playing = playing.load();
    const auto result = stemMixer.mix(clickOut, numSamples, blockStartPosition, levels);
    if (result.shortFamilies != 0)
        stemUnderruns.fetch_or(result.shortFamilies);
    for (int family = 0; family < Family::musicCount; ++family)
    {
        if ((stemMixer.familyMask() & (1 << family)) != 0)
            notePeak(family, result.peaks[static_cast<size_t>(family)]);
    }
}

// ---------------------------------------------------------------------------------------------
// Click track

void FluidSynthEngine::setClickOffsetMs(int ms)
{
    clickOffsetMs = std::clamp(ms, -100, 500);
}

std::vector<int64_t> FluidSynthEngine::clickTimesCopy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return click.times;
}

std::vector<uint8_t> FluidSynthEngine::clickAccentsCopy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return click.accents;
}

void FluidSynthEngine::renderClickLocked(float* clickOut, int numSamples, int64_t blockStartPosition)
{
    const auto s = familySettingsNow(Family::click);
    if (s.volume <= 0 || !s.enabled)
        return;
    const int delayMs = (external() != nullptr ? clickExternalDelayMs : 0) + clickOffsetMs.load();
    const int64_t offset = std::llround(delayMs * 0.001 * sampleRate);
    click.render(clickOut, numSamples, blockStartPosition, offset, static_cast<float>(s.volume) * 0.7f / 127.0f,
                 sampleRate);
}
