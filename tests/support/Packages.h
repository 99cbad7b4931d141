#pragma once

// Song packages built in the tests: any entries, stored or compressed.

#include "AudioFiles.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

struct Entry
{
    juce::String name;
    juce::MemoryBlock bytes;
    int compression = 0; // 0 stored, 1..9 deflate
};

inline Entry textEntry(const juce::String& name, const juce::String& text, int compression = 0)
{
    return {name, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()), compression};
}

// A package file in a fresh temporary folder, removed with the object.
class TempPackage
{
public:
    explicit TempPackage(const std::vector<Entry>& entries, const juce::String& fileName = "song.tolva");
    ~TempPackage();
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;

    const juce::File& file() const { return packageFile; }
    const juce::File& folder() const { return tempFolder; }

private:
    juce::File tempFolder;
    juce::File packageFile;
};

} // namespace testsupport
