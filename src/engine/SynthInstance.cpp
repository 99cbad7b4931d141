#include "engine/SynthInstance.h"

#include <fluidsynth.h>

#include <array>
#include <mutex>
#include <stdexcept>

// Defined beside the single-thread OpenMP regions (OpenMpRegions.cpp); calling it links them in.
void linkOpenMpSingleThreadRegions();

namespace
{
// FluidSynth shares the samples of a SoundFont file between every synth of the process that loads
// it, in one cache. Loading into one synth while another is loading or being deleted (the render
// job's parallel passes) has been seen to read freed sample memory, so loading and deleting are
// taken one at a time, process-wide. Neither ever happens on the audio thread.
std::mutex& soundFontCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

SynthInstance::SynthInstance(double sampleRate)
{
    linkOpenMpSingleThreadRegions();
    settings = new_fluid_settings();
    if (settings == nullptr)
        throw std::runtime_error("FluidSynth: new_fluid_settings() failed");
    if (fluid_settings_setnum(settings, "synth.sample-rate", sampleRate) != FLUID_OK)
    {
        delete_fluid_settings(settings);
        throw std::runtime_error("FluidSynth: could not set sample rate");
    }
    synth = new_fluid_synth(settings);
    if (synth == nullptr)
    {
        delete_fluid_settings(settings);
        throw std::runtime_error("FluidSynth: new_fluid_synth() failed");
    }
    fluid_synth_set_polyphony(synth, 256);
    // The synth applies some settings (its voice lists) on its first render, allocating there;
    // one silent block here keeps that off the audio thread.
    std::array<float, internalBlockFrames> left{}, right{};
    write(left.data(), right.data(), internalBlockFrames);
}

SynthInstance::~SynthInstance()
{
    const std::lock_guard<std::mutex> lock(soundFontCacheMutex());
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}

int SynthInstance::loadSoundFont(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(soundFontCacheMutex());
    return fluid_synth_sfload(synth, path.c_str(), 1);
}

void SynthInstance::unloadSoundFont(int id)
{
    const std::lock_guard<std::mutex> lock(soundFontCacheMutex());
    fluid_synth_sfunload(synth, id, 1);
}

void SynthInstance::reset()
{
    // The synth queues these requests and applies them at its next internal block, and its queue
    // holds about as many as a full synth has voices: all sounds off and the system reset issued
    // back to back, or after a burst of note-offs, overflow it and voices keep sounding. A block
    // before each request drains the queue. Voices still feed the reverb in the block that stops
    // them, so the reverb is cleared once more after that.
    std::array<float, internalBlockFrames> left{}, right{};
    write(left.data(), right.data(), internalBlockFrames);
    fluid_synth_all_sounds_off(synth, -1);
    write(left.data(), right.data(), internalBlockFrames);
    fluid_synth_system_reset(synth);
    write(left.data(), right.data(), internalBlockFrames);
    fluid_synth_system_reset(synth);
    write(left.data(), right.data(), internalBlockFrames);
}

void SynthInstance::write(float* left, float* right, int frames)
{
    fluid_synth_write_float(synth, frames, left, 0, 1, right, 0, 1);
}
