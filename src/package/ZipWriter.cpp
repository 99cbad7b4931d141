/*
 * Writes an uncompressed zip archive using positioned writes. Reserving an entry fixes its header
 * and data offsets from the running end of the file. Data can then be written at those offsets,
 * and the CRCs are set afterwards. finish writes every local header, followed by the central
 * directory and end record, then trims the file. ZipEntryStream streams one entry's data while
 * keeping its first bytes in memory so they can be rewritten. The head is written and the CRC is
 * combined when the stream is destroyed. The order is open, then reserve or add, then finish.
 */
#include "package/ZipWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// General-purpose flag bit 11 marks entry names as UTF-8.
constexpr uint16_t utf8Names = 1 << 11;
// 1 MiB buffer for copying files; tail data is flushed in blocks of 256 KiB.
constexpr size_t copyChunk = 1 << 20;
constexpr size_t flushSize = 1 << 18;

// Little-endian order, as zip requires: 0x1234 is written as 0x34, then 0x12.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

juce::String systemError()
{
    return juce::String(std::strerror(errno));
}
} // namespace

ZipWriter::~ZipWriter()
{
    close();
}

void ZipWriter::close()
{
    if (fd >= 0)
        ::close(fd);
    // Resetting to -1 makes a second close, including the one in the destructor, do nothing.
    fd = -1;
}

bool ZipWriter::open(const juce::File& file, juce::String& error)
{
    // Reopening discards any earlier archive's entries and state.
    close();
    entries.clear();
    end = 0;
    overflow = false;
    fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = systemError();
        return false;
    }
    return true;
}

uint32_t ZipWriter::crc32(uint32_t crc, const void* data, size_t size)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    while (size > 0)
    {
        // zlib takes a uInt length, so large buffers are hashed in pieces of at most 1 GiB.
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, bytes, n));
        bytes += n;
        size -= n;
    }
    return crc;
}

uint32_t ZipWriter::crc32Combine(uint32_t first, uint32_t second, int64_t secondLength)
{
    // Gives the CRC of the two pieces joined end to end from their separate CRCs and the second
    // piece's length.
    return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

ZipWriter::Entry& ZipWriter::addEntry(const juce::String& name, int64_t size, juce::Time modified)
{
    Entry entry;
    entry.name = name.toStdString();
    entry.size = size;
    entry.headerOffset = end;
    // A local header is 30 fixed bytes plus the name, with no extra field. Example: end 0, name
    // "a.wav", size 100 gives dataOffset 35 and a new end of 135.
    entry.dataOffset = end + 30 + static_cast<int64_t>(entry.name.size());
    // DOS dates cannot go earlier than 1980. JUCE months count from 0, hence the +1. DOS time
    // stores seconds halved, so 14:30:45 is written as hour 14, minute 30, field 22.
    const int year = std::max(1980, modified.getYear());
    entry.dosTime =
        static_cast<uint16_t>((modified.getHours() << 11) | (modified.getMinutes() << 5) | (modified.getSeconds() / 2));
    entry.dosDate =
        static_cast<uint16_t>(((year - 1980) << 9) | ((modified.getMonth() + 1) << 5) | modified.getDayOfMonth());
    end = entry.dataOffset + size;
    entries.push_back(std::move(entry));
    return entries.back();
}

// The fields that the local header and the directory record share, from "version needed" to the
// length of the (absent) extra field.
void ZipWriter::putEntryFields(std::vector<uint8_t>& out, const Entry& entry)
{
    put16(out, 10); // version needed: stored
    put16(out, utf8Names);
    put16(out, 0); // method: stored
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
    put32(out, entry.crc);
    // Stored entries have equal compressed and uncompressed sizes. reserveEntry keeps every offset
    // below limit, so both fit in 32 bits.
    put32(out, static_cast<uint32_t>(entry.size));
    put32(out, static_cast<uint32_t>(entry.size));
    put16(out, static_cast<uint32_t>(entry.name.size()));
    put16(out, 0); // no extra field
}

std::vector<uint8_t> ZipWriter::localHeader(const Entry& entry) const
{
    std::vector<uint8_t> out;
    put32(out, 0x04034b50);
    putEntryFields(out, entry);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    return out;
}

bool ZipWriter::writeAt(int64_t offset, const void* data, size_t size) const
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        // pwrite leaves the file position unchanged. The loop retries on EINTR and continues after
        // partial writes. A return of 0 is treated as failure so the loop cannot spin forever.
        const auto written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

int ZipWriter::reserve(const juce::String& name, int64_t size)
{
    return reserveEntry(name, size, juce::Time::getCurrentTime());
}

int ZipWriter::reserveEntry(const juce::String& name, int64_t size, juce::Time modified)
{
    if (fd < 0 || size < 0)
        return -1;
    // The check includes the header's bytes. On failure it records the overflow and returns -1,
    // and nothing is reserved.
    if (end + 30 + static_cast<int64_t>(name.getNumBytesAsUTF8()) + size >= limit)
    {
        overflow = true;
        return -1;
    }
    addEntry(name, size, modified);
    return static_cast<int>(entries.size()) - 1;
}

bool ZipWriter::addData(const juce::String& name, const void* data, size_t size, juce::String& error)
{
    const int index = reserve(name, static_cast<int64_t>(size));
    if (index < 0)
    {
        error = "The archive would reach 4 GB.";
        return false;
    }
    // The CRC is stored before the data; the local header holding it is written only by finish.
    setCrc(index, crc32(0, data, size));
    if (!writeAt(dataOffset(index), data, size))
    {
        error = systemError();
        return false;
    }
    return true;
}

bool ZipWriter::addFile(const juce::String& name, const juce::File& source, juce::String& error)
{
    juce::FileInputStream in(source);
    if (in.failedToOpen())
    {
        error = "Cannot read " + source.getFullPathName();
        return false;
    }
    // The copy below demands exactly this many bytes, so a file that shrinks while it is being
    // read produces an error.
    const int64_t size = in.getTotalLength();
    const int index = reserveEntry(name, size, source.getLastModificationTime());
    if (index < 0)
    {
        error = "The archive would reach 4 GB.";
        return false;
    }
    // This reference stays valid because no entry is added while the copy runs.
    auto& entry = entries[static_cast<size_t>(index)];

    std::vector<uint8_t> buffer(copyChunk);
    uint32_t crc = 0;
    int64_t offset = entry.dataOffset;
    for (int64_t left = size; left > 0;)
    {
        const auto wanted = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        const int got = in.read(buffer.data(), wanted);
        if (got != wanted)
        {
            error = "Cannot read " + source.getFullPathName();
            return false;
        }
        crc = crc32(crc, buffer.data(), static_cast<size_t>(got));
        if (!writeAt(offset, buffer.data(), static_cast<size_t>(got)))
        {
            error = systemError();
            return false;
        }
        offset += got;
        left -= got;
    }
    entry.crc = crc;
    return true;
}

bool ZipWriter::finish(juce::String& error)
{
    if (fd < 0)
    {
        error = "The archive is not open.";
        return false;
    }
    // Local headers are written only here, so every entry's CRC must be final before finish is
    // called.
    std::vector<uint8_t> directory;
    for (const auto& entry : entries)
    {
        const auto header = localHeader(entry);
        if (!writeAt(entry.headerOffset, header.data(), header.size()))
        {
            error = systemError();
            return false;
        }
        put32(directory, 0x02014b50);
        put16(directory, 20); // made by: version 2.0
        putEntryFields(directory, entry);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, static_cast<uint32_t>(entry.headerOffset));
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    // The directory starts where the last entry's data ends.
    const int64_t directoryOffset = end;
    const auto directorySize = static_cast<uint32_t>(directory.size());
    put32(directory, 0x06054b50);
    put16(directory, 0); // this disk
    put16(directory, 0); // the directory's disk
    put16(directory, static_cast<uint32_t>(entries.size()));
    put16(directory, static_cast<uint32_t>(entries.size()));
    put32(directory, directorySize);
    put32(directory, static_cast<uint32_t>(directoryOffset));
    put16(directory, 0); // comment

    // The zip format limits the entry count to 65535 and the directory's end to the limit. Both
    // are checked before anything is written.
    if (entries.size() > 0xFFFF || directoryOffset + static_cast<int64_t>(directory.size()) >= limit)
    {
        overflow = true;
        error = "The archive would reach 4 GB.";
        return false;
    }
    if (!writeAt(directoryOffset, directory.data(), directory.size()))
    {
        error = systemError();
        return false;
    }
    end += static_cast<int64_t>(directory.size());
    // Trims the file to exactly the computed archive length.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0)
    {
        error = systemError();
        return false;
    }
    return true;
}

// The head holds min(headSize, entrySize) bytes in memory, and the tail starts right after it.
ZipEntryStream::ZipEntryStream(ZipWriter& archiveToUse, int entryIndex, int64_t entrySize, size_t headSize,
                               bool& completeFlag)
    : archive(archiveToUse),
      entry(entryIndex),
      size(entrySize),
      head(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(headSize), entrySize))),
      tailEnd(static_cast<int64_t>(head.size())),
      tailFlushed(tailEnd),
      complete(completeFlag)
{
    // The caller's flag stays false until the destructor confirms that the whole entry was
    // written.
    complete = false;
    buffer.reserve(flushSize);
}

ZipEntryStream::~ZipEntryStream()
{
    // Flushes the tail and writes the head only if every head byte was supplied. It then sets the
    // CRC from the head's CRC joined with the tail's. The flag is true only if the tail reached
    // the full size and no write failed.
    const bool tailDone = flushTail() && tailFlushed == size;
    const bool headDone =
        headWritten == head.size() && archive.writeAt(archive.dataOffset(entry), head.data(), head.size());
    archive.setCrc(entry, ZipWriter::crc32Combine(ZipWriter::crc32(0, head.data(), head.size()), tailCrc,
                                                  size - static_cast<int64_t>(head.size())));
    complete = !failed && tailDone && headDone;
}

void ZipEntryStream::flush()
{
    flushTail();
}

bool ZipEntryStream::setPosition(juce::int64 newPosition)
{
    // A seek may land anywhere inside the head or exactly at the tail's end. This lets a writer go
    // back to patch header bytes and then resume appending.
    if (newPosition < 0 || (newPosition > static_cast<int64_t>(head.size()) && newPosition != tailEnd))
        return false;
    position = newPosition;
    return true;
}

bool ZipEntryStream::write(const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (position < static_cast<int64_t>(head.size()))
    {
        const auto n = std::min(numBytes, head.size() - static_cast<size_t>(position));
        std::memcpy(head.data() + position, bytes, n);
        headWritten = std::max(headWritten, static_cast<size_t>(position) + n);
        position += static_cast<int64_t>(n);
        bytes += n;
        numBytes -= n;
    }
    if (numBytes == 0)
        return true;
    // Tail bytes must be appended at tailEnd and must not exceed the reserved size; otherwise the
    // stream is marked failed.
    if (position != tailEnd || tailEnd + static_cast<int64_t>(numBytes) > size)
    {
        failed = true;
        return false;
    }
    buffer.insert(buffer.end(), bytes, bytes + numBytes);
    tailEnd += static_cast<int64_t>(numBytes);
    position = tailEnd;
    // Data is buffered until it reaches flushSize, then written out in one block.
    return buffer.size() < flushSize || flushTail();
}

bool ZipEntryStream::flushTail()
{
    if (buffer.empty())
        return !failed;
    // The tail CRC accumulates in flush order, which matches the order of the bytes in the file.
    tailCrc = ZipWriter::crc32(tailCrc, buffer.data(), buffer.size());
    if (!archive.writeAt(archive.dataOffset(entry) + tailFlushed, buffer.data(), buffer.size()))
        failed = true;
    tailFlushed += static_cast<int64_t>(buffer.size());
    buffer.clear();
    return !failed;
}
