// Opens arbitrary bytes as a song package: the archive, the JSON files, the MIDI file extraction
// or generation, the stems (streamed and decoded) and the chords and lyrics.

#include "package/TolvaPackage.h"

#include <cstdint>
#include <cstdlib>

namespace
{
juce::File workFolder()
{
    static const juce::File folder = []
    {
        auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("tolva-fuzz-package-" + juce::String(juce::Time::currentTimeMillis()));
        dir.createDirectory();
        // The package's MIDI file is cached under the temporary folder; keep it in ours.
        setenv("TMPDIR", dir.getFullPathName().toRawUTF8(), 1);
        return dir;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto folder = workFolder();
    const auto package = folder.getChildFile("input.tolva");
    package.replaceWithData(data, size);

    TolvaPackage::Progress progress;
    auto contents = TolvaPackage::open(package, 48000.0, &progress);
    if (contents.error.isEmpty() && contents.midiFile.existsAsFile())
    {
        Song song;
        song.sampleRate = 48000.0;
        TolvaPackage::applyScore(package, song);
    }
    TolvaPackage::stemCount(package);
    contents = {};
    folder.getChildFile("Tolva2-cache").deleteRecursively();
    return 0;
}
