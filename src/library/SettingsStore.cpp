#include "library/SettingsStore.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The root tag the framework's XML properties document uses.
constexpr const char* propertiesTag = "PROPERTIES";

std::atomic<uint32_t> tempCounter{0};

juce::String tempPrefix(const juce::File& file)
{
    return "." + file.getFileName() + ".tmp-";
}

juce::File tempSibling(const juce::File& file, const char* kind)
{
    return file.getSiblingFile(tempPrefix(file) + kind + juce::String(static_cast<int>(::getpid())) + "-"
                               + juce::String(static_cast<int64_t>(tempCounter.fetch_add(1))));
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Creates `file` (which must not exist) with `bytes`, flushed to the disk.
bool writeDurably(const juce::File& file, const char* bytes, size_t size)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void syncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool renameOver(const juce::File& from, const juce::File& to)
{
    return ::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

// Keeps the current content of `file` as `backup`. A hard link shares the file, so the main name
// is never without a complete document; a copy is the fallback where links are not possible.
void keepBackup(const juce::File& file, const juce::File& backup)
{
    struct stat info = {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    const auto staged = tempSibling(file, "bak-");
    bool ready = ::link(file.getFullPathName().toRawUTF8(), staged.getFullPathName().toRawUTF8()) == 0;
    if (!ready)
    {
        juce::MemoryBlock previous;
        ready = file.loadFileAsData(previous)
                && writeDurably(staged, static_cast<const char*>(previous.getData()), previous.getSize());
    }
    if (!ready || !renameOver(staged, backup))
        staged.deleteFile();
}

// Renames `file` to a free name that tells when it was found unreadable, never replacing a file.
juce::File moveAside(const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H-%M-%S");
    for (int attempt = 1; attempt < 1000; ++attempt)
    {
        const auto label = "unreadable " + stamp + (attempt > 1 ? " " + juce::String(attempt) : juce::String());
        const auto target =
            file.getSiblingFile(file.getFileNameWithoutExtension() + " (" + label + ")" + file.getFileExtension());
        const auto from = file.getFullPathName().toRawUTF8();
        if (::link(from, target.getFullPathName().toRawUTF8()) == 0)
        {
            ::unlink(from);
            syncFolder(file.getParentDirectory());
            return target;
        }
        if (errno == EEXIST)
            continue;
        // No hard links here: rename, having made sure the name is free.
        if (!target.exists() && renameOver(file, target))
        {
            syncFolder(file.getParentDirectory());
            return target;
        }
        return {};
    }
    return {};
}

// Temporary files left by a program that was stopped in the middle of a save.
void removeStaleTemporaries(const juce::File& file)
{
    const auto prefix = tempPrefix(file);
    for (const auto& entry : file.getParentDirectory().findChildFiles(juce::File::findFiles, false, prefix + "*"))
    {
        const auto rest = entry.getFileName().substring(prefix.length());
        const auto pid = rest.fromFirstOccurrenceOf("-", false, false).upToFirstOccurrenceOf("-", false, false);
        const int id = pid.getIntValue();
        if (id > 0 && ::kill(id, 0) != 0 && errno == ESRCH)
            entry.deleteFile();
    }
}

// A settings file that is a link to one kept elsewhere is replaced where it really lives.
juce::File realFile(const juce::File& file)
{
    return file.isSymbolicLink() ? file.getLinkedTarget() : file;
}

bool isReadable(const juce::File& file)
{
    return juce::parseXMLIfTagMatches(file, propertiesTag) != nullptr;
}

// The document exactly as the framework's properties file writes and reads it back.
juce::MemoryBlock propertiesDocument(const juce::StringPairArray& all)
{
    juce::XmlElement doc(propertiesTag);
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", all.getAllKeys()[i]);
        if (auto child = juce::parseXML(all.getAllValues()[i]))
            e->addChildElement(child.release());
        else
            e->setAttribute("val", all.getAllValues()[i]);
    }
    juce::MemoryOutputStream out;
    doc.writeTo(out, {});
    return out.getMemoryBlock();
}
} // namespace

struct SettingsStore::Impl
{
    juce::File file;
    juce::File movedAside;
    std::unique_ptr<juce::PropertiesFile> properties;

    // Writes go one at a time, newest document last: every document gets a number when it is
    // taken from the properties, and one older than the last written is dropped.
    std::mutex saveMutex;
    uint64_t documentsTaken = 0;
    uint64_t lastWritten = 0;

    // The background writer: the newest document waiting, and the thread that writes it.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::optional<std::pair<uint64_t, juce::StringPairArray>> waiting;
    bool writing = false;
    bool stopping = false;
    std::thread writer;

    // Takes the keys and values to write now (a cheap copy) and clears the unsaved mark.
    std::pair<uint64_t, juce::StringPairArray> takeDocument();
    // Writes taken values durably unless newer ones were written already.
    bool write(uint64_t number, const juce::StringPairArray& values);
    void writerLoop();
};

juce::String SettingsStore::settingsName()
{
    const auto name = juce::SystemStats::getEnvironmentVariable("TOLVA_SETTINGS_NAME", {});
    return name.isNotEmpty() ? name : juce::String("Tolva2");
}

juce::PropertiesFile::Options SettingsStore::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = settingsName();
#if JUCE_LINUX || JUCE_BSD
    // The framework puts the folder straight into the home folder here; the per-user settings
    // folder of these systems is ~/.config.
    o.folderName = ".config/" + settingsName();
#else
    o.folderName = settingsName();
#endif
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    // Only this class writes the file (atomically): the framework's own save, on a timer, on
    // destruction or when asked, would truncate and rewrite it in place.
    o.millisecondsBeforeSaving = -1;
    o.doNotSave = true;
    return o;
}

SettingsStore::SettingsStore()
    : SettingsStore(options().getDefaultFile())
{
}

SettingsStore::SettingsStore(const juce::File& file)
    : impl(std::make_unique<Impl>())
{
    impl->file = file;
    if (file == juce::File() || file.isDirectory())
        return;
    file.getParentDirectory().createDirectory();
    removeStaleTemporaries(file);

    // Twice at most: the file may change between the check and the framework's read.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (file.exists() && !isReadable(file))
        {
            const auto moved = moveAside(file);
            if (moved == juce::File())
                return; // cannot move it: leave it alone and write nothing
            if (impl->movedAside == juce::File())
                impl->movedAside = moved;
        }
        auto properties = std::make_unique<juce::PropertiesFile>(file, options());
        if (properties->isValidFile())
        {
            impl->properties = std::move(properties);
            return;
        }
    }
}

SettingsStore::~SettingsStore()
{
    flush();
    if (impl->writer.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock(impl->queueMutex);
            impl->stopping = true;
        }
        impl->queueChanged.notify_all();
        impl->writer.join();
    }
    if (impl->properties != nullptr)
    {
        saveIfNeeded();
        impl->properties->setNeedsToBeSaved(false);
    }
}

juce::PropertiesFile* SettingsStore::settings()
{
    return impl->properties.get();
}

bool SettingsStore::saveIfNeeded()
{
    if (impl->properties == nullptr)
        return false;
    return !impl->properties->needsToBeSaved() || save();
}

std::pair<uint64_t, juce::StringPairArray> SettingsStore::Impl::takeDocument()
{
    const juce::ScopedLock lock(properties->getLock());
    std::pair<uint64_t, juce::StringPairArray> taken{0, properties->getAllProperties()};
    {
        const std::lock_guard<std::mutex> saving(saveMutex);
        taken.first = ++documentsTaken;
    }
    // Cleared before writing: a change made while the file is written marks it again.
    properties->setNeedsToBeSaved(false);
    return taken;
}

bool SettingsStore::Impl::write(uint64_t number, const juce::StringPairArray& values)
{
    const std::lock_guard<std::mutex> saving(saveMutex);
    if (number <= lastWritten)
        return true; // a newer document is on disk already
    const auto document = propertiesDocument(values);

    const auto target = realFile(file);
    const auto folder = target.getParentDirectory();
    const auto temporary = tempSibling(target, "w-");
    bool ok = folder.createDirectory()
              && writeDurably(temporary, static_cast<const char*>(document.getData()), document.getSize());
    if (ok)
    {
        keepBackup(target, target.getSiblingFile(target.getFileName() + ".bak"));
        ok = renameOver(temporary, target);
        syncFolder(folder);
    }
    if (ok)
        lastWritten = number;
    else
    {
        temporary.deleteFile();
        properties->setNeedsToBeSaved(true); // the next save tries again
    }
    return ok;
}

void SettingsStore::Impl::writerLoop()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;)
    {
        queueChanged.wait(lock, [this] { return waiting.has_value() || stopping; });
        if (!waiting.has_value())
            return;
        auto document = std::move(*waiting);
        waiting.reset();
        writing = true;
        lock.unlock();
        write(document.first, document.second);
        lock.lock();
        writing = false;
        queueChanged.notify_all();
    }
}

bool SettingsStore::save()
{
    if (impl->properties == nullptr)
        return false;
    const auto document = impl->takeDocument();
    return impl->write(document.first, document.second);
}

bool SettingsStore::saveInBackground()
{
    if (impl->properties == nullptr)
        return false;
    auto document = impl->takeDocument();
    {
        const std::lock_guard<std::mutex> lock(impl->queueMutex);
        impl->waiting = std::move(document); // replaces an older one still waiting
        if (!impl->writer.joinable())
            impl->writer = std::thread(
                [this]
                {
                    pthread_setname_np(pthread_self(), "Tolva settings");
                    impl->writerLoop();
                });
    }
    impl->queueChanged.notify_all();
    return true;
}

void SettingsStore::flush()
{
    std::unique_lock<std::mutex> lock(impl->queueMutex);
    impl->queueChanged.wait(lock, [this] { return !impl->waiting.has_value() && !impl->writing; });
}

const juce::File& SettingsStore::getFile() const
{
    return impl->file;
}

juce::File SettingsStore::backupFile() const
{
    const auto file = realFile(impl->file);
    return file.getSiblingFile(file.getFileName() + ".bak");
}

const juce::File& SettingsStore::movedAsideFile() const
{
    return impl->movedAside;
}
