/*
 * Checks stem headers before anything is sized from them, measures stem lengths without decoding,
 * and decodes a stem into two float channels at the player's rate. stemHeaderProblem gets the
 * entry's byte bound from longestStemSeconds and the in-memory size from decodeStem. decodeStem
 * reads in chunks, checking the cancel flag and reporting progress from 0.1 to 0.8, then resamples
 * both channels when the file's rate differs from the requested one by more than 0.5 Hz.
 */
#include "package/StemDecoding.h"

#include "package/TolvaPackage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pkg
{
juce::String stemHeaderProblem(const juce::AudioFormatReader& reader, int64_t entryBytes, const juce::String& name)
{
    constexpr double lowestRate = 8000.0;
    constexpr double highestRate = 384000.0;
    // The most samples (frames times channels) one byte of a compressed entry can stand for:
    // pure silence in FLAC takes about 15 bytes a block of 4096 stereo frames. An MP3 frame of
    // at least 24 bytes counts as 1152 frames whatever its channels.
    constexpr int64_t compressedSamplesPerByte = 1024;
    constexpr int64_t mp3FramesPerByte = 48;
    constexpr unsigned int maxChannels = 64;

    const auto failure = [&](const juce::String& claim)
    { return "Cannot read the stem " + name + " (its header claims " + claim + ")."; };

    const double rate = reader.sampleRate;
    // The negated test also refuses a NaN rate.
    if (!(rate >= lowestRate && rate <= highestRate))
    {
        // Only a finite rate below 1e18 is rounded for display, so llround is never given infinity
        // or a huge value.
        const auto shown =
            std::isfinite(rate) && std::abs(rate) < 1e18 ? juce::String(std::llround(rate)) : juce::String(rate);
        return failure("a sample rate of " + shown + " Hz");
    }

    const auto format = reader.getFormatName();
    // The format is told by the reader's format name; formats matching none of these three get the
    // general limits below.
    const bool pcm = format == "WAV file" || format == "AIFF file";
    const bool mp3 = format == "MP3 file";
    const bool flac = format == "FLAC file";
    const unsigned int channels = reader.numChannels;
    // Limits: MP3 1 or 2 channels, FLAC up to 8, every other format up to 64.
    if (channels < 1 || channels > (mp3 ? 2u : flac ? 8u : maxChannels))
        return failure(juce::String(channels) + " channels");

    const unsigned int bits = reader.bitsPerSample;
    // PCM must be 8, 16, 24 or 32 bits, which also keeps bits / 8 below from being 0.
    const bool bitsOk = pcm    ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                        : flac ? (bits >= 4 && bits <= 32)
                               : (bits >= 1 && bits <= 32);
    if (!bitsOk)
    {
        // The AIFF reader widens its 16-bit field with the sign; show what the file says.
        const auto shown = format == "AIFF file" ? bits & 0xFFFFu : bits;
        return failure(juce::String(shown) + " bits per sample");
    }

    const int64_t frames = reader.lengthInSamples;
    // Clamping to 2^40 keeps bytes * 1024 at or below 2^50.
    const int64_t bytes = std::clamp<int64_t>(entryBytes, 0, int64_t(1) << 40); // no overflow below
    // PCM: 10,000,000 bytes of stereo 16-bit audio hold at most 2,500,000 frames, so a header
    // claiming more fails; MP3 allows 48 frames a byte; other formats 1024 samples a byte shared
    // across the channels.
    const int64_t holds = pcm   ? bytes / (static_cast<int64_t>(channels) * (bits / 8))
                          : mp3 ? bytes * mp3FramesPerByte
                                : bytes * compressedSamplesPerByte / static_cast<int64_t>(channels);
    if (frames > holds)
        return failure("more audio than the file holds");
    return {};
}

// The longest stem of the manifest in seconds, opened through a stream (nothing decoded).
double longestStemSeconds(const Archive& archive, const Manifest& manifest)
{
    // Stems whose entry is absent, cannot be opened or read, or fail the header check are skipped;
    // the result is capped at maxStemSeconds.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double longest = 0.0;
    for (const auto& stem : manifest.stems)
    {
        const int index = entryIndex(archive, stem.file);
        if (index < 0)
            continue;
        std::unique_ptr<juce::InputStream> stream(openEntry(archive, index));
        if (stream == nullptr)
            continue;
        // The reader takes ownership of the stream.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
        if (reader != nullptr && reader->sampleRate > 0.0 && reader->lengthInSamples > 0
            && stemHeaderProblem(*reader, entryBytesBound(archive, index), stem.file).isEmpty())
            longest = std::max(longest, static_cast<double>(reader->lengthInSamples) / reader->sampleRate);
    }
    return std::min(longest, TolvaPackage::maxStemSeconds);
}
} // namespace pkg

juce::String TolvaPackage::decodeStem(const juce::MemoryBlock& bytes, const juce::String& name, double sampleRate,
                                      const std::atomic<bool>* cancel, const std::function<void(float)>& progress,
                                      StemTrack& track)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, false)));
    // One message covers an unknown format, an empty stream and a non-positive rate.
    const auto failure = "Cannot read the stem " + name + " (use wav, flac or mp3).";
    if (reader == nullptr || reader->lengthInSamples < 1 || !(reader->sampleRate > 0.0))
        return failure;
    if (const auto problem = pkg::stemHeaderProblem(*reader, static_cast<int64_t>(bytes.getSize()), name);
        problem.isNotEmpty())
        return problem;

    const double fileRate = reader->sampleRate;
    // Long files are cut at maxStemSeconds of frames at the file's own rate, before any
    // resampling.
    const auto total = static_cast<int64_t>(
        std::min<double>(static_cast<double>(reader->lengthInSamples), TolvaPackage::maxStemSeconds * fileRate));
    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    // For mono, the reader is given a null right channel and the left is copied into it
    // afterwards, so both vectors are always filled.
    const bool mono = reader->numChannels < 2;
    constexpr int chunk = 262144;
    for (int64_t done = 0; done < total; done += chunk)
    {
        // A cancelled decode returns an empty message, as on success, and leaves the track
        // unchanged.
        if (cancel != nullptr && cancel->load())
            return {};
        const int n = static_cast<int>(std::min<int64_t>(chunk, total - done));
        float* channels[2] = {left.data() + done, mono ? nullptr : right.data() + done};
        reader->read(channels, 2, done, n);
        if (mono)
            std::copy_n(left.begin() + done, n, right.begin() + done);
        // After the last chunk this reports 0.1 + 0.7 = 0.8.
        if (progress)
            progress(0.1f + 0.7f * static_cast<float>(done + n) / static_cast<float>(total));
    }

    if (std::abs(fileRate - sampleRate) > 0.5)
    {
        const double ratio = fileRate / sampleRate;
        // From 44100 Hz to 48000 Hz the ratio is 0.91875, so 1,000,000 frames become
        // round(1,088,435.37) = 1,088,435.
        const auto outFrames = static_cast<size_t>(std::llround(static_cast<double>(total) / ratio));
        auto resample = [&](std::vector<float>& channel)
        {
            channel.resize(channel.size() + 8, 0.0f); // the interpolator reads a little ahead
            std::vector<float> out(outFrames);
            juce::LagrangeInterpolator interpolator;
            // The interpolator answers two input samples late; feed those first so that output
            // frame j lies at input position j * ratio, in line with the stems at the player's rate.
            const auto latency = static_cast<int>(juce::LagrangeInterpolator::getBaseLatency());
            // The priming call writes `latency` output samples into room for 4.
            float discard[4];
            interpolator.process(1.0, channel.data(), discard, latency);
            interpolator.process(ratio, channel.data() + latency, out.data(), static_cast<int>(outFrames));
            channel = std::move(out);
        };
        resample(left);
        resample(right);
    }
    // The track is only touched once decoding and resampling have finished.
    track.left = std::move(left);
    track.right = std::move(right);
    return {};
}
