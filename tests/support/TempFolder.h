#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{

// A fresh folder in the temporary directory, removed with everything in it when the object goes.
struct TempFolder
{
    explicit TempFolder(const juce::String& prefix = "tolva-test")
        : dir(juce::File::createTempFile(prefix))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File operator/(const juce::String& name) const { return dir.getChildFile(name); }

    juce::File dir;
};

} // namespace testsupport
