/*
 * Plays a song's MIDI events through an internal FluidSynth instance, or through an external MIDI
 * output when one is set, and mixes audio stems and a click track into family buses beside it. It
 * can also switch without a gap to a prepared next song, letting the old synth ring out
 * underneath. Setters called without the lock only store atomics and raise pending bits, which
 * applyPendingLocked takes in under the mutex from render, serviceIdle, seeks and loads. Heavy
 * work such as building synths, click tracks and seek plans runs outside the mutex, and whatever
 * it replaces is freed after the lock is released. configMutex serializes rate, SoundFont and
 * next-song changes; every method here takes it before the mutex, never while holding the mutex.
 */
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
// Marks an empty slot in activeNotes; 0xFF lies outside MIDI's 0..127, so it can never equal a
// real note number.
constexpr uint8_t noActiveNote = 0xFF;

// Keeps a value inside the MIDI data-byte range, e.g. key 120 transposed by +12 gives 132, which
// becomes 127.
int clampMidi(int value)
{
    return std::clamp(value, 0, 127);
}

// Monotonic nanosecond clock used as the default faderClock, which throttles fader flushes to an
// external device.
int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int sustainController = 64;
} // namespace

// Atomics get their defaults before any synth exists. The SynthInstance is built before the mutex
// is taken and only installed under it, because applySynthSettingsLocked needs the lock.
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

// The raw synth handle is cleared before the instance that owns it is freed. Holding the lock
// means no render call is in the middle of a block while this happens.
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
    // Builds a synth without taking any lock, so callers can run it before taking the mutex. An
    // empty path loads no SoundFont. The SynthInstance constructor may throw, and callers catch
    // std::exception.
    PreparedSynth prepared;
    prepared.instance = std::make_unique<SynthInstance>(rate);
    if (!soundFontFile.empty())
        prepared.soundFontId = prepared.instance->loadSoundFont(soundFontFile);
    return prepared;
}

std::unique_ptr<SynthInstance> FluidSynthEngine::installSynthLocked(PreparedSynth prepared)
{
    // The old instance is returned so the caller can destroy it after releasing the lock. std::max
    // turns any negative load result into -1, and the id is also -1 when there is no synth.
    // takeSounded clears the sounded flag, so the next resetSynth takes its lighter path.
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
    // With an external output the song volume is applied by the transformer instead, so the synth
    // gain stays unscaled. Example: gain 80 and -6 dB gives 0.8 × 0.501 ≈ 0.40. The top of the
    // range, 100 at +18 dB, gives about 7.9, which is below the 10.0 cap.
    const double songGain = external() != nullptr ? 1.0 : std::pow(10.0, songVolumeDb.load() / 20.0);
    const double gain = std::clamp(std::clamp(synthSettings.gain, 0, 100) / 100.0 * songGain, 0.0, 10.0);
    fluid_synth_set_gain(synth, static_cast<float>(gain));

    // Group -1 addresses every effects group. Width is clamped to 0..100 but passed without
    // dividing by 100, unlike room, damp and level.
    fluid_synth_set_reverb_group_roomsize(synth, -1, std::clamp(synthSettings.reverbRoom, 0, 100) / 100.0);
    fluid_synth_set_reverb_group_damp(synth, -1, std::clamp(synthSettings.reverbDamp, 0, 100) / 100.0);
    fluid_synth_set_reverb_group_width(synth, -1, std::clamp(synthSettings.reverbWidth, 0, 100));
    fluid_synth_set_reverb_group_level(synth, -1, std::clamp(synthSettings.reverbLevel, 0, 100) / 100.0);

    // Chorus is switched off and zeroed every time, whatever the settings hold.
    fluid_synth_set_chorus_group_nr(synth, -1, 0);
    fluid_synth_set_chorus_group_level(synth, -1, 0.0);
    fluid_synth_chorus_on(synth, -1, 0);
}

void FluidSynthEngine::applySongVolumeLocked()
{
    // An external device's gain cannot be set, so the song volume becomes a transformer factor
    // applied to its controller values. The internal synth gets factor 1 and takes the volume
    // through its gain instead. Every family is marked dirty so the adjusted CC7 and CC11 values
    // are sent again.
    transformer.setSongFactor(external() != nullptr ? std::pow(10.0f, songVolumeDb.load() / 20.0f) : 1.0f);
    applySynthSettingsLocked();
    dirtyFamilies.fetch_or(0xFF);
}

// Fails with a message on an empty path, on an exception while building, or on a negative
// SoundFont id; the current synth stays in place in all three cases. On success the spare synth
// and the readied next song are dropped, since they hold the old SoundFont. spareSynth is only
// touched with configMutex held.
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
    // Declared before the lock_guard, so these are destroyed after it, which frees the old synths
    // once the mutex is released.
    std::unique_ptr<SynthInstance> replaced; // destroyed after the lock is released
    Retired dropped;                         // the next song's synths hold the old SoundFont
    spareSynth.reset();
    std::lock_guard<std::mutex> lock(mutex);
    dropNextSongLocked(dropped);
    replaced = installSynthLocked(std::move(prepared));
    soundFontPathValue = path;
    // Also silences an external device and clears the cached notes and controller state that
    // referred to the old synth.
    resetSynth();
    return true;
}

std::string FluidSynthEngine::soundFontPath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return soundFontPathValue;
}

// The !(rate > 0.0) form rejects zero, negative values and NaN alike. The song is read under a
// short lock, the click track and synth are built without it, and then the lock is taken again to
// commit. If building the synth throws, the new rate is still committed and an empty PreparedSynth
// is installed, leaving no synth. The error is thrown only after the lock is released.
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
    std::unique_ptr<SynthInstance> replaced;
    Retired dropped; // synths at the old rate
    spareSynth.reset();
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
    dropNextSongLocked(dropped);
    sampleRate = rate;
    sampleRateShared = rate;
    // The song may have been replaced between the two locked sections, so the click track built
    // outside the lock could belong to the wrong song.
    if (song != current)
        track = ClickTrack::build(song.get(), rate);
    std::swap(click, track);
    if (hadSynth)
    {
        replaced = installSynthLocked(std::move(prepared));
        // Logs only when the synth was built but the SoundFont failed to load into it; a thrown
        // error is reported by the throw below instead.
        if (failure.empty() && !soundFontFile.empty() && soundFontId < 0)
            std::clog << "[FluidSynth] SoundFont opnieuw laden mislukt: " << soundFontFile << std::endl;
    }
    // The length depends on the rate: event positions are rescaled and the 2 s run-out is counted
    // in samples.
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
    // Lock-free: NaN or infinity becomes 0 dB, and songVolumeChanged tells applyPendingLocked to
    // apply the value under the lock.
    songVolumeDb = std::isfinite(db) ? std::clamp(db, -36.0f, 18.0f) : 0.0f;
    songVolumeChanged = true;
}

void FluidSynthEngine::setTranspose(int semitones)
{
    // Affects notes pressed from now on. releaseNote uses the recorded note number, so changing
    // transpose while a note is held still releases the right key.
    transpose = std::clamp(semitones, -maxTranspose, maxTranspose);
}

// Out-of-range channels are ignored. Muting also requests silence, which applyPendingLocked
// carries out at its next call. Unmuting restores no held notes; only later note-ons sound.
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

// Pending requests are flushed first and the old device is silenced. The new destination starts
// with no cached controller state, and the song volume moves between synth gain and transformer
// factor. Rebuilding at the current position sends programs, controllers and held notes to the new
// destination.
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
    // An invalid family is logged and ignored.
    if (!Family::isValidIndex(family))
    {
        std::clog << "[Mixer] Ongeldige family: " << family << std::endl;
        return;
    }
    familyVolume[static_cast<size_t>(family)] = clampMidi(volume);
    // Two bits are raised: pendingFamilyFactors updates the transformer factor under the lock, and
    // dirtyFamilies resends CC7 and CC11 on the next block.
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

// Maps 0..1 onto 0..127, e.g. 0.5 × 127 = 63.5, which lroundf rounds to 64. NaN and infinity count
// as 0.
void FluidSynthEngine::setFamilyVolumeFactor(int family, float factor)
{
    if (!Family::isValidIndex(family))
        return;
    if (!std::isfinite(factor))
        factor = 0.0f;
    setFamilyVolume(family, static_cast<int>(std::lroundf(std::clamp(factor, 0.0f, 1.0f) * 127.0f)));
}

// Does no bounds check, so callers must pass 0..7. The two relaxed loads are independent and can
// pair a volume and a switch from different updates.
FamilySettings FluidSynthEngine::familySettingsNow(int family) const
{
    const auto i = static_cast<size_t>(family);
    return FamilySettings{familyVolume[i].load(std::memory_order_relaxed),
                          familyEnabled[i].load(std::memory_order_relaxed)};
}

void FluidSynthEngine::updateFamilyFactorLocked(int family)
{
    const auto s = familySettingsNow(family);
    // A disabled family gets factor 0. Otherwise the factor is volume/127, e.g. 64 → 0.504.
    transformer.setFamilyVolumeFactor(family, s.enabled ? static_cast<float>(s.volume) / 127.0f : 0.0f);
}

FamilySettings FluidSynthEngine::getFamilySettings(int family) const
{
    // Public getter: an invalid index yields {0, false} instead of reading past the arrays.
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

// Channel 10 (index 9) is always drums. Other channels take the family held in the transformer's
// channel state, which can be negative when no family is assigned.
int FluidSynthEngine::channelFamilyLocked(int channel) const
{
    return channel == Family::drumChannel ? Family::drums : transformer.getChannelState(channel).family;
}

// True when a stem carries this channel's family, in which case the MIDI notes for that channel
// are not played. A zero mask skips the lookup entirely.
bool FluidSynthEngine::familyHasStem(int channel) const
{
    const int32_t mask = stemMixer.familyMask();
    if (mask == 0)
        return false;
    const int family = channelFamilyLocked(channel);
    return family >= 0 && (mask & (1 << family)) != 0;
}

// With an external output, flushes are limited to one per 30 ms (30,000,000 ns), and bits stay set
// until a later block when too early. Clearing only the bits that were read keeps any bit a setter
// raises meanwhile.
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

// Sends the transformer-adjusted volume (CC7) and expression (CC11) to every channel of the
// family, directly to the synth or through the external output's controller update.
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

// Lock-free maximum: on failure compare_exchange_weak reloads current, and the loop ends once the
// stored peak is at least level.
void FluidSynthEngine::notePeak(int family, float level)
{
    auto& peak = peakLevels[static_cast<size_t>(family)];
    float current = peak.load(std::memory_order_relaxed);
    while (level > current && !peak.compare_exchange_weak(current, level, std::memory_order_relaxed))
    {
    }
}

// Returns the peak of each family since the last call and resets each one to 0.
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
    // exchange(0) takes all raised bits at once, so a bit set after it is kept for the next call.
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

    // Only channels that are still muted are silenced; a channel muted and then unmuted before
    // this runs is left alone. Clearing its activeNotes row means releaseSoundingNotesLocked sends
    // no note-offs for notes already cut.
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
            // Each channel's silence is flushed at once instead of waiting for the end of the
            // block.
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
        {
            // The ringing tail of a previous song is set aside too, so nothing keeps sounding
            // after a stop.
            releaseSoundingNotesLocked();
            retireTailLocked();
        }
    }
}

// Sends a note-off for every recorded note, using the transposed number that was struck, and lifts
// the sustain pedal wherever it was down. Afterwards no note or pedal is left held.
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

// try_to_lock keeps the message thread from waiting on the audio thread. If render holds the lock,
// it applies the pending requests itself.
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
    // Pairs the song's rate with the engine's, for rescaling event positions. The song rate is 0
    // when no song is loaded.
    return SongTimeBase{song != nullptr ? song->sampleRate : 0.0, sampleRate};
}

int64_t FluidSynthEngine::eventSamplePosition(const RawMidiEvent& event) const
{
    return timeBaseLocked().position(event);
}

// The later of the stem end and the last event plus 2 s. Example: at 48000 Hz, a last event at
// 480000 gives 576000 unless the stems run longer. A song with no events has length 0, even with
// stems.
int64_t FluidSynthEngine::lengthSamplesLocked() const
{
    if (song == nullptr || song->events.empty())
        return 0;
    const int64_t stemLength = stemMixer.current() != nullptr ? stemMixer.current()->length : 0;
    return std::max<int64_t>(stemLength, eventSamplePosition(song->events.back()) + std::llround(2.0 * sampleRate));
}

void FluidSynthEngine::updateLengthLocked()
{
    // Lets start() compare the position against the length without taking the lock.
    lengthShared = lengthSamplesLocked();
}

// previous starts as newSong and is swapped with song, so the old song ends up in previous and is
// released after unlock. The next song readied for the old song is dropped, and its synth is kept
// as the spare under configMutex once the mutex is free.
void FluidSynthEngine::loadSong(std::shared_ptr<const Song> newSong)
{
    if (newSong == nullptr)
        return;
    // Built before the lock; what is replaced is released after it.
    const double rate = sampleRateShared.load();
    ClickTrack track = ClickTrack::build(newSong.get(), rate);
    std::shared_ptr<const Song> previous = newSong;
    std::unique_ptr<Prepared> dropped; // readied for the song before: its synth goes back to the spare
    std::unique_lock<std::mutex> lock(mutex);
    applyPendingLocked();
    dropped = std::move(readied);
    retireTailLocked();
    std::swap(song, previous);
    // The rate was read before the lock and may have changed since, which would make the prebuilt
    // click track wrong.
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
    lock.unlock();
    if (dropped != nullptr)
    {
        const std::lock_guard<std::mutex> config(configMutex);
        keepSpareSynth(std::move(dropped->synth.instance), dropped->synth.soundFontId);
    }
}

// Three paths are possible. With no silence from a stop having gone out, play simply resumes. When
// the stop already released the notes, seekTo strikes them again at the same position. At or past
// the end, play restarts from 0. Exchanging releasePending first cancels a silence that has not
// been applied yet.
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
    // Checked again with lengthSamplesLocked, because lengthShared can be stale by the time the
    // lock is held.
    if (position.load() >= lengthSamplesLocked())
    {
        position = 0;
        eventCursor = 0;
        resetSynth();
    }
    hintStemsLocked(position.load());
    playing = true;
}

// Only sets flags; the notes are released by applyPendingLocked on the next block or in
// serviceIdle.
void FluidSynthEngine::stop()
{
    playing = false;
    releasePending = true;
}

void FluidSynthEngine::seekSamples(int64_t target)
{
    seekTo(target, SeekPlay::keep);
}

// The requested position is clamped to [0, length]. SeekPlay::start forces play afterwards, and
// playing stays false during the chase so render does not run. Play resumes only when the target
// lies before the end, so a seek to the end leaves the song stopped.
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
    // The plan is redone when the song, the engine rate or the clamped target changed while the
    // lock was free.
    if (song != current || time.engineRate != sampleRate || now != target)
    {
        target = now;
        chase = SeekChase::plan(song->events, timeBaseLocked(), target);
    }
    retireTailLocked();
    // Without a synth there is nothing to chase into, so only the event cursor is reset.
    if (synth == nullptr)
        eventCursor = 0;
    else
        applyChaseLocked(chase);
    position = target;
    hintStemsLocked(target);
    playing = wasPlaying && target < length;
}

// Silences both destinations at once and forgets every held note, pedal and cached controller
// value; the transport state is left as it is.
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

// Every message goes to the external output when one is set, otherwise to the internal synth.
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

// Does not check synthInstance for null; render only reaches it after checking synth.
void FluidSynthEngine::writeSynth(float* left, float* right, int frames)
{
    synthInstance->write(left, right, frames);
}

// takeSounded reports whether anything played since the last reset and clears that flag. Only then
// is the full SynthInstance reset needed.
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

// Without a song or a synth, only the event cursor is reset to the start.
void FluidSynthEngine::rebuildSynthStateAt(int64_t target)
{
    if (song == nullptr || synth == nullptr)
    {
        eventCursor = 0;
        return;
    }
    applyChaseLocked(SeekChase::plan(song->events, timeBaseLocked(), target));
}

// The cursor moves to the first event after the target. The chase messages (programs, controllers)
// go through sendMidiBytes, so the transformer and its family scaling apply to them. Held notes
// are then struck again, except on muted channels or channels whose family has stems, and each one
// is recorded for its later release.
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
    // The drum channel is never transposed, since in General MIDI its keys select different drum
    // sounds. Example: with +2, key 60 becomes 62 on other channels but stays 60 on channel 10.
    return channel == Family::drumChannel ? key : clampMidi(key + transpose.load(std::memory_order_relaxed));
}

// Records the transposed number so that the release hits the same key even if transpose changes
// meanwhile.
int FluidSynthEngine::pressNote(int channel, int key)
{
    const int note = transposedNote(channel, key);
    activeNotes[static_cast<size_t>(channel)][static_cast<size_t>(key)] = static_cast<uint8_t>(note);
    return note;
}

// Falls back to the current transpose when nothing was recorded, e.g. after a mute or reset
// cleared the slot.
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

// At most three bytes are copied into a local buffer, so the transformer can rewrite them without
// touching the song's data. Status bytes below 0x80 and system messages from 0xF0 up are dropped
// after transforming.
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

    // A note-on with velocity 0 falls through to the note-off case below, as MIDI defines. Notes
    // on muted or stem-covered channels are neither played nor recorded. The meter level is
    // velocity/127 × fader, e.g. velocity 100 at full volume gives 0.787; a channel with no family
    // gets no meter.
    if (type == 0x90 && size >= 3 && value > 0)
    {
        if ((mutedChannels.load(std::memory_order_relaxed) & (1u << channel)) != 0 || familyHasStem(channel))
            return;
        int family = Family::drums;
        if (channel == Family::drumChannel)
        {
            // Drum notes are recorded untransposed, so their release uses the same key.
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
    // Program change and channel pressure carry one data byte; every other channel message needs
    // two.
    if (size < 3 && type != 0xC0 && type != 0xD0)
        return;
    auto& out = destination();
    switch (type)
    {
        case 0x80:
        case 0x90: out.noteOff(channel, releaseNote(channel, key)); break;
        case 0xA0: out.keyPressure(channel, transposedNote(channel, key), value); break;
        case 0xB0:
            // The pedal state is kept per channel so releaseSoundingNotesLocked can lift it;
            // values of 64 and up mean down.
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
        // Pitch bend is 14 bits, LSB first: bytes 0x00, 0x40 give 0x40 << 7 = 8192, the centre.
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
    // A failed try records contention in lockWaits and then waits for the lock anyway.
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

    // 4. Play the song's part of this block, going on to the readied next song at the sample where
    //    the current one ends.
    if (synth == nullptr || song == nullptr || !playing.load())
        return;

    // Tells the external output which song samples this block covers, so pushed messages can be
    // placed within it.
    const int64_t firstStart = position.load();
    externalOut.timeAt(firstStart);
    if (external() != nullptr)
        external()->beginBlock(firstStart, numSamples, sampleRate);
    applyDirtyFamiliesLocked();

    float* left = out[0];
    // For mono output right aliases left; renderTailLocked checks this so it does not add the tail
    // twice.
    float* right = numChannels > 1 && out[1] != nullptr ? out[1] : out[0];
    int done = 0;
    bool switched = false;
    int tailStart = 0; // where the synth of the song before starts ringing out in this block
    while (done < numSamples)
    {
        const int64_t blockStart = position.load();
        const int64_t length = lengthSamplesLocked();
        // A switch needs a readied song and an empty retired slot, which collectRetired empties.
        // The segment is then cut at the song's end, at least 1 sample long. Example: length 1000,
        // position 900, 256 samples: 100 samples render, the switch happens, and the next song
        // fills the remaining 156.
        const bool canSwitch = readied != nullptr && !retired.used;
        const int count = canSwitch ? static_cast<int>(std::clamp<int64_t>(length - blockStart, 1, numSamples - done))
                                    : numSamples - done;
        renderSegmentLocked(left + done, right + done, clickOut != nullptr ? clickOut + done : nullptr, done, count);
        done += count;

        // 8. Advance; at the end the song stops and nothing it struck keeps sounding, unless the
        //    next song takes over at this very sample.
        const int64_t next = blockStart + count;
        if (next < length)
        {
            position = next;
            continue;
        }
        // The position is pinned to the length, so start() sees the song as finished.
        position = length;
        if (canSwitch && switchToNextLocked(done, numSamples))
        {
            switched = true;
            tailStart = done;
            continue;
        }
        playing = false;
        releaseSoundingNotesLocked();
        break;
    }
    externalOut.sendImmediately();
    // After a switch, switchToNextLocked already stored the union of both songs' stem families for
    // this block; that value is kept.
    if (!switched)
        stemFamilyMaskAudio.store(stemMixer.familyMask(), std::memory_order_relaxed);

    // 7. Meters.
    const auto decay = static_cast<float>(std::pow(2.0, -numSamples / (0.25 * sampleRate)));
    // The click is not included; its peak is noted in renderSegmentLocked.
    for (int family = 0; family < Family::musicCount; ++family)
    {
        auto& level = noteLevels[static_cast<size_t>(family)];
        notePeak(family, level);
        level *= decay;
    }

    // 9. The synth of the song before rings out beneath this one.
    if (tailSynth != nullptr)
        renderTailLocked(left + tailStart, right + tailStart, numSamples - tailStart);
}

// Sends every event due at or before the current sample, then renders synth audio up to the next
// event, so each event lands on its own sample. Example: events at 10, 10 and 40 in a 64-sample
// segment from 0 render 10, send two, render 30, send one, render 24.
void FluidSynthEngine::renderSegmentLocked(float* left, float* right, float* clickOut, int busOffset, int count)
{
    const int64_t blockStart = position.load();
    const auto& events = song->events;
    const SongTimeBase time = timeBaseLocked();
    int done = 0;
    while (done < count)
    {
        const int64_t now = blockStart + done;
        externalOut.timeAt(now);
        int64_t chunk = count - done;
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
        const int frames = static_cast<int>(std::max<int64_t>(chunk, 1));
        writeSynth(left + done, right + done, frames);
        done += frames;
    }

    // 5. Stems into their family buses, 6. the click.
    mixStemsLocked(clickOut, count, blockStart, busOffset);

    if (clickOut != nullptr)
    {
        // Stems with a click family replace the generated click.
        if ((stemMixer.familyMask() & (1 << Family::click)) == 0)
            renderClickLocked(clickOut, count, blockStart);
        // The peak includes whatever stems wrote to the click bus as well as the generated click.
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max(peak, std::abs(clickOut[i]));
        notePeak(Family::click, peak);
    }
}

// ---------------------------------------------------------------------------------------------
// Going on to the next song without a gap

bool FluidSynthEngine::switchToNextLocked(int offset, int numSamples)
{
    // No switch while retired.used is set, i.e. while the leftovers of the last switch or tail
    // have not been collected.
    if (readied == nullptr || retired.used || readied->synth.instance == nullptr)
        return false;
    // The song that ends lets go of its notes; timed at its end for an external device.
    releaseSoundingNotesLocked();

    // Its synth rings out beneath the next song (a tail still ringing from before is dropped).
    if (tailSynth != nullptr)
        retired.synth = std::move(tailSynth);
    // The old synth becomes the ringing tail and the readied one the main synth; takeSounded marks
    // the new one as untouched.
    tailSynth = std::move(synthInstance);
    tailQuietSamples = 0;
    tailAgeSamples = 0;
    synthInstance = std::move(readied->synth.instance);
    synth = synthInstance->get();
    soundFontId = readied->synth.soundFontId;
    synthOut.setSynth(synth);
    synthOut.takeSounded();

    const int32_t oldMask = stemMixer.familyMask();
    // The old song, stems and click go into retired, for collectRetired to free off the audio
    // thread. After the swap, click holds the new track and readied->click the old one, which is
    // then moved into retired.
    retired.song = std::exchange(song, std::move(readied->next.song));
    retired.stems = stemMixer.install(std::move(readied->next.stems));
    std::swap(click, readied->click);
    retired.click = std::move(readied->click);
    // The buses of families the ending song had no stems for hold nothing yet in this block.
    const int32_t newMask = stemMixer.familyMask();
    stemMixer.clearBusesFrom(newMask & ~oldMask, offset, numSamples);
    // The union is published, because this block carries audio from both songs' stems.
    stemFamilyMaskAudio.store(oldMask | newMask, std::memory_order_relaxed);

    // The next song's settings, clamped like the setters do. A song-volume change still pending
    // for the old song is discarded, since applySongVolumeLocked below applies the new value.
    // Mutes that were pending for the old song are cleared as well.
    transpose = std::clamp(readied->next.transpose, -maxTranspose, maxTranspose);
    const float db = readied->next.volumeDb;
    songVolumeDb = std::isfinite(db) ? std::clamp(db, -36.0f, 18.0f) : 0.0f;
    songVolumeChanged = false;
    mutedChannels = readied->next.mutedChannels;
    pendingChannelSilence = 0;
    // Records which prepared song is now playing.
    switchedToken = readied->next.token;
    retired.readied = std::move(readied);
    retired.used = true;
    somethingRetired = true;

    position = 0;
    eventCursor = 0;
    hintStemsLocked(0);
    releasePending = false;
    chasePending = false;
    // The new synth is reset; the state kept for the old one starts again from the defaults.
    clearActiveNotes();
    sustainedChannels = 0;
    if (external() == nullptr)
    {
        transformer.resetControllers();
    }
    else
    {
        // No second device: the new song's set-up goes out just before its first event, timed at
        // the sample where it starts.
        external()->beginBlock(-static_cast<int64_t>(offset), numSamples, sampleRate);
        externalOut.timeAt(0);
        for (int channel = 0; channel < 16; ++channel)
            externalOut.allSoundsOff(channel);
    }
    clearExternalCache();
    // The song volume and the faders are applied at once, so the new song's first events already
    // use them.
    applySongVolumeLocked();
    updateLengthLocked();
    dirtyFamilies.fetch_or(0xFF);
    applyDirtyFamiliesLocked();
    return true;
}

// Renders the tail into scratch buffers in chunks no larger than them, 4096 samples as allocated
// by prepareNextSong, and adds it to the output. The tail is retired after 0.25 s of quiet (peak
// below 1e-5 and no active voices) or after 15 s regardless. Example: at 48000 Hz that is 12000
// quiet samples or an age of 720000.
void FluidSynthEngine::renderTailLocked(float* left, float* right, int numSamples)
{
    float peak = 0.0f;
    int done = 0;
    while (done < numSamples)
    {
        const int frames = std::min(numSamples - done, static_cast<int>(tailLeft.size()));
        std::fill_n(tailLeft.begin(), frames, 0.0f);
        std::fill_n(tailRight.begin(), frames, 0.0f);
        tailSynth->write(tailLeft.data(), tailRight.data(), frames);
        for (int i = 0; i < frames; ++i)
        {
            left[done + i] += tailLeft[static_cast<size_t>(i)];
            if (right != left)
                right[done + i] += tailRight[static_cast<size_t>(i)];
            peak = std::max(peak, std::max(std::abs(tailLeft[static_cast<size_t>(i)]),
                                           std::abs(tailRight[static_cast<size_t>(i)])));
        }
        done += frames;
    }
    tailAgeSamples += numSamples;
    const bool quiet = peak < 1.0e-5f && fluid_synth_get_active_voice_count(tailSynth->get()) == 0;
    tailQuietSamples = quiet ? tailQuietSamples + numSamples : 0;
    if (tailQuietSamples >= static_cast<int64_t>(0.25 * sampleRate)
        || tailAgeSamples >= static_cast<int64_t>(15.0 * sampleRate))
        retireTailLocked();
}

void FluidSynthEngine::retireTailLocked()
{
    if (tailSynth == nullptr)
        return;
    somethingRetired = true;
    if (finishedTail == nullptr)
        finishedTail = std::move(tailSynth);
    else if (retired.synth == nullptr)
    {
        retired.synth = std::move(tailSynth);
        retired.used = true;
    }
    // Otherwise both places are taken until the next collection; the tail waits there, silent.
}

// Reuses the spare synth when there is one, avoiding building a synth and loading a SoundFont.
FluidSynthEngine::PreparedSynth FluidSynthEngine::takeSpareSynth(double rate, const std::string& soundFontFile)
{
    if (spareSynth != nullptr)
    {
        PreparedSynth ready;
        ready.instance = std::move(spareSynth);
        ready.soundFontId = spareFontId;
        return ready;
    }
    return prepareSynth(rate, soundFontFile);
}

// The instance is reset so a reused synth starts clean. At most one spare is kept; any other
// instance is destroyed when this returns.
void FluidSynthEngine::keepSpareSynth(std::unique_ptr<SynthInstance> instance, int fontId)
{
    // Only synths of the current rate and SoundFont get here: a change of either clears every
    // readied, ringing and spare synth while holding configMutex, as every caller here does.
    if (instance == nullptr || spareSynth != nullptr)
        return;
    instance->reset();
    spareSynth = std::move(instance);
    spareFontId = fontId;
}

// Token 0 is rejected. The synth and click are built with the mutex free, and each stem streamer
// is hinted at -offset, the song's start. The scratch buffers for tails are allocated here under
// the lock rather than on the audio thread. A previously readied synth goes back to the spare.
bool FluidSynthEngine::prepareNextSong(NextSong next)
{
    if (next.song == nullptr || next.token == 0)
        return false;
    // Held throughout: the rate and the SoundFont cannot change before the next song is in place.
    const std::lock_guard<std::mutex> config(configMutex);
    double rate = 0.0;
    std::string soundFontFile;
    {
        std::lock_guard<std::mutex> lock(mutex);
        rate = sampleRate;
        soundFontFile = soundFontPathValue;
    }
    auto ready = std::make_unique<Prepared>();
    try
    {
        ready->synth = takeSpareSynth(rate, soundFontFile);
    }
    catch (const std::exception& e)
    {
        std::clog << "[FluidSynth] " << e.what() << std::endl;
        return false;
    }
    ready->click = ClickTrack::build(next.song.get(), rate);
    if (next.stems != nullptr)
        for (const auto& track : next.stems->tracks)
            if (track.streamer != nullptr)
                track.streamer->setReadHint(-track.offset);
    ready->next = std::move(next);
    if (tailLeft.empty())
    {
        std::lock_guard<std::mutex> lock(mutex);
        tailLeft.assign(4096, 0.0f);
        tailRight.assign(4096, 0.0f);
    }

    std::unique_ptr<Prepared> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        replaced = std::exchange(readied, std::move(ready));
    }
    if (replaced != nullptr)
        keepSpareSynth(std::move(replaced->synth.instance), replaced->synth.soundFontId);
    return true;
}

// The readied song is taken under the mutex, and its synth is returned to the spare only after the
// mutex is released.
void FluidSynthEngine::cancelNextSong()
{
    const std::lock_guard<std::mutex> config(configMutex);
    std::unique_ptr<Prepared> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        replaced = std::move(readied);
    }
    if (replaced != nullptr)
        keepSpareSynth(std::move(replaced->synth.instance), replaced->synth.soundFontId);
}

// Everything is moved out under the mutex and freed after it is released, with configMutex still
// held. The finished tail becomes the spare with the current SoundFont id.
void FluidSynthEngine::collectRetired()
{
    // Called on every tick of the window's timer: without anything set aside it takes no lock.
    if (!somethingRetired.exchange(false))
        return;
    const std::lock_guard<std::mutex> config(configMutex);
    Retired taken;
    std::unique_ptr<SynthInstance> tail;
    int fontId = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag can be raised for objects that dropNextSongLocked already took, so there may be
        // nothing left to collect.
        if (!retired.used && finishedTail == nullptr)
            return;
        taken.song = std::move(retired.song);
        taken.stems = std::move(retired.stems);
        taken.click = std::move(retired.click);
        taken.readied = std::move(retired.readied);
        taken.synth = std::move(retired.synth);
        retired.click = ClickTrack{};
        retired.used = false;
        tail = std::move(finishedTail);
        fontId = soundFontId;
    }
    keepSpareSynth(std::move(tail), fontId);
    // The rest is freed here, off the audio thread.
}

// Takes the readied song, the ringing and finished tails and the retired song and stems, so the
// next song's synths and the ringing ones stop playing. Clearing retired.used allows switching
// again.
void FluidSynthEngine::dropNextSongLocked(Retired& into)
{
    // Called with both locks held, off the audio thread; what is taken is freed by the caller.
    into.readied = std::move(readied);
    into.synth = std::move(tailSynth);
    into.finished = std::move(finishedTail);
    into.song = std::move(retired.song);
    into.stems = std::move(retired.stems);
    retired.used = false;
}

// ---------------------------------------------------------------------------------------------
// Stems

void FluidSynthEngine::setStems(std::shared_ptr<const StemSet> set)
{
    // The replaced stem set is released after the lock; the published mask and the length follow
    // the new stems immediately.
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

// Snapshots the fader levels and song gain for the mixer. Stems are delayed 20 ms with an external
// output, e.g. 960 samples at 48000 Hz. Families that ran short are accumulated as bits in
// stemUnderruns. Only families with stems report their peaks from here; the others are metered
// from note velocities.
void FluidSynthEngine::mixStemsLocked(float* clickOut, int numSamples, int64_t blockStartPosition, int busOffset)
{
    StemMixer::Levels levels;
    for (int family = 0; family < Family::count; ++family)
        levels.families[static_cast<size_t>(family)] = familySettingsNow(family);
    levels.songGain = std::pow(10.0f, songVolumeDb.load() / 20.0f);
    levels.delay = external() != nullptr ? std::llround(0.02 * sampleRate) : 0;
    levels.clickDelay = std::llround(clickOffsetMs.load(std::memory_order_relaxed) * 0.001 * sampleRate);
    levels.playing = playing.load();
    const auto result = stemMixer.mix(clickOut, numSamples, blockStartPosition, levels, busOffset);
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
    // The offset is limited to -100..500 ms.
    clickOffsetMs = std::clamp(ms, -100, 500);
}

// Copied under the lock, so the caller gets a consistent vector even while a rate change or switch
// replaces the track.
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

// The gain is volume/127 × 0.7, e.g. 127 → 0.7. An external output adds clickExternalDelayMs to
// the user offset. Example: 10 ms at 44100 Hz gives 441 samples.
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
