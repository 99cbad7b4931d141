#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

// Access to a package's zip archive: the logical name of every entry, finding entries by name,
// and reads that never take more than a stated number of bytes.
namespace pkg
{
// The logical name of an ignored entry; it matches no name.
inline constexpr const char* ignoredName = "__ignored__/";

// The archive with the logical name of every entry.
struct Archive
{
    explicit Archive(const juce::File& file);

    int size() const { return static_cast<int>(logical.size()); }

    std::shared_ptr<juce::ZipFile> zip;
    int64_t fileBytes = 0;
    std::vector<juce::String> stored;  // the names as stored, empty when not valid UTF-8
    std::vector<juce::String> logical; // the names every rule compares
};

// A name that must never be looked up: empty, with "..", rooted, or with a drive colon.
bool isUnsafeName(const juce::String& name);
// The entry of that stored name, else of that logical name ignoring case; -1 when refused or absent.
int entryIndex(const Archive& archive, const juce::String& name);
// A stream of the entry that ends at its first empty read; null when it cannot be opened.
juce::InputStream* openEntry(const Archive& archive, int index);
// The most bytes an entry can really hold: its stated size, but never more than the archive's
// own bytes could inflate to (deflate expands at most 1032 times).
int64_t entryBytesBound(const Archive& archive, int index);
// The logical name whose lower-case form is `lowerName`; empty when there is none.
juce::String findRootEntry(const Archive& archive, const juce::String& lowerName);
// The entry's bytes, at most `limit` of them; false when it cannot be opened or holds more.
bool readEntry(const Archive& archive, int index, int64_t limit, juce::MemoryBlock& out);
// A JSON file of the package as text; empty when missing, unreadable or too large.
juce::String readText(const Archive& archive, const juce::String& lowerName);
} // namespace pkg
