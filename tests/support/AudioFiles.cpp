/*
 * Builds float channels from a function and encodes them as WAV, AIFF or FLAC in memory with JUCE
 * writers. It can also write such audio to a file chosen by extension. It can open a reader over
 * encoded bytes as well. writeAudioFile goes through encodeAudio, so both share its format choice
 * and its empty-block result on failure.
 */
#include "AudioFiles.h"

namespace testsupport
{

Channels makeChannels(int channels, int64_t frames, const std::function<float(int, int64_t)>& f)
{
    // Allocates channels × frames samples, then fills sample i of channel c with f(c, i).
    Channels result(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
    {
        for (int64_t i = 0; i < frames; ++i)
            result[static_cast<size_t>(c)][static_cast<size_t>(i)] = f(c, i);
    }
    return result;
}

juce::MemoryBlock encodeAudio(const Channels& channels, double sampleRate, const juce::String& format, int bits)
{
    juce::MemoryBlock block;
    std::unique_ptr<juce::AudioFormat> audioFormat;
    // Any format other than "flac" or "aiff" falls back to WAV.
    if (format == "flac")
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else if (format == "aiff")
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
    else
        audioFormat = std::make_unique<juce::WavAudioFormat>();

    auto* stream = new juce::MemoryOutputStream(block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        audioFormat->createWriterFor(stream, sampleRate, static_cast<unsigned int>(channels.size()), bits, {}, 0));
    // When JUCE cannot create the writer, it does not take the stream, so it is deleted here. An
    // empty block is the failure signal that writeAudioFile checks.
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                 static_cast<int>(channels.empty() ? 0 : channels[0].size()));
    writer.reset(); // flushes the header into the block
    return block;
}

bool writeAudioFile(const juce::File& file, const Channels& channels, double sampleRate, int bits)
{
    // "Take.FLAC" becomes "flac". Every extension other than flac or aiff is encoded as WAV.
    const auto format = file.getFileExtension().toLowerCase().trimCharactersAtStart(".");
    const auto bytes = encodeAudio(channels, sampleRate, format == "flac" || format == "aiff" ? format : "wav", bits);
    // A failed encoding short-circuits, so no file is touched.
    return bytes.getSize() > 0 && file.replaceWithData(bytes.getData(), bytes.getSize());
}

std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& bytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A fresh manager is made on each call with the basic formats registered. The
    // MemoryInputStream keeps its own copy of the bytes, so the reader does not depend on the
    // caller's block.
    return std::unique_ptr<juce::AudioFormatReader>(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, true)));
}

} // namespace testsupport
