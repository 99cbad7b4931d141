#pragma once

#include "engine/ExternalMidiOutput.h"
#include "engine/Families.h"
#include "engine/MidiTransformer.h"
#include "engine/StemSet.h"
#include "song/Song.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _fluid_hashtable_t;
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
// and chases the song's state on seek. One mutex guards everything; the audio callback holds it
// for a whole `render`.
class FluidSynthEngine
{
public:
    // Throws std::runtime_error when the synth cannot be created.
    FluidSynthEngine();
    ~FluidSynthEngine();
    FluidSynthEngine(const FluidSynthEngine&) = delete;
    FluidSynthEngine& operator=(const FluidSynthEngine&) = delete;

    // Configuration.
    bool loadSoundFont(const std::string& path, std::string& error);
    std::string soundFontPath() const;
    // Recreates the synth at the new rate (throws std::runtime_error on failure); the caller
    // reloads the song.
    void setSampleRate(double rate);
    double getSampleRate() const;
    void setSynthSettings(const SynthSettings& settings);
    SynthSettings getSynthSettings() const;
    void setSongVolumeDb(float db);
    void setTranspose(int semitones);
    int getTranspose() const;
    void setNormalizeEnabled(bool enabled) { transformer.setNormalizeEnabled(enabled); }
    void setChannelMuted(int channel, bool muted);
    void setExternalOutput(ExternalMidiOutput* output);
    void setStems(std::shared_ptr<const StemSet> set);
    void setClickOffsetMs(int ms);

    // Family mixer.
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
    void stop();
    void seekSamples(int64_t target);
    bool isPlaying() const { return playing.load(); }
    int64_t positionSamples() const { return position.load(); }
    int64_t lengthSamples() const;
    void panic();

    // Audio: fills out[0] and out[1] with the synth, the family buses with the stems and clickOut
    // (mono, may be null) with the click.
    void render(float** out, int numChannels, int numSamples, float* clickOut);
    std::array<float, 8> takeMeters();

    // Read by the audio callback right after `render` returns, on the same thread.
    int stemFamilyMaskForCallback() const { return stemFamilyMaskAudio.load(std::memory_order_relaxed); }
    const float* familyBusLeft(int family) const { return familyBuses[static_cast<size_t>(family)].left.data(); }
    const float* familyBusRight(int family) const { return familyBuses[static_cast<size_t>(family)].right.data(); }
    // Families whose stems ran short while playing since the last call.
    int takeStemUnderruns() { return stemUnderruns.exchange(0); }

    // The beat list of the loaded song, for display and tests.
    std::vector<int64_t> clickTimesCopy() const;
    std::vector<uint8_t> clickAccentsCopy() const;

    static constexpr int maxTranspose = 24;
    static constexpr int clickExternalDelayMs = 20;

private:
    struct Bus
    {
        std::vector<float> left, right;
    };

    void createSynth();
    void destroySynth();
    void applySynthSettingsLocked();
    void applySongVolumeLocked();
    void resetSynth();
    void rebuildSynthStateAt(int64_t target);
    int64_t eventSamplePosition(const RawMidiEvent& event) const;
    int64_t lengthSamplesLocked() const;
    void sendMidiEvent(const RawMidiEvent& event);
    void outNoteOn(int channel, int note, int velocity);
    void outNoteOff(int channel, int note);
    void outKeyPressure(int channel, int note, int value);
    void outCC(int channel, int controller, int value);
    void outProgram(int channel, int program);
    void outChannelPressure(int channel, int value);
    void outPitchBend(int channel, int value14);
    void outAllSoundsOff(int channel);
    void outExternal(uint8_t status, int data1, int data2, int length);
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
    void setFamilyVolumeLocked(int family, int volume);
    void notePeak(int family, float level);
    void hintStemsLocked(int64_t position);
    void mixStemsLocked(float* clickOut, int numSamples, int64_t blockStart);
    void buildClickTrackLocked();
    void renderClickLocked(float* clickOut, int numSamples, int64_t blockStart);
    void writeSynth(float* left, float* right, int frames);

    mutable std::mutex mutex;

    std::atomic<int32_t> dirtyFamilies{0};
    int64_t lastFamilyFlush = 0;
    SynthSettings synthSettings;
    std::array<FamilySettings, 8> familySettings{};
    std::array<bool, 16> channelMuted{};
    int transpose = 0;
    ExternalMidiOutput* externalOutput = nullptr;
    int blockOffset = 0;
    int64_t blockStart = 0;
    bool inBlock = false;
    std::array<std::array<int16_t, 128>, 16> externalCcCache{};
    std::array<int32_t, 16> externalBendCache{};
    std::array<std::array<uint8_t, 128>, 16> activeNotes{};
    MidiTransformer transformer;

    std::array<Bus, 7> familyBuses;
    std::shared_ptr<const StemSet> stems;
    int32_t stemFamilyMask = 0;
    std::atomic<int32_t> stemFamilyMaskAudio{0};
    std::array<std::atomic<float>, 8> peakLevels{};
    std::array<float, 8> noteLevels{};
    std::vector<float> trackGains;
    std::vector<float> scratchLeft, scratchRight;
    std::atomic<int32_t> stemUnderruns{0};
    float songVolumeDb = 0.0f;

    std::vector<int64_t> clickTimes;
    std::vector<uint8_t> clickAccents;
    int clickOffsetMs = 0;

    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
    int soundFontId = -1;
    bool soundedSinceReset = false; // voices may be sounding or tails ringing since the last reset
    double sampleRate = 48000.0;
    std::string soundFontPathValue;

    std::shared_ptr<const Song> song;
    size_t eventCursor = 0;
    std::atomic<int64_t> position{0};
    std::atomic<bool> playing{false};
};
