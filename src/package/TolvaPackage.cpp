/*
 * Loads a song package for playback. It parses the archive's manifest once and resolves the MIDI
 * file. Then it prepares each stem: a streamer when the stem's entry can be read in place,
 * otherwise the entry's bytes in memory. A thread pool then finishes the stems in parallel, either
 * preloading each streamer's head or fully decoding the in-memory bytes into the track. Each
 * stem's progress is pooled into one shared fraction that only ever rises. Streaming begins only
 * after every stem has succeeded and the set's length is known.
 */
#include "package/TolvaPackage.h"

#include "package/PackageArchive.h"
#include "package/PackageManifest.h"
#include "package/PackageMidi.h"
#include "package/StemDecoding.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Cap on the bytes read into memory for a stem that cannot be streamed: 1 << 30, i.e. 1 GiB.
constexpr int64_t maxStemEntryBytes = int64_t(1) << 30;
} // namespace

bool TolvaPackage::isPackage(const juce::File& file)
{
    // Only the extension is checked; the file's contents are not looked at.
    return file.getFileExtension().equalsIgnoreCase(".tolva");
}

TolvaPackage::Contents TolvaPackage::open(const juce::File& package, double sampleRate, Progress* progress)
{
    Contents contents;
    // One archive and one parse of its manifest serve the MIDI file and every stem; the streamers
    // keep this archive open.
    const pkg::Archive archive(package);
    pkg::Manifest manifest;
    if (!pkg::parsePackage(archive, manifest, contents.error))
        return contents;
    // A MIDI failure ends the load before any stem work starts.
    contents.midiFile = pkg::cachedMidi(package, archive, manifest, contents.error);
    if (contents.error.isNotEmpty())
        return contents;

    // Timing is available when the manifest carries a tempo or the archive holds a MIDI entry.
    contents.hasTiming = manifest.hasTempo || pkg::findMidiEntry(archive, manifest).isNotEmpty();
    // Converts the manifest's seconds into samples at the playback rate, e.g. 0.5 s at 48000 Hz
    // gives 24000.
    contents.offsetSamples = std::llround(manifest.audioOffsetSeconds * sampleRate);
    if (manifest.stems.empty())
        return contents;

    // The stem count is checked before any per-stem buffers or streamers are allocated.
    if (manifest.stems.size() > static_cast<size_t>(maxStems))
    {
        contents.error = "This .tolva file has more than " + juce::String(maxStems) + " stems.";
        return contents;
    }

    const auto count = manifest.stems.size();
    Progress localProgress;
    // A local Progress stands in when the caller passes null, so the code below never tests for
    // null.
    Progress& shared = progress != nullptr ? *progress : localProgress;
    shared.totalStems = static_cast<int>(count);
    shared.stemsDone = 0;
    // The first 2% marks the start of the load; stems fill the remaining 98%.
    shared.fraction = 0.02f;
    // Atomics cannot be moved, so this vector is sized once here and never resized.
    std::vector<std::atomic<float>> stemProgress(count);
    for (auto& p : stemProgress)
        p.store(0.0f);

    auto updateFraction = [&]
    {
        float sum = 0.0f;
        for (const auto& p : stemProgress)
            sum += p.load();
        // Example with 4 stems that are all prepared (0.1 each): 0.02 + 0.98 * 0.4 / 4 = 0.118.
        // All stems at 1.0 give 1.0.
        const float value = 0.02f + 0.98f * sum / static_cast<float>(count);
        float current = shared.fraction.load();
        // Several pool threads update at once and each computes from its own snapshot. This
        // compare-exchange only raises the value, so a late, smaller result cannot move the bar
        // backwards.
        while (value > current && !shared.fraction.compare_exchange_weak(current, value))
        {
        }
    };
    auto setStemProgress = [&](size_t i, float value)
    {
        stemProgress[i].store(value);
        updateFraction();
    };

    // Preparation: a streamer for every stem that can be read in place, the bytes of the others.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<std::shared_ptr<StemStreamer>> streamers(count);
    std::vector<juce::MemoryBlock> inMemory(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (shared.cancel.load())
        {
            contents.cancelled = true;
            return contents;
        }
        const auto& stem = manifest.stems[i];
        const auto notFound = "Stem not found in the .tolva file: " + stem.file;
        const int index = pkg::entryIndex(archive, stem.file);
        if (index < 0)
        {
            contents.error = notFound;
            return contents;
        }
        // The size comes from the zip directory and is trusted only after the stream's own length
        // agrees with it.
        const auto size = archive.zip->getEntry(index)->uncompressedSize;
        std::unique_ptr<juce::InputStream> stream(pkg::openEntry(archive, index));
        if (stream != nullptr && size > 0 && stream->getTotalLength() == size)
        {
            // The buffered stream takes ownership of the raw entry stream and reads in 128 KiB
            // blocks.
            auto buffered = std::make_unique<juce::BufferedInputStream>(stream.release(), 131072, true);
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(buffered)));
            if (reader != nullptr && reader->lengthInSamples > 0 && reader->sampleRate > 0.0)
            {
                // The streamer sizes its buffers from the header and decodes on its own threads,
                // where nothing could stop a reader that spins: check the header first.
                if (const auto problem =
                        pkg::stemHeaderProblem(*reader, pkg::entryBytesBound(archive, index), stem.file);
                    problem.isNotEmpty())
                {
                    contents.error = problem;
                    return contents;
                }
                streamers[i] = std::make_shared<StemStreamer>(archive.zip, std::move(reader), sampleRate);
            }
        }
        // Stems that could not get a streamer fall back to being read whole and decoded in the
        // pool.
        if (streamers[i] == nullptr)
        {
            // The read size is clamped to 0 .. maxStemEntryBytes. A failed or empty read is
            // reported as a missing stem.
            if (!pkg::readEntry(archive, index, std::min<int64_t>(std::max<int64_t>(size, 0), maxStemEntryBytes),
                                inMemory[i])
                || inMemory[i].getSize() == 0)
            {
                contents.error = notFound;
                return contents;
            }
        }
        // 0.1 marks this stem as prepared; decoding or preloading reports from there up to 1.0.
        setStemProgress(i, 0.1f);
    }

    auto stems = std::make_shared<StemSet>();
    stems->tracks.resize(count);
    std::vector<juce::String> errors(count);

    {
        // Between 2 and 8 worker threads, whatever the CPU count.
        juce::ThreadPool pool(std::clamp(juce::SystemStats::getNumCpus(), 2, 8));
        // Every job decrements this counter, including jobs that skip their work because of a
        // cancel, so the wait below always ends.
        std::atomic<int> pending{static_cast<int>(count)};
        for (size_t i = 0; i < count; ++i)
        {
            pool.addJob(
                [&, i]
                {
                    if (!shared.cancel.load())
                    {
                        const auto& stem = manifest.stems[i];
                        auto& track = stems->tracks[i];
                        track.family = stem.family;
                        track.gain = stem.gain;
                        track.offset = contents.offsetSamples;
                        track.file = stem.file.toStdString();
                        track.label = stem.label.toStdString();
                        auto report = [&](float value) { setStemProgress(i, value); };
                        if (streamers[i] != nullptr)
                        {
                            streamers[i]->preloadHead(&shared.cancel, report);
                            track.streamer = streamers[i];
                        }
                        else
                        {
                            errors[i] = decodeStem(inMemory[i], stem.file, sampleRate, &shared.cancel, report, track);
                            // The compressed bytes are released as soon as the stem is decoded,
                            // which keeps peak memory down while other stems are still decoding.
                            inMemory[i].reset();
                        }
                        setStemProgress(i, 1.0f);
                        ++shared.stemsDone;
                    }
                    --pending;
                });
        }
        // The jobs capture locals by reference, so this scope must not end until every job has
        // finished.
        while (pending.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (shared.cancel.load())
    {
        contents.cancelled = true;
        return contents;
    }
    // When several stems fail, the first failure in manifest order is the one reported.
    for (const auto& error : errors)
    {
        if (error.isNotEmpty())
        {
            contents.error = error;
            return contents;
        }
    }

    for (size_t i = 0; i < count; ++i)
    {
        // The family index selects a slot in familyLabels; the first stem of each family names
        // that family.
        auto& label = stems->familyLabels[static_cast<size_t>(manifest.stems[i].family)];
        if (label.empty())
            label = manifest.stems[i].label.toStdString();
    }
    int64_t length = 0;
    // Length is the longest track plus the offset, e.g. 1000 frames with offset 200 gives 1200.
    for (const auto& track : stems->tracks)
        length = std::max(length, track.frames() + contents.offsetSamples);
    stems->length = length;
    for (const auto& track : stems->tracks)
    {
        // Streamer threads start only here, after every stem has loaded, so a load that fails or
        // is cancelled never starts them.
        if (track.streamer != nullptr)
            track.streamer->startStreaming();
    }
    shared.fraction = 1.0f;
    contents.stems = std::move(stems);
    return contents;
}
