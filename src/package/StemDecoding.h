#pragma once

#include "package/PackageArchive.h"
#include "package/PackageManifest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

// Checking and decoding a package's stems.
namespace pkg
{
// Why a stem's header cannot be trusted, or empty when it can. A header may claim anything, and
// decoding sizes its buffers and its rate conversion from these values: each must be one the format
// really has, and the length must fit in the `entryBytes` the entry holds. (A frame wider than the
// WAV and AIFF readers' 5760-byte block would even make them spin for ever.)
juce::String stemHeaderProblem(const juce::AudioFormatReader& reader, int64_t entryBytes, const juce::String& name);
// The longest stem of the manifest in seconds, opened through a stream (nothing decoded).
double longestStemSeconds(const Archive& archive, const Manifest& manifest);
} // namespace pkg
