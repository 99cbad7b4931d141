#pragma once

#include <memory>
#include <string>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

// One FluidSynth synthesizer with its settings object, at a fixed sample rate. Creating one,
// loading a SoundFont into it and destroying it are slow (milliseconds to a tenth of a second), so
// the engine does that off the audio thread and hands a finished instance over.
class SynthInstance
{
public:
    // Throws std::runtime_error when FluidSynth cannot make the settings or the synth.
    explicit SynthInstance(double sampleRate);
    ~SynthInstance();
    SynthInstance(const SynthInstance&) = delete;
    SynthInstance& operator=(const SynthInstance&) = delete;

    _fluid_synth_t* get() const { return synth; }

    // The SoundFont's id, or a negative value when it cannot be loaded.
    int loadSoundFont(const std::string& path);
    void unloadSoundFont(int id);

    // Silences every voice and returns every channel, the reverb and the chorus to their initial
    // state. The synth applies such requests at its next internal block; rendering them here makes
    // the reset complete, so a sounding voice or a reverb tail can never survive it. Costs four
    // 64-frame blocks, discarded.
    void reset();

    void write(float* left, float* right, int frames);

    static constexpr int internalBlockFrames = 64;

private:
    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
};
