#include "library/SettingsStore.h"
#include "TempFolder.h"
#include "library/SetlistLibrary.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

using namespace testsupport;

namespace
{
// The file as the framework reads it, without ever writing it.
std::unique_ptr<juce::PropertiesFile> readOnly(const juce::File& file)
{
    auto options = SettingsStore::options();
    options.doNotSave = true;
    return std::make_unique<juce::PropertiesFile>(file, options);
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// (The framework's comparison hands an empty block's null pointer to memcmp.)
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

juce::Array<juce::File> filesIn(const TempFolder& folder)
{
    return folder.dir.findChildFiles(juce::File::findFiles, false, "*");
}

TEST(SettingsStore, OptionsAndDefaultFileFollowTheSettingsName)
{
    const TempFolder home;
    const auto oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    const auto oldName = juce::SystemStats::getEnvironmentVariable("TOLVA_SETTINGS_NAME", {});
    ::setenv("HOME", home.dir.getFullPathName().toRawUTF8(), 1);
    ::unsetenv("TOLVA_SETTINGS_NAME");
    EXPECT_EQ(SettingsStore::settingsName(), "Tolva2");
    auto options = SettingsStore::options();
    EXPECT_EQ(options.applicationName, "Tolva2");
    EXPECT_EQ(options.folderName, ".config/Tolva2"); // the per-user settings folder of Linux
    EXPECT_EQ(options.filenameSuffix, ".settings");
    EXPECT_EQ(options.osxLibrarySubFolder, "Application Support");
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);

    ::setenv("TOLVA_SETTINGS_NAME", "Bench Copy", 1);
    EXPECT_EQ(SettingsStore::settingsName(), "Bench Copy");
    {
        SettingsStore store;
        EXPECT_EQ(store.getFile(), home.dir.getChildFile(".config/Bench Copy/Bench Copy.settings"));
        ASSERT_NE(store.settings(), nullptr);
        store.settings()->setValue("webControlKey", "abc");
        EXPECT_TRUE(store.saveIfNeeded());
        EXPECT_TRUE(store.getFile().existsAsFile());
    }
    ::setenv("HOME", oldHome.toRawUTF8(), 1);
    ::setenv("TOLVA_SETTINGS_NAME", oldName.toRawUTF8(), 1);
}

// Only the store writes: the framework's own save (when asked, on a timer or on destruction)
// never touches the file.
TEST(SettingsStore, OnlyTheStoreWritesTheFile)
{
    const TempFolder folder;
    const auto file = folder / "s.settings";
    {
        SettingsStore store(file);
        auto* settings = store.settings();
        ASSERT_NE(settings, nullptr);
        settings->setValue("a", 1);
        EXPECT_FALSE(settings->saveIfNeeded());
        EXPECT_FALSE(settings->save());
        EXPECT_FALSE(file.exists());
        EXPECT_TRUE(settings->needsToBeSaved());
        EXPECT_TRUE(store.saveIfNeeded());
        EXPECT_FALSE(settings->needsToBeSaved());
        EXPECT_TRUE(store.saveIfNeeded()); // nothing to do
        settings->setValue("b", "pending at the end");
    }
    // The pending change was written by the store as it closed (atomically, with a backup).
    EXPECT_EQ(readOnly(file)->getValue("b"), "pending at the end");
    EXPECT_EQ(readOnly(folder / "s.settings.bak")->getIntValue("a"), 1);
    EXPECT_FALSE(readOnly(folder / "s.settings.bak")->containsKey("b"));
}

TEST(SettingsStore, WritesTheFrameworksDocumentWithXmlValues)
{
    const TempFolder folder;
    const auto file = folder / "s.settings";
    juce::XmlElement songs("songs");
    auto* s = songs.createNewChildElement("s");
    s->setAttribute("file", juce::String::fromUTF8("/m/ä & <b>.mid"));
    s->setAttribute("length", 12.5);
    {
        SettingsStore store(file);
        store.settings()->setValue("setlist.0.songsXml", &songs);
        store.settings()->setValue("text", "line <one> & \"two\"");
        store.settings()->setValue("number", 42);
        ASSERT_TRUE(store.save());
    }
    const auto doc = juce::parseXML(file);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->hasTagName("PROPERTIES"));
    EXPECT_EQ(doc->getNumChildElements(), 3);

    const auto read = readOnly(file);
    ASSERT_TRUE(read->isValidFile());
    const auto back = read->getXmlValue("setlist.0.songsXml");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEquivalentTo(&songs, false));
    EXPECT_EQ(read->getValue("text"), "line <one> & \"two\"");
    EXPECT_EQ(read->getIntValue("number"), 42);
}

TEST(SettingsStore, BackupHoldsThePreviousGoodFile)
{
    const TempFolder folder;
    const auto file = folder / "s.settings";
    SettingsStore store(file);
    EXPECT_EQ(store.backupFile(), folder / "s.settings.bak");
    store.settings()->setValue("generation", 1);
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.backupFile().exists()); // there was no previous file
    const auto first = bytesOf(file);
    store.settings()->setValue("generation", 2);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(bytesOf(store.backupFile()), first);
    const auto second = bytesOf(file);
    EXPECT_NE(second, first);
    store.settings()->setValue("generation", 3);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(bytesOf(store.backupFile()), second);
    EXPECT_EQ(readOnly(file)->getIntValue("generation"), 3);
    // Nothing else is left in the folder.
    EXPECT_EQ(filesIn(folder).size(), 2);
}

// Background saves take the values at the call and write them on the store's thread, newest last;
// a later save (in the background or not) is never overwritten by an older one.
TEST(SettingsStore, BackgroundSavesWriteTheNewestValues)
{
    const TempFolder folder;
    const auto file = folder / "s.settings";
    {
        SettingsStore store(file);
        for (int generation = 1; generation <= 50; ++generation)
        {
            store.settings()->setValue("generation", generation);
            ASSERT_TRUE(store.saveInBackground());
            EXPECT_FALSE(store.settings()->needsToBeSaved()); // taken at the call
        }
        store.flush();
        EXPECT_EQ(readOnly(file)->getIntValue("generation"), 50);

        store.settings()->setValue("generation", 51);
        store.saveInBackground();
        store.settings()->setValue("generation", 52);
        ASSERT_TRUE(store.save());
        store.flush();
        EXPECT_EQ(readOnly(file)->getIntValue("generation"), 52);

        store.settings()->setValue("generation", 53);
        store.saveInBackground(); // still pending when the store goes: written before it ends
    }
    EXPECT_EQ(readOnly(file)->getIntValue("generation"), 53);
    EXPECT_EQ(filesIn(folder).size(), 2); // the file and its backup, no temporaries
}

// A settings file linked to one kept elsewhere stays a link; the file behind it is replaced.
TEST(SettingsStore, LinkedFileIsWrittenWhereItLives)
{
    const TempFolder folder;
    const auto real = folder / "kept/s.settings";
    ASSERT_TRUE(real.getParentDirectory().createDirectory());
    const auto link = folder / "s.settings";
    ASSERT_TRUE(real.createSymbolicLink(link, true));
    SettingsStore store(link);
    for (int generation = 1; generation <= 2; ++generation)
    {
        store.settings()->setValue("generation", generation);
        ASSERT_TRUE(store.save());
    }
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(readOnly(real)->getIntValue("generation"), 2);
    EXPECT_EQ(store.backupFile(), folder / "kept/s.settings.bak");
    EXPECT_EQ(readOnly(store.backupFile())->getIntValue("generation"), 1);
}

// A file that exists but cannot be read is moved aside with its bytes, and nothing overwrites it.
TEST(SettingsStore, UnreadableFileIsMovedAside)
{
    const TempFolder folder;
    const auto file = folder / "Tolva2.settings";
    juce::MemoryBlock good;
    {
        SettingsStore store(file);
        SetlistLibrary library;
        library.setlists = {{"Keep me", {}}};
        library.save(*store.settings(), {});
        ASSERT_TRUE(store.save());
        good = bytesOf(file);
        file.deleteFile();
        store.backupFile().deleteFile();
    }
    juce::MemoryBlock garbage(3000);
    std::mt19937 random(7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char>(random());
    const juce::String other = "<?xml version=\"1.0\"?>\n<OTHER/>\n";
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        {"truncated", juce::MemoryBlock(good.getData(), good.getSize() / 2)},
        {"cut before the closing tag", juce::MemoryBlock(good.getData(), good.getSize() - 14)},
        {"garbage", garbage},
        {"empty", juce::MemoryBlock()},
        {"other document", juce::MemoryBlock(other.toRawUTF8(), other.getNumBytesAsUTF8())},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            file.deleteFile();
            juce::FileOutputStream out(file); // (replaceWithData would delete an empty file)
            ASSERT_TRUE(out.openedOk());
            if (c.bytes.getSize() > 0)
                out.write(c.bytes.getData(), c.bytes.getSize());
        }
        ASSERT_TRUE(file.existsAsFile());
        juce::File moved;
        {
            SettingsStore store(file);
            moved = store.movedAsideFile();
            ASSERT_TRUE(moved.existsAsFile());
            EXPECT_EQ(moved.getParentDirectory(), folder.dir);
            EXPECT_TRUE(moved.getFileName().startsWith("Tolva2 (unreadable 20")) << moved.getFileName();
            EXPECT_TRUE(moved.getFileName().endsWith(").settings")) << moved.getFileName();
            EXPECT_TRUE(sameBytes(bytesOf(moved), c.bytes));
            EXPECT_FALSE(file.exists());
            ASSERT_NE(store.settings(), nullptr);
            EXPECT_EQ(store.settings()->getAllProperties().size(), 0);

            store.settings()->setValue("after", "a new start");
            ASSERT_TRUE(store.save());
            EXPECT_FALSE(store.backupFile().exists()); // the unreadable file is not a good one
        }
        EXPECT_TRUE(sameBytes(bytesOf(moved), c.bytes));
        EXPECT_EQ(readOnly(file)->getValue("after"), "a new start");
        // A readable file is opened where it is.
        SettingsStore again(file);
        EXPECT_EQ(again.movedAsideFile(), juce::File());
        EXPECT_EQ(again.settings()->getValue("after"), "a new start");
        file.deleteFile();
    }
    // Five files moved within a few seconds: each got its own name, none replaced another.
    int moved = 0;
    for (const auto& f : filesIn(folder))
        moved += f.getFileName().contains("(unreadable ") ? 1 : 0;
    EXPECT_EQ(moved, 5);
}

// A child process saves a changing library over and over and is killed at random moments: the
// file must always hold a complete document, the last generation the child reported or the one
// after it.
TEST(SettingsStore, KilledWhileSavingLeavesACompleteFile)
{
    const TempFolder folder;
    const auto file = folder / "crash.settings";
    std::mt19937 random(20261214);
    int64_t lastSeen = 0;
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = file.getFullPathName().toStdString();
        char* argv[] = {const_cast<char*>(TOLVA_SETTINGS_WRITER), const_cast<char*>(path.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, TOLVA_SETTINGS_WRITER, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        // Wait for its first completed save, then let it run a random while.
        std::string output;
        char buffer[4096];
        for (int wait = 0; wait < 200 && output.find('\n') == std::string::npos; ++wait)
        {
            pollfd reader{out[0], POLLIN, 0};
            if (::poll(&reader, 1, 100) > 0)
            {
                const auto got = ::read(out[0], buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                output.append(buffer, static_cast<size_t>(got));
            }
        }
        ASSERT_NE(output.find('\n'), std::string::npos) << "the writer never saved";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        for (;;)
        {
            const auto got = ::read(out[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;
            output.append(buffer, static_cast<size_t>(got));
        }
        ::close(out[0]);

        // The last complete line is the last generation the child knows it saved.
        const auto end = output.rfind('\n');
        const auto start = output.rfind('\n', end - 1);
        const int64_t reported = std::atoll(output.substr(start == std::string::npos ? 0 : start + 1).c_str());
        EXPECT_GT(reported, lastSeen);

        const auto stored = readOnly(file);
        ASSERT_TRUE(stored->isValidFile());
        const auto generation = stored->getValue("test.generation").getLargeIntValue();
        EXPECT_TRUE(generation == reported || generation == reported + 1)
            << "reported " << reported << ", file holds " << generation;
        SetlistLibrary library;
        library.load(*stored);
        ASSERT_EQ(library.setlists.size(), 2u);
        EXPECT_EQ(library.setlists[0].name, "Generation " + juce::String(generation));
        EXPECT_EQ(library.setlists[0].songs.size(), static_cast<size_t>(generation % 37));
        const auto backup = readOnly(folder / "crash.settings.bak");
        EXPECT_TRUE(backup->isValidFile());
        // The backup is the file before the last save (or, killed between the two renames, the
        // same file).
        EXPECT_LE(backup->getValue("test.generation").getLargeIntValue(), generation);
        lastSeen = generation;
    }
    // No file was ever found unreadable, and the next start clears what the killed saves left.
    SettingsStore store(file);
    EXPECT_EQ(store.movedAsideFile(), juce::File());
    for (const auto& f : filesIn(folder))
        EXPECT_TRUE(f == file || f == store.backupFile()) << f.getFileName();
}
} // namespace
