#include "library/Backup.h"

#include "library/BackupXml.h"
#include "song/TextEncoding.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace Backup
{
std::unique_ptr<juce::XmlElement> makeDocument(const SetlistLibrary& library)
{
    auto root = std::make_unique<juce::XmlElement>("tolvabackup");
    root->setAttribute("version", 1);
    root->setAttribute("selected", library.selectedSetlist);
    for (const auto& setlist : library.setlists)
    {
        auto* element = root->createNewChildElement("setlist");
        element->setAttribute("name", setlist.name);
        SetlistLibrary::writeSongs(*element, setlist);
    }
    return root;
}

bool write(const SetlistLibrary& library, const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    const auto text = makeDocument(library)->toString();
    // A complete new file beside the old one, flushed, then moved over it: a failure mid-way
    // leaves the old backup as it was.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.writeText(text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

namespace
{
// The document of UTF-8 text, read by our own strict reader rather than the framework's: that one
// follows entity definitions without end and can loop for ever on some broken documents.
Contents parseUtf8(std::string_view utf8)
{
    Contents contents;
    std::shared_ptr<juce::XmlElement> root(BackupXml::parse(utf8).release());
    if (root == nullptr || !root->hasTagName("tolvabackup"))
        return contents;
    for (auto* setlist : root->getChildWithTagNameIterator("setlist"))
    {
        ++contents.setlists;
        for (auto* song : setlist->getChildWithTagNameIterator("s"))
        {
            juce::ignoreUnused(song);
            ++contents.songs;
        }
    }
    contents.document = std::move(root);
    return contents;
}
} // namespace

Contents parse(const juce::String& text)
{
    return parseUtf8(text.toStdString());
}

Contents parseBytes(const void* data, size_t size)
{
    // A backup is UTF-8 text: anything else (a NUL, a broken sequence) is not one. The bytes are
    // read as they are, without a detour through a string of the framework.
    const auto* text = static_cast<const char*>(data);
    if (size > static_cast<size_t>(maxBytes) || !TextEncoding::isStrictUtf8(text, size))
        return {};
    return parseUtf8(std::string_view(text, size));
}

Contents read(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > maxBytes)
        return {};
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || static_cast<int64_t>(bytes.getSize()) > maxBytes)
        return {};
    return parseBytes(bytes.getData(), bytes.getSize());
}

juce::String replaceQuestion(const Contents& contents)
{
    return "This replaces ALL your setlists and songs with the backup (" + juce::String(contents.setlists)
           + (contents.setlists == 1 ? " setlist, " : " setlists, ") + juce::String(contents.songs)
           + (contents.songs == 1 ? " song" : " songs")
           + ").\n\nThe current setlists are lost. The MIDI and .tolva files themselves are not changed.";
}

void applyToSettings(const juce::XmlElement& document, juce::PropertySet& settings)
{
    int count = 0;
    for (auto* setlist : document.getChildWithTagNameIterator("setlist"))
    {
        const auto prefix = "setlist." + juce::String(count) + ".";
        settings.setValue(prefix + "name", setlist->getStringAttribute("name", "Setlist " + juce::String(count + 1)));
        // Put in front from the last: appending walks the whole list every time.
        juce::XmlElement songs("songs");
        std::vector<const juce::XmlElement*> copies;
        for (auto* song : setlist->getChildWithTagNameIterator("s"))
            copies.push_back(song);
        for (auto it = copies.rbegin(); it != copies.rend(); ++it)
            songs.insertChildElement(new juce::XmlElement(**it), 0);
        settings.setValue(prefix + "songsXml", &songs);
        ++count;
    }
    settings.setValue("setlistCount", count);
    settings.setValue("selectedSetlist", document.getIntAttribute("selected", 0));
}

juce::File writeSafetyCopy(const SetlistLibrary& library, const juce::File& folder, const juce::String& prefix,
                           juce::Time now)
{
    if (!folder.createDirectory())
        return {};
    const auto stamp =
        now.formatted("%Y-%m-%d %H-%M-%S") + "-" + juce::String(now.getMilliseconds()).paddedLeft('0', 3);
    auto file = folder.getChildFile(prefix + " " + stamp + ".backup");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile(prefix + " " + stamp + " (" + juce::String(n) + ").backup");
    if (!write(library, file))
        return {};

    // The names sort by date (to the millisecond): the oldest go first.
    auto copies = folder.findChildFiles(juce::File::findFiles, false, prefix + " *.backup");
    std::sort(copies.begin(), copies.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    for (int i = 0; i + keptSafetyCopies < copies.size(); ++i)
        copies.getReference(i).deleteFile();
    return file;
}
} // namespace Backup
