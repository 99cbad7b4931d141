/*
 * Gives a package's MIDI file as song.mid in a temporary cache folder keyed by the package's path,
 * modification time and size. A file already in that folder is returned at once; otherwise the
 * archive's own MIDI entry is copied there, and when none can be read a MIDI file is generated
 * from the manifest for the song's duration. midiFor opens and parses the package before calling
 * cachedMidi.
 */
#include "package/PackageMidi.h"

#include "package/GeneratedMidi.h"
#include "package/StemDecoding.h"
#include "package/TolvaPackage.h"

#include <algorithm>

namespace
{
juce::File cacheFolderFor(const juce::File& package)
{
    // Any change in path, modification time or size gives another 64-bit hash and so another
    // folder; earlier folders are not removed here.
    const auto key = package.getFullPathName() + "|" + juce::String(package.getLastModificationTime().toMilliseconds())
                     + "|" + juce::String(package.getSize());
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("Tolva2-cache")
        .getChildFile(juce::String::toHexString(key.hashCode64()));
}
} // namespace

namespace pkg
{
juce::File cachedMidi(const juce::File& package, const Archive& archive, const Manifest& manifest, juce::String& error)
{
    const auto folder = cacheFolderFor(package);
    const auto cached = folder.getChildFile("song.mid");
    if (cached.existsAsFile())
        return cached;
    folder.createDirectory();

    const auto midiName = findMidiEntry(archive, manifest);
    if (midiName.isNotEmpty())
    {
        juce::MemoryBlock bytes;
        // An entry that cannot be read, is empty or exceeds maxMidiBytes falls through to
        // generation instead of failing.
        if (readEntry(archive, entryIndex(archive, midiName), TolvaPackage::maxMidiBytes, bytes) && bytes.getSize() > 0)
        {
            if (!cached.replaceWithData(bytes.getData(), bytes.getSize()))
            {
                error = "Could not write to the temporary folder.";
                return {};
            }
            return cached;
        }
    }

    // The negated tests also treat NaN as no duration; the stem lengths come from their headers
    // only.
    double duration = manifest.durationSeconds;
    if (!(duration > 0.0))
        duration = longestStemSeconds(archive, manifest);
    if (!(duration > 0.0))
    {
        error = "This .tolva file has no MIDI file and no readable stems (name stems like 1-drums.flac).";
        return {};
    }
    // The cap applies before the offset is added: 200 s with an offset of -0.25 s gives 199.75 s.
    duration = std::min(duration, TolvaPackage::maxStemSeconds) + manifest.audioOffsetSeconds;
    const auto bytes = generatedMidi(manifest, duration);
    if (!cached.replaceWithData(bytes.getData(), bytes.getSize()))
    {
        error = "Could not write to the temporary folder.";
        return {};
    }
    return cached;
}
} // namespace pkg

juce::File TolvaPackage::midiFor(const juce::File& package, juce::String& error)
{
    const pkg::Archive archive(package);
    pkg::Manifest manifest;
    if (!pkg::parsePackage(archive, manifest, error))
        return {};
    return pkg::cachedMidi(package, archive, manifest, error);
}
