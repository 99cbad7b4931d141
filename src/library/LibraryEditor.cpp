/*
 * Edits run as copy-then-install steps. apply copies the library's setlists and selection, lets a
 * Change lambda alter the copy while recording where each old setlist index goes and which songs'
 * own values it set, and gives new ids to songs that are new or duplicated. It then pushes the
 * before and after states as one Edit on the undo manager. Performing or undoing an Edit calls
 * install, which writes the chosen state back while keeping current per-song facts matched by uid,
 * remaps the flow's setlist indices and calls onChanged. A Change that returns false leaves the
 * library and the history untouched.
 */
#include "library/LibraryEditor.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Rows sorted ascending, without duplicates and rows outside 0..count - 1.
std::vector<int> validRows(std::vector<int> rows, size_t count)
{
    // Sorting first is required because unique only drops adjacent duplicates. Example with count
    // 6: {5,-1,2,2,9} sorts to {-1,2,2,5,9}, unique gives {-1,2,5,9}, and the range filter leaves
    // {2,5}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [count](int row) { return row < 0 || row >= static_cast<int>(count); }),
               rows.end());
    return rows;
}

// A non-negative decimal number and nothing else.
std::optional<int> parseIndex(const juce::String& text)
{
    // Allowing at most nine digits keeps the value below 1,000,000,000, inside int, so getIntValue
    // cannot overflow; signs, spaces and empty text are refused.
    if (text.isEmpty() || text.length() > 9 || !text.containsOnly("0123456789"))
        return std::nullopt;
    return text.getIntValue();
}
} // namespace

// One step of the history: the library before and after, and where the setlists went.
class LibraryEditor::Edit : public juce::UndoableAction
{
public:
    Edit(LibraryEditor& e, State b, State a, std::vector<int> forward, std::vector<uint64_t> ids)
        : editor(e),
          before(std::move(b)),
          after(std::move(a)),
          forwardIndex(std::move(forward)),
          edited(std::move(ids))
    {
        // backwardIndex inverts forwardIndex, and new slots that no old index maps to stay -1.
        // Example, duplicating setlist 1 of 3: forward {0,1,3} gives backward {0,1,-1,2}, so on
        // undo the copy at index 2 maps to nothing.
        backwardIndex.assign(after.setlists.size(), -1);
        for (size_t old = 0; old < forwardIndex.size(); ++old)
            if (const int now = forwardIndex[old]; now >= 0 && now < static_cast<int>(backwardIndex.size()))
                backwardIndex[static_cast<size_t>(now)] = static_cast<int>(old);
    }

    bool perform() override
    {
        // Also runs on the first undoManager.perform inside apply, which is how a change first
        // reaches the library.
        editor.install(after, forwardIndex, edited);
        return true;
    }
    bool undo() override
    {
        // Uses the inverted mapping so the flow's indices return to the setlists they named before
        // this step.
        editor.install(before, backwardIndex, edited);
        return true;
    }
    int getSizeInUnits() override
    {
        // Counts each song plus one per setlist in both stored states, capped at 1,000,000 so the
        // cast to int cannot overflow.
        size_t songs = 0;
        for (const auto* state : {&before, &after})
            for (const auto& setlist : state->setlists)
                songs += setlist.songs.size() + 1;
        return static_cast<int>(std::min<size_t>(songs, 1'000'000));
    }

private:
    LibraryEditor& editor;
    // Full copies of the setlists and selection on either side of the step.
    State before, after;
    std::vector<int> forwardIndex, backwardIndex;
    // Uids of the songs whose name, transpose and volume this step sets; install uses them to
    // decide which values to keep.
    std::vector<uint64_t> edited;
};

LibraryEditor::LibraryEditor(SetlistLibrary& l, TransportFlow& f)
    : library(l),
      flow(f)
{
}

void LibraryEditor::giveIds()
{
    // Songs that arrive with uid 0 get ids before the snapshot, so before, after and the live
    // library share ids that install can match.
    for (auto& setlist : library.setlists)
        for (auto& song : setlist.songs)
            if (song.uid == 0)
                song.uid = nextId++;
}

SetlistData* LibraryEditor::selected(State& state) const
{
    const int index = state.selectedSetlist;
    // Null when the selection is outside the list, for example with no setlists; every song Change
    // then returns false.
    if (index < 0 || index >= static_cast<int>(state.setlists.size()))
        return nullptr;
    return &state.setlists[static_cast<size_t>(index)];
}

bool LibraryEditor::apply(const juce::String& name, const Change& change)
{
    giveIds();
    // The live library itself is never handed to the Change; only the copy in after is edited.
    State before{library.setlists, library.selectedSetlist};
    State after = before;
    std::vector<int> newIndex(before.setlists.size());
    // Identity mapping to start with, for example {0,1,2} for three setlists; Changes that shift
    // setlists rewrite it.
    std::iota(newIndex.begin(), newIndex.end(), 0);
    std::vector<uint64_t> edited;
    if (!change(after, newIndex, edited))
        return false;
    // Entries the change created (copies) get their own identity.
    std::unordered_set<uint64_t> seen;
    // Copies carry uid 0, and if a uid appears twice, the first occurrence in setlist order keeps
    // it and the later ones get new ids.
    for (auto& setlist : after.setlists)
        for (auto& song : setlist.songs)
            if (song.uid == 0 || !seen.insert(song.uid).second)
                song.uid = nextId++;
    // Opening a transaction per apply makes each change exactly one undo step.
    undoManager.beginNewTransaction(name);
    // perform calls Edit::perform, which installs the after state, and returns its result.
    return undoManager.perform(
        new Edit(*this, std::move(before), std::move(after), std::move(newIndex), std::move(edited)), name);
}

void LibraryEditor::install(const State& state, const std::vector<int>& newIndex, const std::vector<uint64_t>& edited)
{
    // Songs the step does not set keep what they have now: the user's later settings of them, and
    // the facts the scanner found since.
    std::unordered_map<uint64_t, const SongEntry*> now;
    // Maps each uid to the entry live right now; emplace keeps the first entry if a uid repeats.
    for (const auto& setlist : library.setlists)
        for (const auto& song : setlist.songs)
            now.emplace(song.uid, &song);
    const std::unordered_set<uint64_t> own(edited.begin(), edited.end());

    // Works on a copy so the state stored in the Edit stays as recorded for later undo and redo.
    auto setlists = state.setlists;
    for (auto& setlist : setlists)
        for (auto& song : setlist.songs)
        {
            const auto found = now.find(song.uid);
            // A song that is gone now, or whose uid now points at another file, keeps the stored
            // values unchanged.
            if (found == now.end() || found->second->file != song.file)
                continue;
            const auto& current = *found->second;
            // Songs this step did not edit take their current name, transpose and volume; for
            // songs it edited, all three come from the stored state.
            if (own.count(song.uid) == 0)
            {
                song.name = current.name;
                song.transpose = current.transpose;
                song.volume = current.volume;
            }
            // File facts are always taken from the live entry, so undo and redo never bring back
            // stale scan results.
            song.length = current.length;
            song.lyrics = current.lyrics;
            song.chords = current.chords;
            song.midi = current.midi;
            song.audio = current.audio;
            song.fileTime = current.fileTime;
            song.missing = current.missing;
        }
    library.setlists = std::move(setlists);
    // Clamps a stored selection that no longer fits, for example 4 with three setlists becomes 2;
    // an empty list gives 0.
    library.selectedSetlist = library.setlists.empty()
                                  ? 0
                                  : std::clamp(state.selectedSetlist, 0, static_cast<int>(library.setlists.size()) - 1);
    // The flow is remapped only after the library holds the new setlists, and onChanged comes last
    // so listeners see both.
    flow.remapSetlists(newIndex);
    if (onChanged)
        onChanged();
}

bool LibraryEditor::undo()
{
    return undoManager.undo();
}

bool LibraryEditor::redo()
{
    return undoManager.redo();
}

//==============================================================================
bool LibraryEditor::addSetlist()
{
    return apply("New setlist",
                 [](State& state, std::vector<int>&, std::vector<uint64_t>&)
                 {
                     auto taken = [&state](const juce::String& name)
                     {
                         return std::any_of(state.setlists.begin(), state.setlists.end(),
                                            [&name](const SetlistData& s) { return s.name == name; });
                     };
                     // Picks the smallest free number: with "Setlist 1" and "Setlist 3" present, n
                     // becomes 2. Appending leaves newIndex as the identity.
                     int n = 1;
                     while (taken("Setlist " + juce::String(n)))
                         ++n;
                     state.setlists.push_back({"Setlist " + juce::String(n), {}});
                     state.selectedSetlist = static_cast<int>(state.setlists.size()) - 1;
                     return true;
                 });
}

bool LibraryEditor::duplicateSetlist(int index)
{
    return apply("Duplicate setlist",
                 [index](State& state, std::vector<int>& newIndex, std::vector<uint64_t>&)
                 {
                     if (index < 0 || index >= static_cast<int>(state.setlists.size()))
                         return false;
                     auto copy = state.setlists[static_cast<size_t>(index)];
                     // Zeroed uids make apply give the copied songs fresh identities, separate
                     // from the originals.
                     for (auto& song : copy.songs)
                         song.uid = 0;
                     auto taken = [&state](const juce::String& name)
                     {
                         return std::any_of(state.setlists.begin(), state.setlists.end(),
                                            [&name](const SetlistData& s) { return s.name == name; });
                     };
                     const auto base = copy.name + " copy";
                     copy.name = base;
                     // Example: if "A copy" is taken, the loop tries "A copy 2", then "A copy 3",
                     // and so on.
                     for (int k = 2; taken(copy.name); ++k)
                         copy.name = base + " " + juce::String(k);
                     state.setlists.insert(state.setlists.begin() + index + 1, std::move(copy));
                     // Setlists after the insertion point move up by one. With index 1 of three
                     // setlists, {0,1,2} becomes {0,1,3}.
                     for (auto& target : newIndex)
                         if (target > index)
                             ++target;
                     state.selectedSetlist = index + 1;
                     return true;
                 });
}

bool LibraryEditor::renameSetlist(int index, const juce::String& name)
{
    return apply("Rename setlist",
                 [index, name](State& state, std::vector<int>&, std::vector<uint64_t>&)
                 {
                     // The same name returns false, so renaming to the current name adds no empty
                     // undo step.
                     if (index < 0 || index >= static_cast<int>(state.setlists.size()) || name.isEmpty()
                         || state.setlists[static_cast<size_t>(index)].name == name)
                         return false;
                     state.setlists[static_cast<size_t>(index)].name = name;
                     return true;
                 });
}

bool LibraryEditor::clearSetlist(int index)
{
    return apply("Remove all songs",
                 [index](State& state, std::vector<int>&, std::vector<uint64_t>&)
                 {
                     // An already empty setlist is refused, so no empty step is recorded.
                     if (index < 0 || index >= static_cast<int>(state.setlists.size())
                         || state.setlists[static_cast<size_t>(index)].songs.empty())
                         return false;
                     state.setlists[static_cast<size_t>(index)].songs.clear();
                     return true;
                 });
}

bool LibraryEditor::removeSetlist(int index)
{
    return apply("Delete setlist",
                 [index](State& state, std::vector<int>& newIndex, std::vector<uint64_t>&)
                 {
                     const int count = static_cast<int>(state.setlists.size());
                     // count <= 1 keeps at least one setlist in the library.
                     if (index < 0 || index >= count || count <= 1)
                         return false;
                     state.setlists.erase(state.setlists.begin() + index);
                     // The removed setlist maps to -1 and later ones shift down. Removing 1 from
                     // four setlists turns {0,1,2,3} into {0,-1,1,2}.
                     for (auto& target : newIndex)
                         target = target == index ? -1 : (target > index ? target - 1 : target);
                     // A selection after the removed setlist follows it down, and a selection on
                     // the removed one lands on its successor. The clamp then handles removing the
                     // last one: selecting and removing 3 of 4 gives 2.
                     if (state.selectedSetlist > index)
                         --state.selectedSetlist;
                     state.selectedSetlist = std::clamp(state.selectedSetlist, 0, count - 2);
                     return true;
                 });
}

bool LibraryEditor::moveSetlist(int from, int insertionIndex)
{
    return apply("Move setlist",
                 [from, insertionIndex](State& state, std::vector<int>& newIndex, std::vector<uint64_t>&)
                 {
                     const int count = static_cast<int>(state.setlists.size());
                     if (from < 0 || from >= count)
                         return false;
                     // insertionIndex names a gap between setlists, 0..count, not a setlist.
                     const int insertAt = std::clamp(insertionIndex, 0, count);
                     // Dropping into the gap just before or just after the setlist leaves the
                     // order unchanged.
                     if (insertAt == from || insertAt == from + 1)
                         return false;
                     std::vector<int> order(static_cast<size_t>(count));
                     std::iota(order.begin(), order.end(), 0);
                     // Converts the gap into a position in the list without the moved setlist.
                     // Example, count 4, from 0, gap 3: destination 2, and order becomes
                     // {1,2,0,3}.
                     const int destination = insertAt > from ? insertAt - 1 : insertAt;
                     order.erase(order.begin() + from);
                     order.insert(order.begin() + destination, from);
                     std::vector<SetlistData> moved;
                     moved.reserve(static_cast<size_t>(count));
                     for (int k = 0; k < count; ++k)
                     {
                         const int old = order[static_cast<size_t>(k)];
                         moved.push_back(std::move(state.setlists[static_cast<size_t>(old)]));
                         // Records where each old setlist landed: in the example, old 1 goes to 0,
                         // old 2 to 1, old 0 to 2 and old 3 stays at 3.
                         newIndex[static_cast<size_t>(old)] = k;
                     }
                     state.setlists = std::move(moved);
                     // The selection follows the setlist it named.
                     state.selectedSetlist = newIndex[static_cast<size_t>(state.selectedSetlist)];
                     return true;
                 });
}

//==============================================================================
bool LibraryEditor::isSongFile(const juce::File& file)
{
    // Lowercasing the extension lets names like ".MID" count as song files.
    const auto extension = file.getFileExtension().toLowerCase();
    return file.existsAsFile()
           && (extension == ".mid" || extension == ".midi" || extension == ".kar" || extension == ".tolva");
}

int LibraryEditor::addFiles(const juce::Array<juce::File>& files)
{
    int added = 0;
    // The song count comes from the captured counter, not from apply's result; it stays 0 when no
    // setlist is selected or no file qualifies.
    apply("Add songs",
          [this, &files, &added](State& state, std::vector<int>&, std::vector<uint64_t>&)
          {
              auto* setlist = selected(state);
              if (setlist == nullptr)
                  return false;
              for (const auto& file : files)
                  if (isSongFile(file))
                  {
                      SongEntry entry;
                      entry.file = file;
                      setlist->songs.push_back(entry);
                      ++added;
                  }
              return added > 0;
          });
    return added;
}

std::optional<int> LibraryEditor::removeSongs(std::vector<int> rows)
{
    std::optional<int> selectAfter;
    apply(rows.size() == 1 ? "Delete song" : "Delete songs",
          [this, &rows, &selectAfter](State& state, std::vector<int>&, std::vector<uint64_t>&)
          {
              auto* setlist = selected(state);
              if (setlist == nullptr)
                  return false;
              const auto valid = validRows(rows, setlist->songs.size());
              if (valid.empty())
                  return false;
              // Erasing from the highest row down keeps the lower row indices valid while erasing.
              for (auto row = valid.rbegin(); row != valid.rend(); ++row)
                  setlist->songs.erase(setlist->songs.begin() + *row);
              // Selects the first removed row, clamped to the new last row. Example: removing
              // {3,4} from 5 songs gives min(2,3) = 2; a setlist emptied this way gives -1.
              selectAfter = std::min(static_cast<int>(setlist->songs.size()) - 1, valid.front());
              return true;
          });
    return selectAfter;
}

std::optional<std::vector<int>> LibraryEditor::moveSongsWithinSetlist(std::vector<int> rows, int insertionIndex)
{
    std::optional<std::vector<int>> movedRows;
    apply("Move songs",
          [this, &rows, insertionIndex, &movedRows](State& state, std::vector<int>&, std::vector<uint64_t>&)
          {
              auto* setlist = selected(state);
              if (setlist == nullptr)
                  return false;
              auto& songs = setlist->songs;
              const auto valid = validRows(rows, songs.size());
              if (valid.empty())
                  return false;
              // insertionIndex is a gap, 0..songs.size().
              const int target = std::clamp(insertionIndex, 0, static_cast<int>(songs.size()));
              const bool consecutive = valid.back() - valid.front() + 1 == static_cast<int>(valid.size());
              // A contiguous block dropped onto a gap inside it or touching it would not move.
              // Rows {2,3} with target 2, 3 or 4 are refused.
              if (consecutive && target >= valid.front() && target <= valid.back() + 1)
                  return false;
              std::vector<SongEntry> taken;
              // Counts the moved rows that sit before the target; subtracting them gives the gap's
              // position once those rows are erased.
              int above = 0;
              for (const int row : valid)
              {
                  taken.push_back(songs[static_cast<size_t>(row)]);
                  if (row < target)
                      ++above;
              }
              for (auto row = valid.rbegin(); row != valid.rend(); ++row)
                  songs.erase(songs.begin() + *row);
              // Example with 6 songs, rows {1,4} and target 3: above is 1, 4 songs remain,
              // insertAt is 2, and the moved songs end up at rows {2,3}.
              const int insertAt = target - above;
              songs.insert(songs.begin() + insertAt, taken.begin(), taken.end());
              std::vector<int> now(taken.size());
              std::iota(now.begin(), now.end(), insertAt);
              movedRows = std::move(now);
              return true;
          });
    return movedRows;
}

bool LibraryEditor::moveOrCopySongs(std::vector<int> rows, int targetSetlist, bool copy)
{
    return apply(copy ? "Copy to setlist" : "Move to setlist",
                 [this, &rows, targetSetlist, copy](State& state, std::vector<int>&, std::vector<uint64_t>&)
                 {
                     auto* source = selected(state);
                     // Moving or copying into the selected setlist itself is refused.
                     if (source == nullptr || targetSetlist < 0
                         || targetSetlist >= static_cast<int>(state.setlists.size())
                         || targetSetlist == state.selectedSetlist)
                         return false;
                     const auto valid = validRows(rows, source->songs.size());
                     if (valid.empty())
                         return false;
                     auto& target = state.setlists[static_cast<size_t>(targetSetlist)].songs;
                     for (const int row : valid)
                     {
                         // Songs are appended to the end of the target in ascending row order.
                         target.push_back(source->songs[static_cast<size_t>(row)]);
                         // Copies get uid 0 and therefore fresh ids. Moved songs keep their uid,
                         // so install still carries their current values over.
                         if (copy)
                             target.back().uid = 0;
                     }
                     if (!copy)
                         for (auto row = valid.rbegin(); row != valid.rend(); ++row)
                             source->songs.erase(source->songs.begin() + *row);
                     return true;
                 });
}

//==============================================================================
bool LibraryEditor::renameSong(int row, const juce::String& name)
{
    return apply("Rename song",
                 [this, row, name](State& state, std::vector<int>&, std::vector<uint64_t>& edited)
                 {
                     auto* setlist = selected(state);
                     if (setlist == nullptr || row < 0 || row >= static_cast<int>(setlist->songs.size()))
                         return false;
                     auto& song = setlist->songs[static_cast<size_t>(row)];
                     // A name that is empty or equal to the file's stem is stored as empty, so the
                     // song shows its file name.
                     const auto shown =
                         name.isEmpty() || name == song.file.getFileNameWithoutExtension() ? juce::String() : name;
                     if (song.name == shown)
                         return false;
                     song.name = shown;
                     // Marks the song as edited so install applies this step's name instead of the
                     // current one on undo and redo.
                     edited.push_back(song.uid);
                     return true;
                 });
}

bool LibraryEditor::restoreFileNames(const std::vector<int>& rows)
{
    return apply("Restore file name",
                 [this, &rows](State& state, std::vector<int>&, std::vector<uint64_t>& edited)
                 {
                     auto* setlist = selected(state);
                     if (setlist == nullptr)
                         return false;
                     for (const int row : validRows(rows, setlist->songs.size()))
                     {
                         auto& song = setlist->songs[static_cast<size_t>(row)];
                         // Only rows that have a display name count; if none do, nothing is
                         // recorded.
                         if (song.name.isNotEmpty())
                         {
                             song.name = {};
                             edited.push_back(song.uid);
                         }
                     }
                     return !edited.empty();
                 });
}

// The pointer to member picks which int32 field of SongEntry is written, so transpose and volume
// share this path.
bool LibraryEditor::setSongValue(const juce::String& name, const std::vector<int>& rows, int32_t SongEntry::*field,
                                 int value)
{
    return apply(name,
                 [this, &rows, field, value](State& state, std::vector<int>&, std::vector<uint64_t>& edited)
                 {
                     auto* setlist = selected(state);
                     if (setlist == nullptr)
                         return false;
                     for (const int row : validRows(rows, setlist->songs.size()))
                     {
                         auto& song = setlist->songs[static_cast<size_t>(row)];
                         if (song.*field != value)
                         {
                             song.*field = value;
                             edited.push_back(song.uid);
                         }
                     }
                     return !edited.empty();
                 });
}

bool LibraryEditor::setTranspose(const std::vector<int>& rows, int semitones)
{
    // Clamped to one octave either way, for example 15 is stored as 12.
    return setSongValue("Transpose", rows, &SongEntry::transpose, std::clamp(semitones, -12, 12));
}

bool LibraryEditor::setVolume(const std::vector<int>& rows, int dB)
{
    // Clamped to -24..12 dB, for example 20 is stored as 12.
    return setSongValue("Volume", rows, &SongEntry::volume, std::clamp(dB, -24, 12));
}

//==============================================================================
std::optional<LibraryEditor::SongDrag> LibraryEditor::parseSongDescription(const juce::String& description)
{
    juce::StringArray parts;
    // Example: "song:2:0,3" splits into {"song","2","0,3"}; a description with an extra colon has
    // more than three parts and is refused.
    parts.addTokens(description, ":", "");
    if (parts.size() != 3 || parts[0] != "song")
        return std::nullopt;
    const auto setlist = parseIndex(parts[1]);
    if (!setlist)
        return std::nullopt;
    SongDrag drag;
    drag.setlist = *setlist;
    juce::StringArray rows;
    rows.addTokens(parts[2], ",", "");
    // Row tokens that are not plain numbers are skipped; the drag is refused only when no valid
    // row is left.
    for (const auto& row : rows)
        if (const auto value = parseIndex(row))
            drag.rows.push_back(*value);
    if (drag.rows.empty())
        return std::nullopt;
    return drag;
}

std::optional<int> LibraryEditor::parseSetlistDescription(const juce::String& description)
{
    if (!description.startsWith("setlist:"))
        return std::nullopt;
    // Everything after the first colon must be plain digits: "setlist:4" gives 4, and "setlist:-1"
    // gives nothing.
    return parseIndex(description.fromFirstOccurrenceOf(":", false, false));
}
