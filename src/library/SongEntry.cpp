/*
 * Picks a song's display name: the user's name, else the file name.
 */
#include "library/SongEntry.h"

juce::String SongEntry::shownName(bool withExtension) const
{
    if (name.isNotEmpty())
        return name;
    return withExtension ? file.getFileName() : file.getFileNameWithoutExtension();
}
