#pragma once

// Audio files generated in the tests: sines and ramps written as WAV or FLAC.

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace testsupport
{

// One channel per vector, all of the same length.
using Channels = std::vector<std::vector<float>>;

// `frames` frames of f(channel, frame).
Channels makeChannels(int channels, int64_t frames, const std::function<float(int, int64_t)>& f);

// The encoded file: "wav" (bits 16, 24 or 32 float) or "flac" (16 or 24).
juce::MemoryBlock encodeAudio(const Channels& channels, double sampleRate, const juce::String& format = "wav",
                              int bits = 24);

bool writeAudioFile(const juce::File& file, const Channels& channels, double sampleRate, int bits = 24);

// A reader on encoded bytes (WAV, FLAC, ...).
std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& bytes);

} // namespace testsupport
