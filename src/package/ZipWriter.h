#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Writes a zip archive of stored (uncompressed) entries straight into a file, never holding an
// entry in memory. Entries are added in archive order, either copied from a file or reserved with
// their final size; a reserved entry's data is written later at its own offset, from any thread
// (`writeAt`), with its CRC handed in by whoever wrote it. `finish` fills in the local headers and
// writes the central directory. Archives stay below 4 GB (no zip64).
class ZipWriter
{
public:
    static constexpr int64_t limit = 0xFFFFFFFFLL;

    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (or empties) the file; false with `error` set when it cannot be written.
    bool open(const juce::File& file, juce::String& error);

    // Copies `source` in as entry `name`, keeping its modification time.
    bool addFile(const juce::String& name, const juce::File& source, juce::String& error);
    bool addData(const juce::String& name, const void* data, size_t size, juce::String& error);

    // Makes room for an entry of exactly `size` bytes; returns its index, or -1 when the archive
    // would reach 4 GB.
    int reserve(const juce::String& name, int64_t size);
    int64_t dataOffset(int entry) const { return entries[static_cast<size_t>(entry)].dataOffset; }
    // Positioned write into the file; safe to call from several threads for separate ranges.
    bool writeAt(int64_t offset, const void* data, size_t size) const;
    void setCrc(int entry, uint32_t crc) { entries[static_cast<size_t>(entry)].crc = crc; }

    // The central directory; false with `error` set on a write error or a 4 GB overflow.
    bool finish(juce::String& error);
    void close();

    // Whether an entry or the directory was refused because the archive would reach 4 GB.
    bool tooLarge() const { return overflow; }
    // Bytes the archive takes so far (all reserved entries counted).
    int64_t size() const { return end; }

    static uint32_t crc32(uint32_t crc, const void* data, size_t size);
    static uint32_t crc32Combine(uint32_t first, uint32_t second, int64_t secondLength);

private:
    struct Entry
    {
        std::string name;
        int64_t headerOffset = 0;
        int64_t dataOffset = 0;
        int64_t size = 0;
        uint32_t crc = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
    };

    int reserveEntry(const juce::String& name, int64_t size, juce::Time modified);
    Entry& addEntry(const juce::String& name, int64_t size, juce::Time modified);
    static void putEntryFields(std::vector<uint8_t>& out, const Entry& entry);
    std::vector<uint8_t> localHeader(const Entry& entry) const;

    int fd = -1;
    int64_t end = 0;
    bool overflow = false;
    std::vector<Entry> entries;
};

// A stream over one reserved entry of a ZipWriter, for writers that patch their file header when
// they close: the first `headSize` bytes may be written and rewritten in any order, everything
// after them exactly once, in order. When destroyed it writes the head, hands the entry's CRC to
// the archive and sets `complete` when the entry received exactly its reserved size.
class ZipEntryStream : public juce::OutputStream
{
public:
    ZipEntryStream(ZipWriter& archive, int entry, int64_t size, size_t headSize, bool& complete);
    ~ZipEntryStream() override;

    void flush() override;
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write(const void* data, size_t numBytes) override;

private:
    bool flushTail();

    ZipWriter& archive;
    const int entry;
    const int64_t size;
    std::vector<uint8_t> head;
    size_t headWritten = 0;
    std::vector<uint8_t> buffer;
    int64_t tailEnd; // where the next tail byte belongs (entry-relative)
    int64_t tailFlushed;
    uint32_t tailCrc = 0;
    int64_t position = 0;
    bool failed = false;
    bool& complete;
};
