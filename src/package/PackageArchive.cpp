/*
 * Indexes a zip package's entries under two parallel names. stored is the raw name, blank when not
 * valid UTF-8. logical uses forward slashes, drops a shared top-level folder, and marks system
 * files and folder entries as ignoredName. entryIndex searches stored first, then logical ignoring
 * case, and never looks up names that isUnsafeName rejects. readEntry and readText copy entry
 * contents through EntryStream up to a byte limit.
 */
#include "package/PackageArchive.h"

#include "package/TolvaPackage.h"

#include <algorithm>
#include <cstring>

namespace
{
bool isValidText(const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(std::strlen(raw)));
}

// An archive entry's stream that admits its end. A damaged archive can declare an entry longer
// than the file holds; the framework's entry stream then returns no bytes while claiming more
// are coming, and a decoder waiting for them spins for ever. Here the first empty read ends it.
class EntryStream final : public juce::InputStream
{
public:
    explicit EntryStream(juce::InputStream* entry)
        : source(entry)
    {
    }
    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return ended || source->isExhausted(); }
    int read(void* destination, int bytes) override
    {
        // After one empty read, later reads return 0 without touching the source, and isExhausted
        // reports true, so a caller looping on it stops.
        if (ended || bytes <= 0)
            return 0;
        const int got = source->read(destination, bytes);
        if (got <= 0)
            ended = true;
        return std::max(got, 0);
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override
    {
        // Seeking clears the end mark, so a rewound stream can be read again.
        ended = false;
        return source->setPosition(position);
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool ended = false;
};
} // namespace

namespace pkg
{
Archive::Archive(const juce::File& file)
    : zip(std::make_shared<juce::ZipFile>(file)),
      fileBytes(file.getSize())
{
    const int count = zip->getNumEntries();
    std::vector<juce::String> names;
    names.reserve(static_cast<size_t>(count));
    stored.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        // Names come from the archive as raw bytes; text operations need valid UTF-8, so an
        // entry with any other name is never found.
        const auto& name = zip->getEntry(i)->filename;
        // stored, names and logical all get one element per entry, so index i means the same zip
        // entry in each.
        stored.push_back(isValidText(name) ? name : juce::String());
        names.push_back(stored.back().replaceCharacter('\\', '/'));
    }

    auto isIgnored = [](const juce::String& name)
    {
        const auto last = name.fromLastOccurrenceOf("/", false, false);
        // Skips macOS resource folders, Finder metadata and AppleDouble files, and folder entries.
        return name.startsWith("__MACOSX/") || last == ".DS_Store" || last.startsWith("._") || name.endsWith("/");
    };

    // Strip a first-level folder that holds every file.
    juce::String common;
    bool stripping = false;
    for (const auto& name : names)
    {
        // Example: Song/a.mid and Song/b.json share Song/, so their logical names become a.mid and
        // b.json. Any top-level file or a second folder stops the stripping, while ignored entries
        // never affect it.
        if (name.isEmpty() || isIgnored(name))
            continue;
        const int slash = name.indexOfChar('/');
        // Requiring slash > 0 means a name beginning with "/" counts as top-level and stops the
        // stripping.
        const auto folder = slash > 0 ? name.substring(0, slash + 1) : juce::String();
        if (folder.isEmpty())
        {
            stripping = false;
            common = {};
            break;
        }
        if (common.isEmpty())
        {
            common = folder;
            stripping = true;
        }
        else if (folder != common)
        {
            stripping = false;
            break;
        }
    }

    for (const auto& name : names)
    {
        if (name.isEmpty() || isIgnored(name))
            logical.push_back(ignoredName);
        else if (stripping)
            logical.push_back(name.substring(common.length()));
        else
            logical.push_back(name);
    }
}

bool isUnsafeName(const juce::String& name)
{
    return name.isEmpty() || name.contains("..") || name.startsWithChar('/') || name.startsWithChar('\\')
           || name.containsChar(':');
}

int entryIndex(const Archive& archive, const juce::String& name)
{
    if (isUnsafeName(name))
        return -1;
    // An exact match on the raw name wins over a case-insensitive match on the logical name;
    // ignored entries never match in the second pass.
    for (int i = 0; i < archive.size(); ++i)
    {
        if (archive.stored[static_cast<size_t>(i)] == name)
            return i;
    }
    for (int i = 0; i < archive.size(); ++i)
    {
        if (archive.logical[static_cast<size_t>(i)] != ignoredName
            && archive.logical[static_cast<size_t>(i)].equalsIgnoreCase(name))
            return i;
    }
    return -1;
}

juce::InputStream* openEntry(const Archive& archive, int index)
{
    auto* stream = archive.zip->createStreamForEntry(index);
    return stream != nullptr ? new EntryStream(stream) : nullptr;
}

int64_t entryBytesBound(const Archive& archive, int index)
{
    // The declared uncompressed size, capped at a fixed multiple of the archive's size on disk.
    return std::min<int64_t>(archive.zip->getEntry(index)->uncompressedSize, archive.fileBytes * 1032);
}

juce::String findRootEntry(const Archive& archive, const juce::String& lowerName)
{
    for (const auto& name : archive.logical)
    {
        // lowerName must already be lower case, since only the logical side is lowered; the first
        // match in index order wins.
        if (name.toLowerCase() == lowerName)
            return name;
    }
    return {};
}

bool readEntry(const Archive& archive, int index, int64_t limit, juce::MemoryBlock& out)
{
    out.reset();
    if (index < 0 || index >= archive.size())
        return false;
    std::unique_ptr<juce::InputStream> stream(openEntry(archive, index));
    if (stream == nullptr)
        return false;
    juce::MemoryOutputStream bytes(out, false);
    // Asks for up to limit + 1 bytes, so an entry longer than limit is detected and returns false,
    // with the bytes copied so far left in out.
    const auto copied = bytes.writeFromInputStream(*stream, limit + 1);
    bytes.flush();
    return copied <= limit;
}

juce::String readText(const Archive& archive, const juce::String& lowerName)
{
    const auto name = findRootEntry(archive, lowerName);
    if (name.isEmpty())
        return {};
    juce::MemoryBlock bytes;
    // entryIndex applies the name checks; a missing, rejected or over-long entry gives empty text.
    if (!readEntry(archive, entryIndex(archive, name), TolvaPackage::maxJsonBytes, bytes))
        return {};
    const auto* raw = static_cast<const char*>(bytes.getData());
    const auto size = static_cast<int>(bytes.getSize());
    // Empty text means missing or too large; bytes that are not UTF-8 give the non-empty marker
    // below instead.
    if (!juce::CharPointer_UTF8::isValidString(raw, size))
        return "\x7f"; // not text: reads as invalid JSON
    return juce::String::fromUTF8(raw, size);
}
} // namespace pkg
