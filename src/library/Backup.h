#pragma once

#include "library/SetlistLibrary.h"

#include <juce_core/juce_core.h>

#include <memory>

// Backups of the whole library: every setlist and song (names, transpose, volume and the cached
// facts) in one XML file, without the song files themselves. Window-free: the main component asks
// and confirms, this reads, writes and applies.
namespace Backup
{
// A file larger than this is not read as a backup.
constexpr int64_t maxBytes = 64 * 1024 * 1024;
// Safety copies kept in the settings folder before a restore replaces the library.
constexpr int keptSafetyCopies = 10;

// The document of `library`: root "tolvabackup" (version 1, the selected setlist), one
// "setlist" per setlist with one "s" per song.
std::unique_ptr<juce::XmlElement> makeDocument(const SetlistLibrary& library);

// Writes the document to `file` (a complete new file, then renamed over the old one); false when
// it could not be written, and then the old file is unchanged.
bool write(const SetlistLibrary& library, const juce::File& file);

struct Contents
{
    std::shared_ptr<juce::XmlElement> document; // null when the text is not a backup
    int32_t setlists = 0;
    int32_t songs = 0;
};

// Reads a backup from text or a file. Anything that is not a whole backup (not XML, cut short,
// another root, a file over `maxBytes` or unreadable) gives no document.
Contents parse(const juce::String& text);
// The bytes of a file: UTF-8 text without NULs, else not a backup.
Contents parseBytes(const void* data, size_t size);
Contents read(const juce::File& file);

// "This replaces ALL your setlists ..." for the confirmation.
juce::String replaceQuestion(const Contents& contents);

// Writes the library keys of `document` into `settings`: each setlist's name and songs, the count
// and the selection. Keys of a larger library before stay and are ignored.
void applyToSettings(const juce::XmlElement& document, juce::PropertySet& settings);

// Writes `library` as a dated backup into `folder` ("<prefix> YYYY-MM-DD HH-MM-SS-mmm.backup") and
// removes the oldest such copies beyond `keptSafetyCopies`. Returns the file, or none when it
// could not be written.
juce::File writeSafetyCopy(const SetlistLibrary& library, const juce::File& folder, const juce::String& prefix,
                           juce::Time now);
} // namespace Backup
