// The main component's side of backups: choosing the file, writing it, reading one back, asking
// before it replaces the library, and the safety copy of the library it replaces.

#include "ui/MainComponent.h"

#include "library/Backup.h"
#include "ui/Widgets.h"

namespace
{
// The chooser starts in this folder, and the default backup file is placed here.
juce::File desktop()
{
    return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}
} // namespace

// Shows a message with a single OK button and no text field; closing it does nothing else.
void MainComponent::messageDialog(const juce::String& title, const juce::String& message)
{
    StyledDialog::show(
        title, std::make_unique<StyledDialog>(message, std::nullopt, "OK", false, [](const juce::String&) {}), this);
}

bool MainComponent::writeBackup(const juce::File& file)
{
    return Backup::write(library, file);
}

void MainComponent::backupSetlists()
{
    transportRequest("backupSetlists");
    // The chooser is kept in a member because launchAsync returns at once and the chooser must
    // stay alive until its callback runs. The weak reference skips the callback if the component
    // is gone by then.
    backupChooser = std::make_unique<juce::FileChooser>("Save the backup of all setlists",
                                                        desktop().getChildFile("tolva.backup"), "*.backup");
    juce::WeakReference<MainComponent> weakThis(this);
    backupChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting,
                               [weakThis](const juce::FileChooser& chooser)
                               {
                                   if (auto* self = weakThis.get())
                                       self->saveBackupTo(chooser.getResult());
                               });
}

void MainComponent::saveBackupTo(juce::File file)
{
    // A cancelled chooser gives an empty File, and nothing is written.
    if (file == juce::File())
        return;
    // The extension is forced: "set" becomes "set.backup", and "set.txt" also becomes
    // "set.backup".
    if (!file.hasFileExtension(".backup"))
        file = file.withFileExtension(".backup");
    if (!writeBackup(file))
        messageDialog("Backup failed", "Could not write " + file.getFullPathName());
}

void MainComponent::restoreSetlists()
{
    transportRequest("restoreSetlists");
    backupChooser = std::make_unique<juce::FileChooser>("Choose a Tolva backup", desktop(), "*.backup");
    juce::WeakReference<MainComponent> weakThis(this);
    backupChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [weakThis](const juce::FileChooser& chooser)
                               {
                                   if (auto* self = weakThis.get())
                                       self->askToRestore(chooser.getResult());
                               });
}

void MainComponent::askToRestore(const juce::File& file)
{
    // This also covers a cancelled chooser: no file means no message.
    if (!file.existsAsFile())
        return;
    const auto contents = Backup::read(file);
    // A null document means the file could not be read as a backup.
    if (contents.document == nullptr)
    {
        messageDialog("Not a Tolva backup", file.getFileName() + " is not a Tolva backup file.");
        return;
    }
    juce::WeakReference<MainComponent> weakThis(this);
    // Nothing changes until Replace is pressed; the callback holds on to the parsed document until
    // then.
    confirmDialog("Replace everything?", Backup::replaceQuestion(contents), "Replace",
                  [weakThis, document = contents.document]
                  {
                      if (auto* self = weakThis.get())
                          self->applyBackup(*document);
                  });
}

juce::File MainComponent::safetyCopyFolder() const
{
    // The safety copy lives in the folder of the settings file.
    return settingsStore->getFile().getParentDirectory();
}

// Without settings nothing is restored. Playback stops first, then the safety copy is written,
// then the settings are replaced and read back. The setlist state and the readied next song are
// dropped because their rows may not exist in the restored library. Only after that are the
// models, the display and the saved state refreshed.
void MainComponent::applyBackup(const juce::XmlElement& document)
{
    auto* settings = settingsStore->settings();
    if (settings == nullptr)
        return;
    transportRequest("applyBackup");
    stop();

    // The library being replaced is kept as a backup beside the settings first, so that a wrong
    // restore can be undone by restoring that file.
    lastSafetyCopy = Backup::writeSafetyCopy(library, safetyCopyFolder(),
                                             settingsStore->getFile().getFileNameWithoutExtension() + " before restore",
                                             juce::Time::getCurrentTime());
    // A failed safety copy is only logged; the restore still goes ahead.
    if (lastSafetyCopy == juce::File())
        std::cerr << "[Backup] could not keep a copy of the library before the restore\n";

    Backup::applyToSettings(document, *settings);
    flow.forgetSetlistState();
    dropReadiedNext();
    loadPersistentState(); // also clears the undo history of library edits
    refreshSetlistModel();
    refreshSongModel();
    updateSongDisplay();
    savePersistentState();
    // Song information is scanned again for the restored entries.
    scanSongInfo();
}
