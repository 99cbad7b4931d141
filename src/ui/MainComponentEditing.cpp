// The main component's editing of the library: setlist and song menus, the rename and confirm
// dialogs, drag and drop inside the window and of files from outside, and undo. Every change goes
// through the library editor, which makes it one step of the undo history.

#include "ui/MainComponent.h"

#include <algorithm>

namespace
{
// Appended to every removal question, so the user knows only the entries go.
const juce::String notDeleted = "The MIDI files themselves are not deleted.";

// A path in lines of at most 40 characters, each broken after a folder separator where one lies
// at index 13 or later of the line's first 40 characters.
juce::StringArray pathLines(const juce::String& path)
{
    juce::StringArray lines;
    auto rest = path;
    while (rest.length() > 40)
    {
        // A 50-character path whose last '/' within the first 40 is at index 20 gives a line of 21
        // characters and a remainder of 29. With that '/' at index 5, the cut falls hard at 40.
        const int slash = rest.substring(0, 40).lastIndexOfChar('/');
        const int cut = slash >= 13 ? slash + 1 : 40;
        lines.add(rest.substring(0, cut));
        rest = rest.substring(cut);
    }
    if (rest.isNotEmpty())
        lines.add(rest);
    return lines;
}
} // namespace

// Called after every editor change, through onChanged. When the playing song came from a setlist,
// its entry may now carry a new name, transpose or volume, which are copied into the flow and the
// web server title. The lists, the display and the saved state follow.
void MainComponent::libraryEdited()
{
    // The loaded song's entry may have a new name or new values.
    const int row = flow.currentRowInPlayingSetlist();
    if (flow.isFromSetlist() && row >= 0)
    {
        const auto& entry =
            library.setlists[static_cast<size_t>(flow.getPlayingSetlist())].songs[static_cast<size_t>(row)];
        if (entry.name != flow.getCurrentName())
        {
            flow.setCurrentName(entry.name);
            // An empty entry name means the file name is shown.
            webServer->setSongTitle(
                (entry.name.isNotEmpty() ? entry.name : currentFile.getFileNameWithoutExtension()).toStdString());
        }
        // Transpose is applied only while the transpose up button is enabled.
        if (entry.transpose != flow.getTranspose() && transposeUp.isEnabled())
            setTranspose(entry.transpose, false);
        if (entry.volume != flow.getSongVolume())
            setSongVolume(entry.volume, false);
    }
    refreshSetlistModel();
    refreshSongModel();
    updateSongDisplay();
    savePersistentState();
}

void MainComponent::wireDragAndDrop()
{
    // Every edit from the editor, whether it comes from a menu, a drop or undo, ends in
    // libraryEdited.
    editor->onChanged = [this] { libraryEdited(); };

    // The setlist list takes setlist drags, to reorder setlists, and song drags, to move or copy
    // songs into another setlist.
    setlistList.accepts = [](const juce::String& description)
    { return description.startsWith("setlist:") || description.startsWith("song:"); };
    // A setlist drag shows an insertion line. A song drag highlights the setlist under the
    // pointer, with copy allowed, only when it is a real setlist other than the one the songs came
    // from. Anything else shows no target.
    setlistList.visual = [this](const juce::String& description, juce::Point<int> position)
    {
        DropListBox::Visual visual;
        if (LibraryEditor::parseSetlistDescription(description))
        {
            visual.insertionIndex = setlistList.getInsertionIndexForPosition(position.x, position.y);
            return visual;
        }
        const auto drag = LibraryEditor::parseSongDescription(description);
        const int row = setlistList.getRowContainingPosition(position.x, position.y);
        if (drag && row >= 0 && row < static_cast<int>(library.setlists.size()) && row != drag->setlist)
        {
            visual.highlightedRow = row;
            visual.copyAllowed = true;
        }
        return visual;
    };
    setlistList.dropped = [this](const juce::String& description, juce::Point<int> position, bool copy)
    {
        if (const auto from = LibraryEditor::parseSetlistDescription(description))
        {
            moveSetlist(*from, setlistList.getInsertionIndexForPosition(position.x, position.y));
            return;
        }
        const auto drag = LibraryEditor::parseSongDescription(description);
        const int row = setlistList.getRowContainingPosition(position.x, position.y);
        // Songs are moved or copied only when they were dragged from the selected setlist and
        // dropped on a different one; the copy flag chooses which.
        if (drag && drag->setlist == library.selectedSetlist && row >= 0 && row != drag->setlist)
            moveOrCopySongs(drag->rows, row, copy);
    };

    // The song list takes only song drags, to reorder them.
    songList.accepts = [](const juce::String& description) { return description.startsWith("song:"); };
    songList.visual = [this](const juce::String&, juce::Point<int> position)
    {
        DropListBox::Visual visual;
        visual.insertionIndex = songList.getInsertionIndexForPosition(position.x, position.y);
        return visual;
    };
    // Songs from another setlist are ignored here, and the copy flag is not used.
    songList.dropped = [this](const juce::String& description, juce::Point<int> position, bool)
    {
        const auto drag = LibraryEditor::parseSongDescription(description);
        if (drag && drag->setlist == library.selectedSetlist)
            moveSongsWithinSetlist(drag->rows, songList.getInsertionIndexForPosition(position.x, position.y));
    };
}

//==============================================================================
void MainComponent::addSetlist()
{
    transportRequest("addSetlist");
    editor->addSetlist();
}

void MainComponent::duplicateSetlist(int index)
{
    transportRequest("duplicateSetlist " + juce::String(index));
    editor->duplicateSetlist(index);
}

// An empty setlist or a bad index does nothing and asks nothing. Otherwise the clear runs only
// after confirmation, on the index as it was when the question was asked.
void MainComponent::clearSetlist(int index)
{
    transportRequest("clearSetlist " + juce::String(index));
    if (index < 0 || index >= static_cast<int>(library.setlists.size()))
        return;
    const auto& setlist = library.setlists[static_cast<size_t>(index)];
    if (setlist.songs.empty())
        return;
    juce::WeakReference<MainComponent> weakThis(this);
    confirmDialog("Remove all songs",
                  "Remove all " + juce::String(setlist.songs.size()) + " songs from \"" + setlist.name + "\"?\n"
                      + notDeleted,
                  "Remove all",
                  [weakThis, index]
                  {
                      if (auto* self = weakThis.get())
                          self->editor->clearSetlist(index);
                  });
}

void MainComponent::removeSetlistAt(int row)
{
    transportRequest("removeSetlistAt " + juce::String(row));
    // The last setlist is never removed, and an empty one is removed without asking.
    if (row < 0 || row >= static_cast<int>(library.setlists.size()) || library.setlists.size() <= 1)
        return;
    const auto& setlist = library.setlists[static_cast<size_t>(row)];
    if (setlist.songs.empty())
    {
        editor->removeSetlist(row);
        return;
    }
    juce::WeakReference<MainComponent> weakThis(this);
    confirmDialog("Remove setlist",
                  "Remove \"" + setlist.name + "\" with " + juce::String(setlist.songs.size()) + " songs?\n"
                      + notDeleted,
                  "Remove",
                  [weakThis, row]
                  {
                      if (auto* self = weakThis.get())
                          self->editor->removeSetlist(row);
                  });
}

void MainComponent::moveSetlist(int from, int insertionIndex)
{
    transportRequest("moveSetlist " + juce::String(from) + " " + juce::String(insertionIndex));
    editor->moveSetlist(from, insertionIndex);
}

// The request text lists the rows, so rows {2, 5} give "removeSongs 2,5". When the editor names a
// row to select afterwards and it is not negative, that row is selected.
void MainComponent::removeSongs(const std::vector<int>& rows)
{
    juce::StringArray parts;
    for (int row : rows)
        parts.add(juce::String(row));
    transportRequest("removeSongs " + parts.joinIntoString(","));
    if (const auto select = editor->removeSongs(rows); select && *select >= 0)
        songList.selectRow(*select);
}

// When the editor reports where the rows ended up, they are selected there again, each as the
// range [row, row + 1), without a change notification.
void MainComponent::moveSongsWithinSetlist(const std::vector<int>& rows, int insertionIndex)
{
    if (const auto moved = editor->moveSongsWithinSetlist(rows, insertionIndex))
    {
        juce::SparseSet<int> selection;
        for (const int row : *moved)
            selection.addRange({row, row + 1});
        songList.setSelectedRows(selection, juce::dontSendNotification);
    }
}

void MainComponent::moveOrCopySongs(const std::vector<int>& rows, int targetSetlist, bool copy)
{
    editor->moveOrCopySongs(rows, targetSetlist, copy);
}

void MainComponent::undo()
{
    transportRequest("undo");
    editor->undo();
}

void MainComponent::redo()
{
    transportRequest("redo");
    editor->redo();
}

//==============================================================================
void MainComponent::promptRename(const juce::String& title, const juce::String& currentName,
                                 std::function<void(const juce::String&)> onAccept)
{
    // The dialog has a text field starting at the current name; onAccept receives the new name.
    auto dialog = std::make_unique<StyledDialog>("New name:", currentName, "OK", true, std::move(onAccept));
    StyledDialog::show(title, std::move(dialog), this);
}

void MainComponent::confirmDialog(const juce::String& title, const juce::String& message,
                                  const juce::String& confirmText, std::function<void()> onConfirm)
{
    // The dialog has no text field and the callback ignores any text. An empty onConfirm is
    // allowed, and confirming then does nothing.
    auto dialog = std::make_unique<StyledDialog>(message, std::nullopt, confirmText, true,
                                                 [confirm = std::move(onConfirm)](const juce::String&)
                                                 {
                                                     if (confirm)
                                                         confirm();
                                                 });
    StyledDialog::show(title, std::move(dialog), this);
}

// Runs the action of the menu shown last for an item id, as the popup itself would; before any
// menu has been shown it does nothing.
void MainComponent::chooseFromLastMenu(int itemId)
{
    if (lastMenuAction)
        lastMenuAction(itemId);
}

namespace
{
// Ids 900 and 901 are undo and redo in both menus. They are disabled when there is nothing to undo
// or redo, and otherwise carry the editor's description of the step.
void addUndoItems(juce::PopupMenu& menu, const LibraryEditor& editor)
{
    menu.addSeparator();
    menu.addItem(900, editor.canUndo() ? "Undo " + editor.undoDescription() : juce::String("Undo"), editor.canUndo());
    menu.addItem(901, editor.canRedo() ? "Redo " + editor.redoDescription() : juce::String("Redo"), editor.canRedo());
}
} // namespace

// Selects the row, then builds the menu with ids 1, 2, 3, 6 and 7 plus undo and redo. The menu and
// an action for it are kept in lastMenu and lastMenuAction, so an item can be chosen without the
// popup. The popup callback ignores 0, the id of a dismissed menu.
void MainComponent::showSetlistMenu(int index)
{
    transportRequest("showSetlistMenu " + juce::String(index));
    if (index < 0 || index >= static_cast<int>(library.setlists.size()))
        return;
    setlistList.selectRow(index);
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel.get());
    menu.addItem(1, "New setlist");
    menu.addItem(2, "Duplicate setlist");
    menu.addItem(3, "Rename...");
    menu.addSeparator();
    // Remove all is disabled for an empty setlist, and Delete is disabled when only one setlist
    // exists.
    menu.addItem(6, "Remove all songs", !library.setlists[static_cast<size_t>(index)].songs.empty());
    menu.addItem(7, "Delete setlist", library.setlists.size() > 1);
    addUndoItems(menu, *editor);
    lastMenu = menu;
    juce::WeakReference<MainComponent> weakThis(this);
    lastMenuAction = [weakThis, index](int item)
    {
        if (auto* self = weakThis.get())
            self->runSetlistMenuItem(index, item);
    };
    menu.showMenuAsync(juce::PopupMenu::Options(),
                       [weakThis, index](int item)
                       {
                           if (auto* self = weakThis.get(); self != nullptr && item != 0)
                               self->runSetlistMenuItem(index, item);
                       });
}

// The index is checked again because the menu or its action may run after the setlists have
// changed.
void MainComponent::runSetlistMenuItem(int index, int itemId)
{
    if (index < 0 || index >= static_cast<int>(library.setlists.size()))
        return;
    switch (itemId)
    {
        case 1: addSetlist(); break;
        case 2: duplicateSetlist(index); break;
        case 3:
        {
            juce::WeakReference<MainComponent> weakThis(this);
            // The rename dialog is asynchronous too, so the weak reference guards it.
            promptRename("Rename setlist", library.setlists[static_cast<size_t>(index)].name,
                         [weakThis, index](const juce::String& name)
                         {
                             if (auto* self = weakThis.get())
                                 self->editor->renameSetlist(index, name);
                         });
            break;
        }
        case 6: clearSetlist(index); break;
        case 7: removeSetlistAt(index); break;
        case 900: undo(); break;
        case 901: redo(); break;
        default: break;
    }
}

// A right click on an unselected row selects only that row; on a selected row the whole selection
// is kept. The rows and their file paths are captured so that a later choice can check that the
// setlist still holds the same songs.
void MainComponent::showSongMenu(int row)
{
    transportRequest("showSongMenu " + juce::String(row));
    if (library.selectedSetlist < 0 || library.selectedSetlist >= static_cast<int>(library.setlists.size()))
        return;
    const auto& songs = library.setlists[static_cast<size_t>(library.selectedSetlist)].songs;
    if (row < 0 || row >= static_cast<int>(songs.size()))
        return;
    if (!songList.isRowSelected(row))
        songList.selectRow(row);
    const auto rows = selectedSongRows();
    std::vector<SongEntry> entries;
    juce::StringArray files;
    for (const int r : rows)
        if (r >= 0 && r < static_cast<int>(songs.size()))
        {
            entries.push_back(songs[static_cast<size_t>(r)]);
            files.add(entries.back().file.getFullPathName());
        }
    if (entries.empty())
        return;

    // Gives the value that all entries share, or nothing when they differ. Transposes 2 and 2 give
    // 2, while 2 and 0 give nothing, so no item is ticked.
    auto shared = [&entries](auto value) -> std::optional<int>
    {
        const int first = value(entries.front());
        for (const auto& entry : entries)
            if (value(entry) != first)
                return std::nullopt;
        return first;
    };
    const auto transpose = shared([](const SongEntry& e) { return e.transpose; });
    const auto volume = shared([](const SongEntry& e) { return e.volume; });
    const bool allPackages = std::all_of(entries.begin(), entries.end(),
                                         [](const SongEntry& e) { return e.file.hasFileExtension("tolva"); });

    juce::PopupMenu transposeMenu;
    // The item id is 106 + t, so +6 is 112 and -6 is 100; runSongMenuItem subtracts 106 again.
    for (int t = 6; t >= -6; --t)
        transposeMenu.addItem(106 + t,
                              t == 0 ? juce::String("0  (original key)") : (t > 0 ? "+" : "") + juce::String(t), true,
                              transpose && *transpose == t);
    juce::PopupMenu volumeMenu;
    // The item id is 612 + v, so +6 dB is 618 and -12 dB is 600.
    for (int v = 6; v >= -12; --v)
        volumeMenu.addItem(612 + v,
                           v == 0 ? juce::String("0 dB  (original)") : (v > 0 ? "+" : "") + juce::String(v) + " dB",
                           true, volume && *volume == v);
    juce::PopupMenu copyMenu, moveMenu;
    // Copy targets get 200 + index and move targets 300 + index, leaving out the selected setlist.
    for (size_t i = 0; i < library.setlists.size(); ++i)
        if (static_cast<int>(i) != library.selectedSetlist)
        {
            copyMenu.addItem(200 + static_cast<int>(i), library.setlists[i].name);
            moveMenu.addItem(300 + static_cast<int>(i), library.setlists[i].name);
        }
    const bool several = library.setlists.size() > 1;
    const auto& first = entries.front();

    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel.get());
    // Transpose is disabled only when every selected file is a .tolva package.
    menu.addSubMenu("Transpose", transposeMenu, !allPackages);
    menu.addSubMenu("Volume", volumeMenu);
    menu.addItem(1, "Rename...", entries.size() == 1);
    // Restore file name is offered when at least one entry has its own name.
    menu.addItem(2, "Restore file name",
                 std::any_of(entries.begin(), entries.end(), [](const SongEntry& e) { return e.name.isNotEmpty(); }));
    menu.addSeparator();
    menu.addSubMenu("Copy to setlist", copyMenu, several);
    menu.addSubMenu("Move to setlist", moveMenu, several);
    menu.addSeparator();
    menu.addItem(4, "Show in Finder", first.file.existsAsFile() || first.file.getParentDirectory().isDirectory());
    menu.addSeparator();
    menu.addItem(3, entries.size() == 1 ? juce::String("Delete") : "Delete " + juce::String(entries.size()) + " songs");
    menu.addSeparator();
    // Information lines get ids at or below 0 and are disabled. The total leaves out entries with
    // a negative length.
    if (entries.size() > 1)
    {
        double total = 0.0;
        for (const auto& entry : entries)
            if (entry.length >= 0.0)
                total += entry.length;
        menu.addItem(-1, juce::String(entries.size()) + " songs selected", false);
        menu.addItem(-2, "Total length " + formatLength(total), false);
    }
    else
    {
        if (!first.file.existsAsFile())
            menu.addItem(-1, "File not found", false);
        else if (first.length >= 0.0)
        {
            menu.addItem(-1, "Length " + formatLength(first.length), false);
            // Each part appears only when its flag is exactly 1.
            menu.addItem(-2,
                         "Contains: " + juce::String(first.midi == 1 ? "MIDI " : "")
                             + juce::String(first.audio == 1 ? "audio stems" : ""),
                         false);
            menu.addItem(-3,
                         juce::String("Lyrics: ") + (first.lyrics == 1 ? "yes" : "no")
                             + "   Chords: " + (first.chords == 1 ? "yes" : "no"),
                         false);
        }
        // Path lines take ids -10, -11 and so on, below the other information lines.
        int id = -10;
        for (const auto& line : pathLines(first.file.getFullPathName()))
            menu.addItem(id--, line, false);
    }
    addUndoItems(menu, *editor);

    lastMenu = menu;
    juce::WeakReference<MainComponent> weakThis(this);
    lastMenuAction = [weakThis, rows, files](int item)
    {
        if (auto* self = weakThis.get())
            self->runSongMenuItem(rows, files, item);
    };
    menu.showMenuAsync(juce::PopupMenu::Options(),
                       [weakThis, rows, files](int item)
                       {
                           // Only positive ids are acted on, which drops both dismissal and the
                           // information lines.
                           if (auto* self = weakThis.get(); self != nullptr && item > 0)
                               self->runSongMenuItem(rows, files, item);
                       });
}

// Undo and redo run at once. Any other item first checks that every captured row still exists and
// holds the file with the captured path; one mismatch cancels the whole choice without a message.
void MainComponent::runSongMenuItem(const std::vector<int>& rows, const juce::StringArray& files, int itemId)
{
    if (itemId == 900 || itemId == 901)
    {
        itemId == 900 ? undo() : redo();
        return;
    }
    // Only while the rows still hold the songs the menu was opened on.
    if (library.selectedSetlist < 0 || library.selectedSetlist >= static_cast<int>(library.setlists.size()))
        return;
    const auto& songs = library.setlists[static_cast<size_t>(library.selectedSetlist)].songs;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] < 0 || rows[i] >= static_cast<int>(songs.size())
            || songs[static_cast<size_t>(rows[i])].file.getFullPathName() != files[static_cast<int>(i)])
            return;

    // Ids are decoded by range. 100 to 112 minus 106 is a transpose, and 600 to 618 minus 612 is a
    // volume in dB. The 200s copy and the 300s move, to the setlist at the id minus the base.
    if (itemId >= 100 && itemId <= 112)
        editor->setTranspose(rows, itemId - 106);
    else if (itemId >= 600 && itemId <= 618)
        editor->setVolume(rows, itemId - 612);
    else if (itemId >= 200 && itemId < 300)
        moveOrCopySongs(rows, itemId - 200, true);
    else if (itemId >= 300 && itemId < 400)
        moveOrCopySongs(rows, itemId - 300, false);
    else if (itemId == 1 && rows.size() == 1)
    {
        const int row = rows.front();
        const auto file = songs[static_cast<size_t>(row)].file;
        juce::WeakReference<MainComponent> weakThis(this);
        // The dialog is asynchronous, so the callback checks again that the row still holds the
        // same file before renaming.
        promptRename("Rename song", songs[static_cast<size_t>(row)].shownName(false),
                     [weakThis, row, file](const juce::String& name)
                     {
                         auto* self = weakThis.get();
                         if (self == nullptr)
                             return;
                         const auto& lib = self->library;
                         const auto& now = lib.setlists[static_cast<size_t>(lib.selectedSetlist)].songs;
                         if (row < static_cast<int>(now.size()) && now[static_cast<size_t>(row)].file == file)
                             self->editor->renameSong(row, name);
                     });
    }
    else if (itemId == 2)
        editor->restoreFileNames(rows);
    else if (itemId == 3)
        removeSongs(rows);
    else if (itemId == 4)
    {
        // A missing file shows its folder instead.
        const auto file = songs[static_cast<size_t>(rows.front())].file;
        if (file.existsAsFile())
            file.revealToUser();
        else
            file.getParentDirectory().revealToUser();
    }
}

//==============================================================================
bool MainComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // One file with a matching extension is enough for the whole drag to be accepted.
    for (const auto& path : files)
        if (juce::File::createFileWithoutCheckingPath(path).hasFileExtension("mid;midi;kar;tolva"))
            return true;
    return false;
}

// Every dropped path is handed to the editor. Song information is scanned only when the editor
// reports at least one added file.
void MainComponent::filesDropped(const juce::StringArray& files, int, int)
{
    juce::Array<juce::File> list;
    for (const auto& path : files)
        list.add(juce::File::createFileWithoutCheckingPath(path));
    if (editor->addFiles(list) > 0)
        scanSongInfo();
}
