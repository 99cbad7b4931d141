/*
 * Keeps the setlist library in a PropertySet. load reads each setlist's "songsXml" element, or
 * falls back to the older per-song keys, which it removes and marks for saving. save writes the
 * toggles, the selection and one XML element per setlist. Cached song facts are kept only while
 * their stored modification time matches the file's current one; filesToScan lists files whose
 * cache is unknown or stale, and applySongInfo fills the cache from scan results. Every change
 * marks the library dirty, and tickDeferredSave turns that mark into one save request some ticks
 * later.
 */
#include "library/SetlistLibrary.h"

#include <algorithm>
#include <set>

namespace
{
// A stored path as a file; a relative path (never written by us) is taken from the working folder.
juce::File fileFromPath(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path)
                                            : juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

int64_t modificationTime(const juce::File& file)
{
    return file.getLastModificationTime().toMilliseconds();
}

// Keeps the cached facts only when they were taken from the file as it is now.
void keepCacheIfCurrent(SongEntry& entry, double length, int32_t lyrics, int32_t chords, int32_t midi, int32_t audio,
                        int64_t storedTime)
{
    // A stored time of 0 means the facts were never taken; any other mismatch means the file
    // changed since. Either way the entry keeps its -1 "unknown" defaults, so filesToScan picks it
    // up.
    if (storedTime == 0 || storedTime != modificationTime(entry.file))
        return;
    entry.length = length;
    entry.lyrics = lyrics;
    entry.chords = chords;
    entry.midi = midi;
    entry.audio = audio;
    entry.fileTime = storedTime;
}

juce::String setlistKey(size_t index, const char* suffix)
{
    // Example: index 2 with suffix "name" gives "setlist.2.name".
    return "setlist." + juce::String(static_cast<int64_t>(index)) + "." + suffix;
}

std::vector<SongEntry> readSongsXml(const juce::XmlElement& songs)
{
    std::vector<SongEntry> result;
    // Cache attributes that are absent read as -1 (unknown), and fileTime reads as "0", which
    // keepCacheIfCurrent rejects.
    for (auto* s : songs.getChildWithTagNameIterator("s"))
    {
        const auto path = s->getStringAttribute("file");
        // An element with no "file" attribute is dropped rather than kept as an entry with an
        // empty file.
        if (path.isEmpty())
            continue;
        SongEntry entry;
        entry.file = fileFromPath(path);
        entry.name = s->getStringAttribute("name");
        entry.transpose = s->getIntAttribute("transpose", 0);
        entry.volume = s->getIntAttribute("volume", 0);
        keepCacheIfCurrent(entry, s->getDoubleAttribute("length", -1.0), s->getIntAttribute("lyrics", -1),
                           s->getIntAttribute("chords", -1), s->getIntAttribute("midi", -1),
                           s->getIntAttribute("audio", -1), s->getStringAttribute("fileTime", "0").getLargeIntValue());
        result.push_back(std::move(entry));
    }
    return result;
}

// The per-song keys of the older layout: read, then removed whatever they held.
std::vector<SongEntry> readOlderLayout(juce::PropertySet& settings, size_t index)
{
    std::vector<SongEntry> result;
    const auto countKey = setlistKey(index, "songCount");
    const int count = settings.getIntValue(countKey, 0);
    for (int i = 0; i < count; ++i)
    {
        // Example: setlist 0, song 3 gives "setlist.0.song.3", which holds the path; the other
        // facts hang off it as "setlist.0.song.3.name" and so on. This layout has no volume, so
        // volume stays 0.
        const auto prefix = setlistKey(index, "song.") + juce::String(i);
        const auto path = settings.getValue(prefix);
        if (path.isNotEmpty())
        {
            SongEntry entry;
            entry.file = fileFromPath(path);
            entry.name = settings.getValue(prefix + ".name");
            entry.transpose = settings.getIntValue(prefix + ".transpose", 0);
            keepCacheIfCurrent(entry, settings.getDoubleValue(prefix + ".length", -1.0),
                               settings.getIntValue(prefix + ".lyrics", -1),
                               settings.getIntValue(prefix + ".chords", -1), settings.getIntValue(prefix + ".midi", -1),
                               settings.getIntValue(prefix + ".audio", -1),
                               settings.getValue(prefix + ".fileTime", "0").getLargeIntValue());
            result.push_back(std::move(entry));
        }
        // Runs for every slot, even one with an empty path, so no key of the older layout outlives
        // the conversion.
        for (const char* suffix :
             {"", ".name", ".transpose", ".fileTime", ".length", ".lyrics", ".chords", ".midi", ".audio"})
            settings.removeValue(prefix + suffix);
    }
    settings.removeValue(countKey);
    return result;
}
} // namespace

SetlistLibrary::Toggles SetlistLibrary::load(juce::PropertySet& settings)
{
    Toggles toggles;
    toggles.doubleClickPlays = settings.getBoolValue("doubleClickPlays", false);
    toggles.normalize = settings.getBoolValue("normalize", false);
    toggles.continuousPlay = settings.getBoolValue("continuousPlay", false);
    toggles.checkForUpdates = settings.getBoolValue("checkForUpdates", true);

    setlists.clear();
    const int count = settings.getIntValue("setlistCount", 0);
    for (int n = 0; n < count; ++n)
    {
        const auto index = static_cast<size_t>(n);
        SetlistData setlist;
        // A setlist with no stored name is named by its 1-based position, e.g. the third one
        // becomes "Setlist 3".
        setlist.name = settings.getValue(setlistKey(index, "name"), "Setlist " + juce::String(n + 1));
        if (const auto songs = settings.getXmlValue(setlistKey(index, "songsXml")))
        {
            setlist.songs = readSongsXml(*songs);
        }
        else
        {
            // The removed keys and the new XML exist only in memory until saved, so the library is
            // marked for a deferred save.
            setlist.songs = readOlderLayout(settings, index);
            markDirty();
        }
        setlists.push_back(std::move(setlist));
    }
    // The library is never left empty; a single empty "Setlist 1" is created.
    if (setlists.empty())
        setlists.push_back({"Setlist 1", {}});

    const int last = static_cast<int>(setlists.size()) - 1;
    // The stored selection is clamped to a valid index: 5 with three setlists gives 2, and a
    // negative value gives 0.
    selectedSetlist = std::clamp(settings.getIntValue("selectedSetlist", 0), 0, last);
    return toggles;
}

void SetlistLibrary::save(juce::PropertySet& settings, const Toggles& toggles) const
{
    settings.setValue("doubleClickPlays", toggles.doubleClickPlays);
    settings.setValue("normalize", toggles.normalize);
    settings.setValue("continuousPlay", toggles.continuousPlay);
    settings.setValue("checkForUpdates", toggles.checkForUpdates);
    settings.setValue("selectedSetlist", selectedSetlist);
    settings.setValue("setlistCount", static_cast<int>(setlists.size()));
    for (size_t n = 0; n < setlists.size(); ++n)
    {
        settings.setValue(setlistKey(n, "name"), setlists[n].name);
        juce::XmlElement songs("songs");
        writeSongs(songs, setlists[n]);
        settings.setValue(setlistKey(n, "songsXml"), &songs);
    }
}

void SetlistLibrary::writeSongs(juce::XmlElement& parent, const SetlistData& setlist)
{
    for (const auto& song : setlist.songs)
    {
        // Name, transpose and volume are written only when they differ from the defaults that
        // readSongsXml uses. The cache attributes are always written, including -1 for unknown and
        // fileTime 0.
        auto* s = parent.createNewChildElement("s");
        s->setAttribute("file", song.file.getFullPathName());
        if (song.name.isNotEmpty())
            s->setAttribute("name", song.name);
        if (song.transpose != 0)
            s->setAttribute("transpose", song.transpose);
        if (song.volume != 0)
            s->setAttribute("volume", song.volume);
        s->setAttribute("fileTime", juce::String(song.fileTime));
        s->setAttribute("length", song.length);
        s->setAttribute("lyrics", song.lyrics);
        s->setAttribute("chords", song.chords);
        s->setAttribute("midi", song.midi);
        s->setAttribute("audio", song.audio);
    }
}

void SetlistLibrary::updateMissingFlags()
{
    for (auto& setlist : setlists)
        for (auto& song : setlist.songs)
            song.missing = !song.file.existsAsFile();
}

std::vector<juce::File> SetlistLibrary::filesToScan() const
{
    std::vector<juce::File> files;
    std::set<juce::String> taken;
    auto walk = [&](const SetlistData& setlist)
    {
        for (const auto& song : setlist.songs)
        {
            if (!song.file.existsAsFile())
                continue;
            // Only length, midi and the modification time decide freshness; lyrics, chords and
            // audio are not checked.
            if (song.length >= 0.0 && song.midi >= 0 && song.fileTime == modificationTime(song.file))
                continue;
            // Paths are keyed by full name, so a file used in several setlists is listed once, at
            // its first position in walk order.
            if (taken.insert(song.file.getFullPathName()).second)
                files.push_back(song.file);
        }
    };
    // When the selection is out of range, nothing is walked first and every setlist is walked in
    // library order.
    const auto selected = static_cast<size_t>(selectedSetlist);
    if (selected < setlists.size())
        walk(setlists[selected]);
    for (size_t n = 0; n < setlists.size(); ++n)
        if (n != selected)
            walk(setlists[n]);
    return files;
}

bool SetlistLibrary::applySongInfo(const juce::File& file, const Info& info)
{
    // The time is read once, so every matching entry gets the same fileTime.
    const auto time = modificationTime(file);
    bool taken = false;
    for (auto& setlist : setlists)
        for (auto& song : setlist.songs)
            if (song.file == file)
            {
                song.length = info.lengthSeconds;
                song.lyrics = info.hasLyrics;
                song.chords = info.hasChords;
                song.midi = info.hasMidi;
                song.audio = info.hasAudio;
                song.fileTime = time;
                taken = true;
            }
    if (taken)
        markDirty();
    return taken;
}

std::vector<SetlistSnapshot> SetlistLibrary::snapshot() const
{
    std::vector<SetlistSnapshot> result;
    result.reserve(setlists.size());
    for (const auto& setlist : setlists)
    {
        SetlistSnapshot copy;
        copy.name = setlist.name.toStdString();
        for (const auto& song : setlist.songs)
        {
            copy.songs.push_back(song.shownName(false).toStdString());
            // lengths runs parallel to songs, one value per song, and holds -1 where the length is
            // unknown.
            copy.lengths.push_back(song.length);
        }
        result.push_back(std::move(copy));
    }
    return result;
}

bool SetlistLibrary::tickDeferredSave()
{
    if (!saveDirty)
        return false;
    // The counter starts at 0, so this returns true on the 40th call after marking. At 20 Hz that
    // is about two seconds. Resetting it here restarts the count for the next mark.
    if (dirtyTicks >= 39)
    {
        saveDirty = false;
        dirtyTicks = 0;
        return true;
    }
    ++dirtyTicks;
    return false;
}

void SetlistLibrary::markDirty()
{
    // dirtyTicks is left as it is, so marking again while the library is already dirty does not
    // postpone the save.
    saveDirty = true;
}
