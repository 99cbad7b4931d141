#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// The 24-bit WAV files a render writes.

// A writer on `stream` (which it then owns); null with `error` set when it cannot be made.
std::unique_ptr<juce::AudioFormatWriter> wavWriterFor(std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, const juce::String& name, juce::String& error);

// A new file to write (an old one is replaced); null with `error` set when it cannot be opened.
std::unique_ptr<juce::OutputStream> openFileStream(const juce::File& file, juce::String& error);

std::unique_ptr<juce::AudioFormatWriter> openWavWriter(const juce::File& file, double sampleRate, int channels,
                                                       juce::String& error);

// The size of the header the writer puts before the samples; it does not depend on the length.
size_t wavHeaderSize(double sampleRate);

// `count` frames of `channels` from `first` on; false with `error` set on failure.
bool writeWavFile(const juce::File& file, const std::vector<std::vector<float>>& channels, int64_t first, int64_t count,
                  double sampleRate, juce::String& error);
