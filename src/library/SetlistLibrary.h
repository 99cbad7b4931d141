#pragma once

#include "library/SongEntry.h"
#include "song/SongSearch.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

// The user's library of setlists, its persistence in the settings file, the missing-file flags,
// the choice of files whose cached facts are stale, and the deferred save. Message thread only;
// other threads get `snapshot()` copies.
class SetlistLibrary
{
public:
    // The four toggles kept beside the library.
    struct Toggles
    {
        bool doubleClickPlays = false;
        bool normalize = false;
        bool continuousPlay = false;
        bool checkForUpdates = true;
    };

    // Facts found by the scanner about one file.
    struct Info
    {
        double lengthSeconds = 0.0;
        int32_t hasLyrics = 0;
        int32_t hasChords = 0;
        int32_t hasMidi = 0;
        int32_t hasAudio = 0;
    };

    // Replaces the setlists and the selection from `settings` and returns the stored toggles.
    // Older per-song keys are read, removed and mark the library for a deferred save.
    Toggles load(juce::PropertySet& settings);
    // Writes the toggles, the selection and every setlist (the caller saves the file).
    void save(juce::PropertySet& settings, const Toggles& toggles) const;

    // Appends one "s" element per song of `setlist` to `parent`.
    static void writeSongs(juce::XmlElement& parent, const SetlistData& setlist);

    // Marks every entry whose file does not exist as a file.
    void updateMissingFlags();

    // Files whose cached facts are stale: the selected setlist first, each file once.
    std::vector<juce::File> filesToScan() const;

    // Stores a scan result in every entry of `file` (with its current modification time) and marks
    // the library for a deferred save. True when some entry took it.
    bool applySongInfo(const juce::File& file, const Info& info);

    // One copy per setlist, in library order, for other threads.
    std::vector<SetlistSnapshot> snapshot() const;

    // Deferred save: call once per main-timer tick (20 Hz); true on the tick the library should
    // be saved (about two seconds after it was marked), which also clears the mark.
    bool tickDeferredSave();
    void markDirty();
    bool isDirty() const { return saveDirty; }

    std::vector<SetlistData> setlists;
    int32_t selectedSetlist = 0;

private:
    bool saveDirty = false;
    int32_t dirtyTicks = 0;
};
