/*
 * Writes 24-bit WAV files through JUCE. openFileStream makes a fresh file stream, wavWriterFor
 * wraps any output stream in a WAV writer that takes ownership of it, and openWavWriter chains the
 * two. writeWavFile writes a slice of per-channel float buffers in chunks. wavHeaderSize measures
 * the header by making a writer on a memory block and discarding it with no samples.
 */
#include "render/WavFiles.h"

std::unique_ptr<juce::AudioFormatWriter> wavWriterFor(std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, const juce::String& name, juce::String& error)
{
    // A null stream returns null without touching `error`, so a message set by openFileStream is
    // kept.
    if (stream == nullptr)
        return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels), 24, {}, 0));
    if (writer == nullptr)
    {
        error = "Cannot create the WAV file " + name;
        return nullptr;
    }
    // Ownership passes to the writer only on success; on failure the unique_ptr still deletes the
    // stream.
    stream.release(); // the writer owns it now
    return writer;
}

std::unique_ptr<juce::OutputStream> openFileStream(const juce::File& file, juce::String& error)
{
    // Removes any old file first, so the stream starts a new file instead of adding to the old
    // contents.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen())
    {
        error = "Cannot write " + file.getFullPathName();
        return nullptr;
    }
    return stream;
}

std::unique_ptr<juce::AudioFormatWriter> openWavWriter(const juce::File& file, double sampleRate, int channels,
                                                       juce::String& error)
{
    return wavWriterFor(openFileStream(file, error), sampleRate, channels, file.getFileName(), error);
}

size_t wavHeaderSize(double sampleRate)
{
    juce::MemoryBlock block;
    juce::String ignored;
    // reset() destroys the writer and the memory stream it owns before the size is read, so the
    // block holds only what a writer with no samples leaves.
    wavWriterFor(std::make_unique<juce::MemoryOutputStream>(block, false), sampleRate, 2, "probe", ignored).reset();
    return block.getSize();
}

bool writeWavFile(const juce::File& file, const std::vector<std::vector<float>>& channels, int64_t first, int64_t count,
                  double sampleRate, juce::String& error)
{
    const auto writer = openWavWriter(file, sampleRate, static_cast<int>(channels.size()), error);
    if (writer == nullptr)
        return false;
    std::vector<const float*> pointers(channels.size());
    // Writes at most 65536 frames per call, so 150000 frames go as 65536, 65536 and 18928. Each
    // channel must hold at least first + count samples.
    for (int64_t done = 0; done < count;)
    {
        const int n = static_cast<int>(std::min<int64_t>(65536, count - done));
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data() + first + done;
        if (!writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()), n))
        {
            error = "Writing " + file.getFileName() + " failed (disk full?)";
            return false;
        }
        done += n;
    }
    return true;
}
