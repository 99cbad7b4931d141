#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// Turns a folder of stems (and optionally a MIDI file and the package's JSON files) into one
// ".tolva" package: `scan` makes the plan, `build` writes it, optionally converting WAV and AIFF
// stems to FLAC on the way.
class TolvaBuilder
{
public:
    struct Item
    {
        juce::File source;
        juce::String storedName;
        juce::String description;
        bool convertible = false;
    };

    struct Plan
    {
        juce::File folder;
        std::vector<Item> items;
        juce::StringArray ignored;
        juce::StringArray warnings;
        int stemCount = 0;
        bool hasMidi = false;
        bool hasTempo = false;
    };

    struct Result
    {
        bool ok = false;
        bool cancelled = false;
        juce::String error;
        int64_t bytes = 0;
    };

    // Receives a fraction 0..1 and a status text; returning false cancels the build.
    using ProgressCallback = std::function<bool(float, const juce::String&)>;

    static Plan scan(const juce::File& folder);
    static Result build(const Plan& plan, bool convertToFlac, const juce::File& target,
                        const ProgressCallback& progress);
};
