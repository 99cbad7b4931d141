// Feeds arbitrary text to the backup reader and, when it takes it as a backup, restores it into
// settings and loads the library from them, as a restore does: nothing crashes, the counts shown
// before the restore are those restored, and the library always has a setlist and a valid
// selection.
#include "library/Backup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto contents = Backup::parseBytes(data, size);
    if (contents.document == nullptr)
        return 0;

    juce::PropertySet settings;
    Backup::applyToSettings(*contents.document, settings);
    SetlistLibrary library;
    library.load(settings);
    if (library.setlists.empty() || library.selectedSetlist < 0
        || library.selectedSetlist >= static_cast<int>(library.setlists.size()))
        std::abort();
    if (contents.setlists > 0 && static_cast<int>(library.setlists.size()) != contents.setlists)
        std::abort();

    // Saving it again gives a backup that reads back with the same setlists.
    const auto again = Backup::parse(Backup::makeDocument(library)->toString());
    if (again.document == nullptr || again.setlists != static_cast<int>(library.setlists.size()))
        std::abort();
    return 0;
}
