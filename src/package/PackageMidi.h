#pragma once

#include "package/PackageArchive.h"
#include "package/PackageManifest.h"

#include <juce_core/juce_core.h>

namespace pkg
{
// The package's MIDI file in the cache folder, taken from the archive or generated, for an archive
// already opened and its manifest already parsed; an empty file with `error` set on failure.
juce::File cachedMidi(const juce::File& package, const Archive& archive, const Manifest& manifest, juce::String& error);
} // namespace pkg
