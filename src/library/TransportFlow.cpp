/*
 * Tracks where the loaded song stands in the library's setlists, and turns user and end-of-song
 * actions into LoadRequests. songLoaded commits a request as the current state once the load
 * finishes. Three pieces of state interact: the playing position (fromSetlist, playingSetlist,
 * playingSongIndex, currentFile), the resume point taken before an insert, and the one-song queue
 * that every flow checks first. flowCursor chooses between the playing position and the resume
 * point, and the next-song, time-left and label methods all walk forward from it. Setlist
 * positions are plain indices into library.setlists, so remapSetlists or forgetSetlistState has to
 * follow any change to that vector.
 */
#include "library/TransportFlow.h"

#include <cmath>

TransportFlow::TransportFlow(SetlistLibrary& libraryToUse)
    : library(libraryToUse)
{
}

// Bounds-checked lookup used before every index into library.setlists; returns null for -1 or a
// stale index.
const SetlistData* TransportFlow::setlistAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(library.setlists.size()))
        return nullptr;
    return &library.setlists[static_cast<size_t>(index)];
}

TransportFlow::LoadRequest TransportFlow::requestFor(const SongEntry& entry, bool setlistSong, int row, int setlist,
                                                     bool insert) const
{
    LoadRequest request;
    request.file = entry.file;
    request.fromSetlist = setlistSong;
    request.hasEntry = true;
    request.entry = entry;
    request.songIndex = row;
    request.setlistIndex = setlist;
    request.isInsert = insert;
    // Only a setlist song in the currently shown setlist asks the window to select its row;
    // inserts and songs from other setlists leave the selection alone.
    request.selectRow = setlistSong && setlist == library.selectedSetlist;
    return request;
}

//==============================================================================
void TransportFlow::songLoaded(const LoadRequest& request)
{
    songIsLoaded = true;
    currentFile = request.file;
    currentName = request.hasEntry ? request.entry.name : juce::String();
    fromSetlist = request.fromSetlist;
    isInsert = request.isInsert;
    if (fromSetlist)
    {
        // Starting a song from a setlist drops any earlier resume point, because the flow now
        // continues from this setlist.
        hasResumePoint = false;
        playingSongIndex = request.songIndex;
        playingSetlist = request.setlistIndex;
    }
    else
    {
        playingSongIndex = -1;
        playingSetlist = -1;
    }
    // The entry's own values, written back into the entry the row lookup now finds: the loaded one.
    setTranspose(request.hasEntry ? request.entry.transpose : 0, true);
    setSongVolume(request.hasEntry ? request.entry.volume : 0, false);
}

void TransportFlow::clearSong()
{
    songIsLoaded = false;
    currentFile = juce::File();
    currentName = {};
    fromSetlist = false;
    isInsert = false;
    playingSongIndex = -1;
    playingSetlist = -1;
}

// Tries the remembered index first and falls back to a search by file, so the row stays correct
// after rows above it are added or removed. If the same file appears more than once, the fallback
// returns the first match.
int TransportFlow::currentRowInPlayingSetlist() const
{
    const auto* setlist = fromSetlist ? setlistAt(playingSetlist) : nullptr;
    if (setlist == nullptr)
        return -1;
    const auto& songs = setlist->songs;
    if (playingSongIndex >= 0 && playingSongIndex < static_cast<int>(songs.size())
        && songs[static_cast<size_t>(playingSongIndex)].file == currentFile)
        return playingSongIndex;
    for (size_t i = 0; i < songs.size(); ++i)
        if (songs[i].file == currentFile)
            return static_cast<int>(i);
    return -1;
}

std::optional<TransportFlow::Cursor> TransportFlow::flowCursor() const
{
    // A song played from a setlist wins over the resume point. An insert continues from the resume
    // point, whose row may be -1 (before the first song); fromResume is what makes such a cursor
    // usable.
    if (fromSetlist && setlistAt(playingSetlist) != nullptr)
        return Cursor{playingSetlist, currentRowInPlayingSetlist(), false};
    if (isInsert && hasResumePoint && setlistAt(resumeSetlist) != nullptr)
        return Cursor{resumeSetlist, resumeRow, true};
    return std::nullopt;
}

const SongEntry* TransportFlow::nextSetlistEntry() const
{
    if (hasQueued)
        return &queuedEntry;
    const auto cursor = flowCursor();
    if (!cursor || !cursor->usable())
        return nullptr;
    const auto& songs = setlistAt(cursor->setlist)->songs;
    const int next = cursor->row + 1;
    if (next < 0 || next >= static_cast<int>(songs.size()))
        return nullptr;
    return &songs[static_cast<size_t>(next)];
}

bool TransportFlow::hasNextSong(int selectedRow) const
{
    const auto* shown = setlistAt(library.selectedSetlist);
    if (shown == nullptr)
        return false;
    const int count = static_cast<int>(shown->songs.size());
    // While a setlist song is playing, its row decides. Otherwise the selected row decides, and -1
    // (nothing selected) makes the first song the next one.
    const int row = currentRowInPlayingSetlist();
    if (row >= 0)
        return row + 1 < count;
    return selectedRow >= -1 && selectedRow + 1 < count;
}

//==============================================================================
double TransportFlow::setlistRemainingSeconds(double songRemaining, bool* approximate) const
{
    const auto cursor = flowCursor();
    if (!songIsLoaded || !cursor || !cursor->usable())
        return -1.0;

    bool approx = false;
    // Worked example: 30 s left in the current song, with the cursor on row 1 of four rows whose
    // rows 2 and 3 are 180 and 200 s long, gives 30 + 182 + 202 = 414. A negative (unknown) length
    // adds nothing and marks the result approximate.
    double sum = std::max(0.0, songRemaining);
    int row = cursor->row;
    if (hasQueued)
    {
        if (queuedEntry.length >= 0.0)
            sum += queuedEntry.length + songTailSeconds;
        else
            approx = true;
        // A queued jump inside the cursor's setlist makes the walk continue after the jumped-to
        // row; a queued plain entry only adds its own length.
        if (queuedIsJump && queuedSetlist == cursor->setlist)
            row = queuedSong;
    }
    const auto& songs = setlistAt(cursor->setlist)->songs;
    for (size_t i = static_cast<size_t>(std::max(row + 1, 0)); i < songs.size(); ++i)
    {
        if (songs[i].length >= 0.0)
            sum += songs[i].length + songTailSeconds;
        else
            approx = true;
    }
    if (approximate != nullptr)
        *approximate = approx;
    return sum;
}

juce::String TransportFlow::setlistLabel(double songRemaining) const
{
    juce::String text;
    const int row = currentRowInPlayingSetlist();
    // The position part appears only for a song started from a setlist that still holds its file;
    // an insert shows just the time.
    if (const auto* setlist = fromSetlist ? setlistAt(playingSetlist) : nullptr; setlist != nullptr && row >= 0)
        text << (row + 1) << "/" << static_cast<int>(setlist->songs.size());

    bool approximate = false;
    const double seconds = setlistRemainingSeconds(songRemaining, &approximate);
    if (seconds >= 0.0)
    {
        const auto s = static_cast<int64_t>(std::floor(seconds));
        if (text.isNotEmpty())
            text << "   ";
        if (approximate)
            text << "~";
        // Under an hour prints m:ss, otherwise h:mm:ss; 3725 s gives 1:02:05.
        if (s < 3600)
            text << (s / 60) << ":" << juce::String(s % 60).paddedLeft('0', 2);
        else
            text << (s / 3600) << ":" << juce::String((s / 60) % 60).paddedLeft('0', 2) << ":"
                 << juce::String(s % 60).paddedLeft('0', 2);
        text << " left";
    }
    return text;
}

juce::String TransportFlow::formatTime(double seconds)
{
    // NaN, infinities and negatives print as 0:00; minutes never roll into hours, so 4500 s gives
    // 75:00.
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    const auto s = static_cast<int64_t>(std::floor(seconds));
    return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

//==============================================================================
void TransportFlow::rememberResumePoint(int selectedRow)
{
    // Only the first insert records the point, so a chain of inserts still returns to where the
    // setlist was left.
    if (hasResumePoint)
        return;
    if (fromSetlist)
    {
        resumeSetlist = playingSetlist;
        resumeRow = currentRowInPlayingSetlist();
    }
    else
    {
        resumeSetlist = library.selectedSetlist;
        resumeRow = selectedRow;
    }
    // The point is kept only when its setlist index is valid; a row of -1 is kept as is and means
    // "before the first song".
    hasResumePoint = setlistAt(resumeSetlist) != nullptr;
}

juce::String TransportFlow::resumeLabel() const
{
    const auto* setlist = hasResumePoint ? setlistAt(resumeSetlist) : nullptr;
    if (setlist == nullptr)
        return {};
    if (resumeRow < 0)
        return setlist->name;
    return setlist->name + " (after #" + juce::String(resumeRow + 1) + ")";
}

std::optional<std::pair<int, int>> TransportFlow::takeResumePosition()
{
    const auto* setlist = hasResumePoint ? setlistAt(resumeSetlist) : nullptr;
    if (setlist == nullptr)
        return std::nullopt;
    hasResumePoint = false;
    // A row that no longer fits the setlist, because songs were removed since, comes back as -1
    // rather than out of range.
    const bool validRow = resumeRow >= 0 && resumeRow < static_cast<int>(setlist->songs.size());
    return std::pair{resumeSetlist, validRow ? resumeRow : -1};
}

void TransportFlow::queueEntry(const SongEntry& entry)
{
    hasQueued = true;
    queuedEntry = entry;
    queuedIsJump = false;
    // A plain queued entry has no setlist position, so startQueued plays it as an insert.
    queuedSetlist = queuedSong = -1;
}

void TransportFlow::queueJump(int setlist, int row)
{
    const auto* target = setlistAt(setlist);
    if (target == nullptr || row < 0 || row >= static_cast<int>(target->songs.size()))
        return;
    hasQueued = true;
    // The entry is copied into the queue, but startQueued reloads a jump by its setlist and row
    // through jumpToSetlistSong.
    queuedEntry = target->songs[static_cast<size_t>(row)];
    queuedIsJump = true;
    queuedSetlist = setlist;
    queuedSong = row;
}

//==============================================================================
std::optional<TransportFlow::LoadRequest> TransportFlow::jumpToSetlistSong(int setlist, int row)
{
    const auto* target = setlistAt(setlist);
    if (target == nullptr || row < 0 || row >= static_cast<int>(target->songs.size()))
        return std::nullopt;
    const auto entry = target->songs[static_cast<size_t>(row)];
    // An explicit jump drops the queue and the resume point, since playback moves back inside a
    // setlist.
    hasQueued = false;
    hasResumePoint = false;
    return requestFor(entry, true, row, setlist, false);
}

TransportFlow::LoadRequest TransportFlow::startInsert(const SongEntry& entry, int selectedRow)
{
    rememberResumePoint(selectedRow);
    return requestFor(entry, false, -1, -1, true);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::playFromSearch(int setlist, int row, SearchAction action,
                                                                        bool enginePlaying, int selectedRow)
{
    const auto* target = setlistAt(setlist);
    if (target == nullptr || row < 0 || row >= static_cast<int>(target->songs.size()))
        return std::nullopt;
    const auto entry = target->songs[static_cast<size_t>(row)];
    // Queue only queues while the engine plays; when it is stopped, Queue acts like Load and
    // PlayNow and returns a load.
    if (action == SearchAction::Queue && enginePlaying)
    {
        rememberResumePoint(selectedRow);
        queueEntry(entry);
        return std::nullopt;
    }
    hasQueued = false;
    rememberResumePoint(selectedRow);
    return requestFor(entry, false, -1, -1, true);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::startQueued(int selectedRow)
{
    if (!hasQueued)
        return std::nullopt;
    // The queue is cleared before dispatching, so a jump whose row has since vanished still leaves
    // the queue empty.
    hasQueued = false;
    if (queuedIsJump)
        return jumpToSetlistSong(queuedSetlist, queuedSong);
    return startInsert(queuedEntry, selectedRow);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::playNextInSetlist(int selectedRow)
{
    if (hasQueued)
        return startQueued(selectedRow);
    const auto cursor = flowCursor();
    if (!cursor || !cursor->usable())
        return std::nullopt;
    const auto& songs = setlistAt(cursor->setlist)->songs;
    const int next = cursor->row + 1;
    if (next < 0 || next >= static_cast<int>(songs.size()))
        return std::nullopt;
    const auto entry = songs[static_cast<size_t>(next)];
    if (!entry.file.existsAsFile())
        return std::nullopt; // the automatic flow ends silently at a missing file
    return requestFor(entry, true, next, cursor->setlist, false);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::peekNextInSetlist(int selectedRow) const
{
    // The flows change only the flow's own state (the library is read), so a copy can try it.
    TransportFlow trial(*this);
    return trial.playNextInSetlist(selectedRow);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::skipToNextSong(int selectedRow)
{
    if (hasQueued)
        return startQueued(selectedRow);

    int setlist = library.selectedSetlist;
    int row = selectedRow;
    if (fromSetlist)
    {
        if (setlistAt(playingSetlist) == nullptr)
            return std::nullopt;
        setlist = playingSetlist;
        row = currentRowInPlayingSetlist();
        // When the file has left the playing setlist and that setlist is the shown one, the
        // selection stands in for the lost position. In any other setlist, -1 leads to its first
        // song.
        if (row == -1 && setlist == library.selectedSetlist)
            row = selectedRow;
    }
    else if (isInsert && hasResumePoint)
    {
        setlist = resumeSetlist;
        row = resumeRow;
    }
    const auto* target = setlistAt(setlist);
    // A row of -1 moves to the first song; unlike playNextInSetlist, the file's existence is not
    // checked here.
    if (target == nullptr || row < -1 || row + 1 >= static_cast<int>(target->songs.size()))
        return std::nullopt;
    return requestFor(target->songs[static_cast<size_t>(row + 1)], true, row + 1, setlist, false);
}

std::optional<TransportFlow::LoadRequest> TransportFlow::loadSelectedRow(int row)
{
    const auto* shown = setlistAt(library.selectedSetlist);
    if (shown == nullptr || row < 0 || row >= static_cast<int>(shown->songs.size()))
        return std::nullopt;
    // Only the queue is dropped here; the resume point is cleared later, when songLoaded commits
    // this setlist request.
    hasQueued = false;
    auto request = requestFor(shown->songs[static_cast<size_t>(row)], true, row, library.selectedSetlist, false);
    request.selectRow = false; // the user selected it already
    return request;
}

//==============================================================================
SongEntry* TransportFlow::playingEntry()
{
    const int row = currentRowInPlayingSetlist();
    if (!fromSetlist || row < 0)
        return nullptr;
    // A row of 0 or more from currentRowInPlayingSetlist already proves both indices are in range.
    return &library.setlists[static_cast<size_t>(playingSetlist)].songs[static_cast<size_t>(row)];
}

int TransportFlow::setTranspose(int semitones, bool persist)
{
    // With stems the transpose is forced to 0; otherwise it is clamped to -12..+12, so 15 stores
    // 12 and -20 stores -12.
    semitones = std::min(semitones, 12);
    transpose = hasStems ? 0 : std::max(semitones, -12);
    if (persist)
        if (auto* entry = playingEntry(); entry != nullptr && entry->transpose != transpose)
        {
            entry->transpose = transpose;
            library.markDirty();
        }
    return transpose;
}

int TransportFlow::setSongVolume(int dB, bool persist)
{
    // Clamped to -24..+12 dB; a request of 20 stores 12.
    songVolume = juce::jlimit(-24, 12, dB);
    if (persist)
        if (auto* entry = playingEntry(); entry != nullptr && entry->volume != songVolume)
        {
            entry->volume = songVolume;
            library.markDirty();
        }
    return songVolume;
}

juce::String TransportFlow::transposeText(int semitones)
{
    return (semitones > 0 ? "+" : "") + juce::String(semitones);
}

juce::String TransportFlow::volumeText(int requested, int stored)
{
    if (requested == 0)
        return "0 dB";
    // The sign follows the requested value while the number shown is the stored one, so a request
    // of +20 that stored 12 reads "+12 dB".
    return (requested > 0 ? "+" : "") + juce::String(stored) + " dB";
}

//==============================================================================
void TransportFlow::remapSetlists(const std::vector<int>& newIndex)
{
    // Indices outside newIndex map to -1, the same as a removed setlist.
    auto follow = [&newIndex](int index)
    { return index >= 0 && index < static_cast<int>(newIndex.size()) ? newIndex[static_cast<size_t>(index)] : -1; };
    if (fromSetlist && playingSetlist >= 0)
    {
        playingSetlist = follow(playingSetlist);
        // The song keeps playing but has no setlist position from now on, so it behaves like a
        // non-setlist song.
        if (playingSetlist < 0)
        {
            fromSetlist = false;
            playingSongIndex = -1;
        }
    }
    if (hasResumePoint)
    {
        resumeSetlist = follow(resumeSetlist);
        hasResumePoint = resumeSetlist >= 0;
    }
    // A plain queued entry carries no setlist index, so it stays queued whatever happens to the
    // setlists.
    if (hasQueued && queuedIsJump)
    {
        queuedSetlist = follow(queuedSetlist);
        if (queuedSetlist < 0)
            hasQueued = false;
    }
}

void TransportFlow::forgetSetlistState()
{
    fromSetlist = false;
    playingSetlist = -1;
    playingSongIndex = -1;
    hasResumePoint = false;
    resumeSetlist = -1;
    resumeRow = -1;
    hasQueued = false;
    queuedIsJump = false;
}
