#pragma once

#include "package/PackageArchive.h"

#include <juce_core/juce_core.h>

#include <vector>

// What a package holds, from manifest.json, tempo.json, delay.json and the names of its entries.
namespace pkg
{
struct StemInfo
{
    int family = 0;
    juce::String file;
    juce::String label;
    float gain = 1.0f;
};

struct Manifest
{
    bool hasTempo = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double durationSeconds = 0.0;
    double audioOffsetSeconds = 0.0;
    juce::String midi;
    std::vector<StemInfo> stems;
};

// Fills `manifest` from the archive; false with `error` set when the manifest cannot be used.
bool parseManifest(const Archive& archive, Manifest& manifest, juce::String& error);
// As parseManifest, and false with its own message for an archive without entries (no zip file).
bool parsePackage(const Archive& archive, Manifest& manifest, juce::String& error);
// The logical name of the package's MIDI entry; empty when it has none.
juce::String findMidiEntry(const Archive& archive, const Manifest& manifest);
} // namespace pkg
