#pragma once

#include "library/SetlistLibrary.h"

#include <optional>

// Where playback stands in the setlists and what comes next: the song that is loaded and where it
// was started, the row it has now, the flow cursor, the one-song queue, the resume point after
// songs played in between, the time left in the set, and the per-song transpose and volume with
// their write-back into the library. It decides which song to load; the window loads and plays it.
// Message thread only.
class TransportFlow
{
public:
    enum class SearchAction
    {
        Load = 0,
        PlayNow = 1,
        Queue = 2
    };

    // What to load, and how the window should follow.
    struct LoadRequest
    {
        juce::File file;
        bool fromSetlist = false;
        bool hasEntry = false;
        SongEntry entry;
        int songIndex = -1;
        int setlistIndex = -1;
        bool isInsert = false;
        bool selectRow = false; // select `songIndex` in the song list (its setlist is the shown one)
    };

    struct Cursor
    {
        int setlist = -1;
        int row = -1;
        bool fromResume = false;
        bool usable() const { return setlist >= 0 && (row >= 0 || fromResume); }
    };

    explicit TransportFlow(SetlistLibrary& library);

    // A finished load of `request`: the song it names is now the current one.
    void songLoaded(const LoadRequest& request);
    void clearSong();
    bool hasSong() const { return songIsLoaded; }
    const juce::File& getCurrentFile() const { return currentFile; }
    const juce::String& getCurrentName() const { return currentName; }
    // The loaded song's display name changed in the library.
    void setCurrentName(const juce::String& name) { currentName = name; }
    bool isFromSetlist() const { return fromSetlist; }
    bool isInsertSong() const { return isInsert; }
    int getPlayingSetlist() const { return playingSetlist; }

    // The row of the current song in the setlist it was started from (the file decides), or -1.
    int currentRowInPlayingSetlist() const;
    std::optional<Cursor> flowCursor() const;
    // The queued entry, else the entry after the flow cursor; null when there is none.
    const SongEntry* nextSetlistEntry() const;
    // Whether "Next" has a song to go to from the shown setlist and its selected row.
    bool hasNextSong(int selectedRow) const;

    // Seconds left in the set: `songRemaining` of the current song plus what follows it in the
    // flow (queue first), each song with the tail the player gives it after its last event; -1
    // without a song or a usable cursor.
    double setlistRemainingSeconds(double songRemaining, bool* approximate = nullptr) const;
    // "3/12   42:10 left", "~1:02:03 left", or "".
    juce::String setlistLabel(double songRemaining) const;
    // Minutes (unlimited) and seconds: 0:00, 4:05, 75:00.
    static juce::String formatTime(double seconds);
    // A song plays this long past its last event (the length an entry holds).
    static constexpr double songTailSeconds = 2.0;

    // Resume point: remembered before the first insert, shown as a label, restored on request.
    void rememberResumePoint(int selectedRow);
    bool hasResume() const { return hasResumePoint; }
    juce::String resumeLabel() const;
    // The setlist and row to select when going back to the resume point (row -1: none); empty when
    // there is no resume point. Clears it.
    std::optional<std::pair<int, int>> takeResumePosition();

    // The queue.
    bool hasQueue() const { return hasQueued; }
    void queueEntry(const SongEntry& entry);
    void queueJump(int setlist, int row);
    void clearQueue() { hasQueued = false; }

    // The flows. Each returns what to load (nothing when there is nothing to do).
    std::optional<LoadRequest> jumpToSetlistSong(int setlist, int row);
    LoadRequest startInsert(const SongEntry& entry, int selectedRow);
    // A Queue while playing queues (and returns nothing); otherwise the load.
    std::optional<LoadRequest> playFromSearch(int setlist, int row, SearchAction action, bool enginePlaying,
                                              int selectedRow);
    std::optional<LoadRequest> startQueued(int selectedRow);
    // The automatic flow at the end of a song: the queue, else the row after the cursor when its
    // file exists (a missing file ends the flow silently).
    std::optional<LoadRequest> playNextInSetlist(int selectedRow);
    // What playNextInSetlist would load now, leaving the flow as it is.
    std::optional<LoadRequest> peekNextInSetlist(int selectedRow) const;
    // The Next button: like the flow, but from the selected row when there is no flow, and a
    // missing file is loaded (so that the window reports it).
    std::optional<LoadRequest> skipToNextSong(int selectedRow);
    // A double click on a row of the shown setlist.
    std::optional<LoadRequest> loadSelectedRow(int row);

    // Per-song transpose and volume: clamped, stored, and written into the playing entry when
    // `persist` (marking the library for the deferred save). They return the stored value.
    int setTranspose(int semitones, bool persist);
    int setSongVolume(int dB, bool persist);
    void setHasStems(bool stems) { hasStems = stems; }
    int getTranspose() const { return transpose; }
    int getSongVolume() const { return songVolume; }
    static juce::String transposeText(int semitones);
    static juce::String volumeText(int requested, int stored);

    // The setlists were reordered, added or removed: `newIndex[old]` is where setlist `old` went
    // (-1: removed). The playing setlist, the resume point and a queued jump follow their setlist;
    // a removed playing setlist leaves the song without a setlist position, a removed resume point
    // or queued jump is cleared.
    void remapSetlists(const std::vector<int>& newIndex);
    // The whole library was replaced: no setlist position for the current song, no resume point
    // and nothing queued.
    void forgetSetlistState();

private:
    const SetlistData* setlistAt(int index) const;
    LoadRequest requestFor(const SongEntry& entry, bool fromSetlist, int row, int setlist, bool insert) const;
    SongEntry* playingEntry();

    SetlistLibrary& library;

    bool songIsLoaded = false;
    juce::File currentFile;
    juce::String currentName;
    bool fromSetlist = false;
    int playingSongIndex = -1;
    int playingSetlist = -1;
    bool isInsert = false;

    int resumeSetlist = -1;
    int resumeRow = -1;
    bool hasResumePoint = false;

    bool hasQueued = false;
    SongEntry queuedEntry;
    bool queuedIsJump = false;
    int queuedSetlist = -1;
    int queuedSong = -1;

    int transpose = 0;
    int songVolume = 0;
    bool hasStems = false;
};
