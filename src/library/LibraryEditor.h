#pragma once

#include "library/SetlistLibrary.h"
#include "library/TransportFlow.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>
#include <vector>

// Every change the user makes to the library: setlists added, duplicated, renamed, cleared,
// removed and reordered; songs added, removed, reordered, copied and moved between setlists; a
// song's display name, transpose and volume. Each change keeps the flow's setlist indices on the
// setlists they named, is one step of the undo history, and is reported through `onChanged` (the
// owner refreshes its lists and saves). Invalid indices make every operation do nothing and
// return false (or nothing). Message thread only.
class LibraryEditor
{
public:
    LibraryEditor(SetlistLibrary& library, TransportFlow& flow);

    // After every change, undo and redo.
    std::function<void()> onChanged;

    // Setlists. They return whether anything changed.
    bool addSetlist();                                       // "Setlist n", the smallest n not taken; selects it
    bool duplicateSetlist(int index);                        // right after it, "name copy" or "name copy k"; selects it
    bool renameSetlist(int index, const juce::String& name); // an empty name changes nothing
    bool clearSetlist(int index);
    bool removeSetlist(int index); // never the last one
    bool moveSetlist(int from, int insertionIndex);

    // Songs of the selected setlist.
    static bool isSongFile(const juce::File& file); // an existing .mid, .midi, .kar or .tolva
    // Appends the song files among `files`; the number added.
    int addFiles(const juce::Array<juce::File>& files);
    // The row to select afterwards, or nothing when no row was removed.
    std::optional<int> removeSongs(std::vector<int> rows);
    // The rows the moved songs have afterwards, or nothing when nothing moved.
    std::optional<std::vector<int>> moveSongsWithinSetlist(std::vector<int> rows, int insertionIndex);
    bool moveOrCopySongs(std::vector<int> rows, int targetSetlist, bool copy);

    // Per-song values of rows of the selected setlist. A name that is empty or the file name
    // (without extension) clears the display name.
    bool renameSong(int row, const juce::String& name);
    bool restoreFileNames(const std::vector<int>& rows);
    bool setTranspose(const std::vector<int>& rows, int semitones);
    bool setVolume(const std::vector<int>& rows, int dB);

    // Drag descriptions: "setlist:" + index, and "song:" + setlist + ":" + rows joined by ",".
    struct SongDrag
    {
        int setlist = -1;
        std::vector<int> rows;
    };
    static std::optional<SongDrag> parseSongDescription(const juce::String& description);
    static std::optional<int> parseSetlistDescription(const juce::String& description);

    // Undo and redo; a whole new library (a restore, a settings file set aside) clears the history.
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }
    bool undo();
    bool redo();
    juce::String undoDescription() const { return undoManager.getUndoDescription(); }
    juce::String redoDescription() const { return undoManager.getRedoDescription(); }
    void clearHistory() { undoManager.clearUndoHistory(); }

private:
    struct State
    {
        std::vector<SetlistData> setlists;
        int selectedSetlist = 0;
    };
    class Edit;

    using Change = std::function<bool(State&, std::vector<int>& newIndex, std::vector<uint64_t>& edited)>;
    // Runs `change` on a copy of the library and, when it changed something, makes it one undoable
    // step. `newIndex` starts as the identity over the setlists; `edited` collects the songs whose
    // own values the change sets (every other song keeps its current values on undo and redo).
    bool apply(const juce::String& name, const Change& change);
    void install(const State& state, const std::vector<int>& newIndex, const std::vector<uint64_t>& edited);
    void giveIds();
    // Sets one per-song value of rows of the selected setlist, as one step.
    bool setSongValue(const juce::String& name, const std::vector<int>& rows, int32_t SongEntry::*field, int value);
    SetlistData* selected(State& state) const;

    SetlistLibrary& library;
    TransportFlow& flow;
    juce::UndoManager undoManager{0, 100};
    uint64_t nextId = 1;
};
