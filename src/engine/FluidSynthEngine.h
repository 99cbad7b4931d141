#pragma once

#include "engine/ClickTrack.h"
#include "engine/ExternalMidiOutput.h"
#include "engine/Families.h"
#include "engine/MidiDestination.h"
#include "engine/MidiTransformer.h"
#include "engine/SeekChase.h"
#include "engine/StemMixer.h"
#include "engine/StemSet.h"
#include "engine/SynthInstance.h"
#include "song/Song.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _fluid_synth_t;

// The synth's output level and reverb, in percent (width unscaled).
struct SynthSettings
{
    int gain = 50;
    int reverbRoom = 50;
    int reverbDamp = 50;
    int reverbWidth = 50;
    int reverbLevel = 10;
};

// Plays one song sample-accurately into a FluidSynth synthesizer or an external MIDI device,
// mixes the package's stems into family buses, synthesizes the click, applies the family mixer
// and chases the song's state on seek.
//
// Threads. The audio callback calls `render`, which holds the engine's mutex for the block. Every
// other caller holds that mutex only for short, bounded steps: slow work (making a synth, loading
// a SoundFont, walking a song for a seek, building the click track) happens before the lock is
// taken and its result is swapped in. The mixer, the transpose, the mutes, the song volume, the
// click offset, `start` (except at the end of a song) and `stop` take no lock at all: they write
// atomics that the next block picks up.
class FluidSynthEngine
{
public:
    // Throws std::runtime_error when the synth cannot be created.
    FluidSynthEngine();
    ~FluidSynthEngine();
    FluidSynthEngine(const FluidSynthEngine&) = delete;
    FluidSynthEngine& operator=(const FluidSynthEngine&) = delete;

    // Configuration (any thread but the audio callback's).
    bool loadSoundFont(const std::string& path, std::string& error);
    std::string soundFontPath() const;
    // Recreates the synth at the new rate (throws std::runtime_error on failure); the caller
    // reloads the song.
    void setSampleRate(double rate);
    double getSampleRate() const { return sampleRateShared.load(); }
    void setSynthSettings(const SynthSettings& settings);
    SynthSettings getSynthSettings() const;
    void setSongVolumeDb(float db);
    void setTranspose(int semitones);
    int getTranspose() const { return transpose.load(std::memory_order_relaxed); }
    void setNormalizeEnabled(bool enabled) { transformer.setNormalizeEnabled(enabled); }
    void setChannelMuted(int channel, bool muted);
    void setExternalOutput(ExternalMidiOutput* output);
    void setStems(std::shared_ptr<const StemSet> set);
    void setClickOffsetMs(int ms);

    // Family mixer (lock-free).
    void setFamilyVolume(int family, int volume);
    void setFamilyEnabled(int family, bool enabled);
    void setFamilyVolumeFactor(int family, float factor);
    FamilySettings getFamilySettings(int family) const;
    std::array<FamilySettings, 8> getAllFamilySettings() const;
    ChannelState getChannelState(int channel) const;
    int getAdjustedChannelVolume(int channel) const;

    // Transport.
    void loadSong(std::shared_ptr<const Song> newSong);
    void start();
    // Stops at the current position. Every sounding note is silenced with the next block (or
    // the next call that takes the lock); the following `start` restores the held notes.
    void stop();
    void seekSamples(int64_t target);
    bool isPlaying() const { return playing.load(); }
    int64_t positionSamples() const { return position.load(); }
    int64_t lengthSamples() const { return lengthShared.load(); }
    void panic();

    // The song that follows the current one without a gap: it starts at the sample where the
    // current song ends, with its own transpose, volume and channel mutes, on a synth of its own,
    // while the current synth's release and reverb ring out beneath it. `token` names it for the
    // caller (non-zero).
    struct NextSong
    {
        std::shared_ptr<const Song> song;
        std::shared_ptr<const StemSet> stems;
        int transpose = 0;
        float volumeDb = 0.0f;
        uint32_t mutedChannels = 0;
        uint64_t token = 0;
    };
    // Readies `next` (replacing one readied before): a spare synth, the click track, the stems'
    // first blocks. Slow the first time (a synth and its SoundFont), then quick, as the synth of
    // each song that ended is reset and kept as the spare. Not on the audio thread. False when no
    // synth can be had.
    bool prepareNextSong(NextSong next);
    void cancelNextSong();
    // The token of the last song the audio callback went on to (0 before the first).
    uint64_t switchedSongToken() const { return switchedToken.load(); }
    // Frees what the audio callback set aside (the songs, stems and synths it no longer plays) and
    // keeps a finished synth as the spare. Call it regularly, off the audio thread; the audio
    // callback goes on to a next song only while the previous one has been collected.
    void collectRetired();

    // Audio: fills out[0] and out[1] with the synth, the family buses with the stems and clickOut
    // (mono, may be null) with the click.
    void render(float** out, int numChannels, int numSamples, float* clickOut);
    // For blocks in which the song does not play: applies pending mixer and transport requests
    // (the silence after a stop) without waiting for the lock. Audio thread.
    void serviceIdle();
    std::array<float, 8> takeMeters();

    // Read by the audio callback right after `render` returns, on the same thread.
    int stemFamilyMaskForCallback() const { return stemFamilyMaskAudio.load(std::memory_order_relaxed); }
    const float* familyBusLeft(int family) const { return stemMixer.busLeft(family); }
    const float* familyBusRight(int family) const { return stemMixer.busRight(family); }
    // Families whose stems ran short while playing since the last call.
    int takeStemUnderruns() { return stemUnderruns.exchange(0); }

    // The steady clock that paces fader updates to an external device (nanoseconds); tests set
    // their own. Set it before playback starts.
    using NanosecondClock = int64_t (*)();
    void setFaderClock(NanosecondClock clock) { faderClock = clock; }

    // How many `render` calls found the lock taken by another thread and had to wait for it.
    int64_t renderLockWaits() const { return lockWaits.load(std::memory_order_relaxed); }

    // The beat list of the loaded song, for display and tests.
    std::vector<int64_t> clickTimesCopy() const;
    std::vector<uint8_t> clickAccentsCopy() const;

    static constexpr int maxTranspose = 24;
    static constexpr int clickExternalDelayMs = 20;

private:
    // A finished synth for the given rate and SoundFont (no SoundFont when the path is empty);
    // soundFontId < 0 when the SoundFont could not be loaded. Made without the lock.
    struct PreparedSynth
    {
        std::unique_ptr<SynthInstance> instance;
        int soundFontId = -1;
    };
    static PreparedSynth prepareSynth(double rate, const std::string& soundFontFile);
    // Swaps in a prepared synth; the replaced one is handed back to be destroyed after the lock.
    std::unique_ptr<SynthInstance> installSynthLocked(PreparedSynth prepared);

    enum class SeekPlay
    {
        keep,  // playing afterwards as before (unless the target is the end)
        start, // playing afterwards (unless the target is the end)
    };
    void seekTo(int64_t target, SeekPlay play);

    void applySynthSettingsLocked();
    void applySongVolumeLocked();
    void applyPendingLocked();
    void releaseSoundingNotesLocked();
    void resetSynth();
    void rebuildSynthStateAt(int64_t target);
    void applyChaseLocked(const SeekChase& chase);
    SongTimeBase timeBaseLocked() const;
    int64_t eventSamplePosition(const RawMidiEvent& event) const;
    int64_t lengthSamplesLocked() const;
    void updateLengthLocked();
    void sendMidiEvent(const RawMidiEvent& event);
    void sendMidiBytes(const uint8_t* message, size_t size);
    MidiDestination& destination();
    ExternalMidiOutput* external() const { return externalOut.getOutput(); }
    int transposedNote(int channel, int key) const;
    int pressNote(int channel, int key);
    int releaseNote(int channel, int key);
    bool familyHasStem(int channel) const;
    int channelFamilyLocked(int channel) const;
    void clearExternalCache();
    void clearActiveNotes();
    void applyDirtyFamiliesLocked();
    void applyFamilyVolumeLocked(int family);
    void updateFamilyFactorLocked(int family);
    FamilySettings familySettingsNow(int family) const;
    void notePeak(int family, float level);
    void hintStemsLocked(int64_t position);
    void mixStemsLocked(float* clickOut, int numSamples, int64_t blockStart, int busOffset);
    void renderClickLocked(float* clickOut, int numSamples, int64_t blockStart);
    void writeSynth(float* left, float* right, int frames);
    void renderSegmentLocked(float* left, float* right, float* clickOut, int busOffset, int count);
    bool switchToNextLocked(int offset, int numSamples);
    void renderTailLocked(float* left, float* right, int numSamples);
    void retireTailLocked();
    // Off the lock: the spare synth if it suits, else a new one.
    PreparedSynth takeSpareSynth(double rate, const std::string& soundFontFile);
    void keepSpareSynth(std::unique_ptr<SynthInstance> instance, int fontId);

    mutable std::mutex mutex;
    // Serialises the calls that prepare a synth (SoundFont, sample rate); never taken by render.
    std::mutex configMutex;

    // Mixer state, written without the lock by the setters and read by the audio thread.
    std::array<std::atomic<int>, 8> familyVolume;
    std::array<std::atomic<bool>, 8> familyEnabled;
    std::atomic<int32_t> pendingFamilyFactors{0}; // families whose factor the transformer must learn
    std::atomic<int32_t> dirtyFamilies{0};        // families whose CC7/CC11 must be re-sent
    std::atomic<float> songVolumeDb{0.0f};
    std::atomic<bool> songVolumeChanged{false};
    std::atomic<int> transpose{0};
    std::atomic<uint32_t> mutedChannels{0};
    std::atomic<uint32_t> pendingChannelSilence{0};
    std::atomic<int> clickOffsetMs{0};
    std::atomic<bool> releasePending{false}; // stop asked for silence
    std::atomic<bool> chasePending{false};   // the silence took held notes that start restores
    std::atomic<bool> songLoaded{false};
    std::atomic<int64_t> lengthShared{0};
    std::atomic<double> sampleRateShared{48000.0};
    std::atomic<int64_t> lockWaits{0};

    int64_t lastFamilyFlush = 0;
    NanosecondClock faderClock;
    SynthSettings synthSettings;
    SynthDestination synthOut;
    ExternalDestination externalOut;
    std::array<std::array<uint8_t, 128>, 16> activeNotes{};
    uint32_t sustainedChannels = 0; // channels whose sustain pedal the song holds down
    MidiTransformer transformer;

    StemMixer stemMixer;
    std::atomic<int32_t> stemFamilyMaskAudio{0}; // the mixer's family mask, for the audio callback
    std::array<std::atomic<float>, 8> peakLevels{};
    std::array<float, 8> noteLevels{};
    std::atomic<int32_t> stemUnderruns{0};

    ClickTrack click;

    std::unique_ptr<SynthInstance> synthInstance;
    _fluid_synth_t* synth = nullptr; // synthInstance's synth, or null
    int soundFontId = -1;
    double sampleRate = 48000.0;
    std::string soundFontPathValue;

    // The next song, readied off the audio thread.
    struct Prepared
    {
        NextSong next;
        PreparedSynth synth;
        ClickTrack click;
    };
    std::unique_ptr<Prepared> readied; // under the lock
    std::atomic<uint64_t> switchedToken{0};
    // The synth of the song that ended, ringing out under the next one.
    std::unique_ptr<SynthInstance> tailSynth;
    int64_t tailQuietSamples = 0;
    int64_t tailAgeSamples = 0;
    std::vector<float> tailLeft, tailRight;
    // What the audio callback no longer uses, freed by collectRetired. The callback switches only
    // while `retired` is empty, so it never frees memory itself.
    struct Retired
    {
        std::shared_ptr<const Song> song;
        std::shared_ptr<const StemSet> stems;
        ClickTrack click;
        std::unique_ptr<Prepared> readied;
        std::unique_ptr<SynthInstance> synth;
        std::unique_ptr<SynthInstance> finished;
        bool used = false;
    };
    void dropNextSongLocked(Retired& into);
    Retired retired;
    std::unique_ptr<SynthInstance> finishedTail; // a tail that rang out, to become the spare
    std::atomic<bool> somethingRetired{false};   // lets collectRetired skip the lock when idle
    // The spare synth (under configMutex): a reset synth with the SoundFont loaded.
    std::unique_ptr<SynthInstance> spareSynth;
    int spareFontId = -1;

    std::shared_ptr<const Song> song;
    size_t eventCursor = 0;
    std::atomic<int64_t> position{0};
    std::atomic<bool> playing{false};
};
