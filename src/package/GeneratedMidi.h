#pragma once

#include "package/PackageManifest.h"

#include <juce_core/juce_core.h>

namespace pkg
{
// The bytes of the one-track MIDI file that stands in for a package without one: the manifest's
// tempo and time signature, no notes, and an end `duration` seconds in.
juce::MemoryBlock generatedMidi(const Manifest& manifest, double duration);
} // namespace pkg
