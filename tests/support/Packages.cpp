/*
 * Builds a zip file from in-memory entries inside a fresh temporary folder. The destructor deletes
 * that folder with everything in it.
 */
#include "Packages.h"

namespace testsupport
{

TempPackage::TempPackage(const std::vector<Entry>& entries, const juce::String& fileName)
    : tempFolder(juce::File::createTempFile("tolva-test-package"))
{
    tempFolder.createDirectory();
    packageFile = tempFolder.getChildFile(fileName);
    juce::ZipFile::Builder builder;
    for (const auto& entry : entries)
        builder.addEntry(new juce::MemoryInputStream(entry.bytes, false), entry.compression, entry.name,
                         juce::Time::getCurrentTime());
    juce::FileOutputStream out(packageFile);
    out.setPosition(0);
    // Empties the file so it holds only the new archive.
    out.truncate();
    builder.writeToStream(out, nullptr);
}

TempPackage::~TempPackage()
{
    tempFolder.deleteRecursively();
}

} // namespace testsupport
