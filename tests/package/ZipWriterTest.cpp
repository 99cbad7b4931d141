#include "package/ZipWriter.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace
{
juce::MemoryBlock entryBytes(juce::ZipFile& zip, const juce::String& name)
{
    const int index = zip.getIndexOfFileName(name);
    if (index < 0)
        return {};
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
    juce::MemoryBlock block;
    if (in != nullptr)
        in->readIntoMemoryBlock(block);
    return block;
}

juce::MemoryBlock pattern(size_t size, int seed)
{
    juce::MemoryBlock block(size);
    juce::Random random(seed);
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char>(random.nextInt(256));
    return block;
}

// Whether Info-ZIP's unzip finds every entry intact (CRCs included).
bool unzipAccepts(const juce::File& archive)
{
    const auto command = "unzip -tqq '" + archive.getFullPathName() + "' >/dev/null 2>&1";
    return std::system(command.toRawUTF8()) == 0;
}
} // namespace

// Copied files, small data and reserved entries filled later (the head rewritten at the end, as a
// WAV writer does) come out as one archive that JUCE and unzip both read back intact.
TEST(ZipWriter, WritesEntriesOfEveryKind)
{
    TempFolder folder("tolva-zip-test");
    const auto source = folder.dir.getChildFile("source.bin");
    const auto big = pattern(3 << 20, 1); // larger than one copy chunk
    source.replaceWithData(big.getData(), big.getSize());
    const auto tail = pattern(700'000, 2);
    const auto archive = folder.dir.getChildFile("out.zip");

    ZipWriter writer;
    juce::String error;
    ASSERT_TRUE(writer.open(archive, error)) << error;
    ASSERT_TRUE(writer.addFile("song.mid", source, error)) << error;
    ASSERT_TRUE(writer.addData(juce::CharPointer_UTF8("caf\xc3\xa9.json"), "{}", 2, error)) << error;
    const int reserved = writer.reserve("1-drums.wav", 16 + static_cast<int64_t>(tail.getSize()));
    const int other = writer.reserve("2-bass.wav", 16 + 10);
    ASSERT_GE(reserved, 0);
    ASSERT_GE(other, 0);

    bool drumsComplete = false, bassComplete = false;
    {
        // The bass entry is filled first: entries are independent of one another.
        ZipEntryStream bass(writer, other, 26, 16, bassComplete);
        bass.writeRepeatedByte('h', 16);
        bass.writeRepeatedByte('b', 10);
    }
    {
        ZipEntryStream drums(writer, reserved, 16 + static_cast<int64_t>(tail.getSize()), 16, drumsComplete);
        drums.writeRepeatedByte(0, 16); // a header to be patched
        const auto* bytes = static_cast<const char*>(tail.getData());
        for (size_t done = 0; done < tail.getSize(); done += 1000)
            ASSERT_TRUE(drums.write(bytes + done, std::min<size_t>(1000, tail.getSize() - done)));
        ASSERT_TRUE(drums.setPosition(4));
        drums.writeRepeatedByte('H', 4); // the patch straddles nothing: head bytes only
        ASSERT_TRUE(drums.setPosition(0));
        drums.writeRepeatedByte('R', 4);
    }
    EXPECT_TRUE(drumsComplete);
    EXPECT_TRUE(bassComplete);
    ASSERT_TRUE(writer.finish(error)) << error;
    writer.close();
    EXPECT_EQ(writer.size(), archive.getSize());

    juce::ZipFile zip(archive);
    ASSERT_EQ(zip.getNumEntries(), 4);
    const char* order[] = {"song.mid", "caf\xc3\xa9.json", "1-drums.wav", "2-bass.wav"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(zip.getEntry(i)->filename, juce::String(juce::CharPointer_UTF8(order[i])));
        EXPECT_FALSE(zip.getEntry(i)->isSymbolicLink);
    }
    EXPECT_EQ(entryBytes(zip, "song.mid"), big);
    EXPECT_EQ(entryBytes(zip, juce::CharPointer_UTF8("caf\xc3\xa9.json")).toString(), "{}");
    juce::MemoryBlock drums(16, true); // the patched head: "RRRRHHHH" and eight zeros
    drums.copyFrom("RRRRHHHH", 0, 8);
    drums.append(tail.getData(), tail.getSize());
    EXPECT_EQ(entryBytes(zip, "1-drums.wav"), drums);
    EXPECT_EQ(entryBytes(zip, "2-bass.wav").toString(), juce::String::repeatedString("h", 16) + "bbbbbbbbbb");
    EXPECT_TRUE(unzipAccepts(archive));
}

// An entry written out of order, too long or too short is reported incomplete.
TEST(ZipWriter, EntryStreamReportsWhatDidNotArrive)
{
    TempFolder folder("tolva-zip-test");
    ZipWriter writer;
    juce::String error;
    ASSERT_TRUE(writer.open(folder.dir.getChildFile("bad.zip"), error));
    const int a = writer.reserve("a", 20);
    bool complete = true;
    {
        ZipEntryStream stream(writer, a, 20, 4, complete);
        stream.writeRepeatedByte(1, 10);
        EXPECT_FALSE(stream.setPosition(12)); // past the head, not where the tail goes on
    }
    EXPECT_FALSE(complete); // 10 of 20 bytes

    {
        ZipEntryStream stream(writer, a, 20, 4, complete);
        EXPECT_FALSE(stream.write("0123456789012345678901234", 25));
    }
    EXPECT_FALSE(complete);

    {
        ZipEntryStream stream(writer, a, 20, 4, complete);
        stream.write("0123456789", 10);
        EXPECT_TRUE(stream.setPosition(2));
        stream.write("xx", 2);
        EXPECT_TRUE(stream.setPosition(10));
        stream.write("0123456789", 10);
    }
    EXPECT_TRUE(complete);
}

TEST(ZipWriter, RefusesWhatWouldReachFourGigabytes)
{
    TempFolder folder("tolva-zip-test");
    ZipWriter writer;
    juce::String error;
    ASSERT_TRUE(writer.open(folder.dir.getChildFile("huge.zip"), error));
    EXPECT_GE(writer.reserve("a.wav", 3'000'000'000LL), 0);
    EXPECT_FALSE(writer.tooLarge());
    EXPECT_EQ(writer.reserve("b.wav", 1'500'000'000LL), -1);
    EXPECT_TRUE(writer.tooLarge());

    ZipWriter closed;
    EXPECT_EQ(closed.reserve("a", 1), -1);
    EXPECT_FALSE(closed.finish(error));
    EXPECT_FALSE(closed.open(folder.dir.getChildFile("no such folder").getChildFile("x.zip"), error));
    EXPECT_FALSE(error.isEmpty());
}
