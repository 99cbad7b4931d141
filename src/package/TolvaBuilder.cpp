/*
 * Builds a package from a folder in two steps: scan sorts the files of the folder and its stems
 * subfolder into a Plan of items, ignored names and warnings, and build writes those items into a
 * stored zip, first converting WAV and AIFF stems to FLAC when asked. build works in a randomly
 * named temporary folder that is removed on every return, writes a ".part" file next to the target
 * and only moves it over the target once written. The progress callback can cancel by returning
 * false; conversion takes 0 to 0.9 of the progress, and zip writing begins at 0.92.
 */
#include "package/TolvaBuilder.h"

#include "package/ZipWriter.h"

#include "engine/Families.h"
#include "package/TolvaPackage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <optional>

namespace
{

juce::String familyDescription(int family)
{
    // The family index shown 1-based with its name: index 0 gives "1 " followed by the first name.
    return juce::String(family + 1) + " " + juce::String(std::string(Family::names[static_cast<size_t>(family)]));
}

// ok only on success; cancelled when the progress callback refused to go on; otherwise error says
// what failed.
struct Conversion
{
    bool ok = false;
    bool cancelled = false;
    juce::String error;
};

// Streams one WAV or AIFF stem into a FLAC file, 65536 frames at a time.
Conversion convertToFlac(const juce::File& source, const juce::File& destination, int64_t doneBytes, int64_t totalBytes,
                         const TolvaBuilder::ProgressCallback& progress)
{
    Conversion result;
    const auto name = source.getFileName();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(source));
    if (reader == nullptr)
    {
        result.error = "Cannot read " + name;
        return result;
    }
    auto stream = std::make_unique<juce::FileOutputStream>(destination, 32768);
    if (stream->failedToOpen())
    {
        result.error = "Cannot write to the temporary folder.";
        return result;
    }
    // At most 8 channels are written, and floating-point or wider-than-16-bit sources become
    // 24-bit: 32-bit integer input is written as 24-bit, 8-bit as 16-bit.
    const int channels = static_cast<int>(std::min(reader->numChannels, 8u));
    const int bits = reader->usesFloatingPointData ? 24 : (reader->bitsPerSample <= 16 ? 16 : 24);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(stream.get(), reader->sampleRate, static_cast<unsigned int>(channels), bits, {}, 5));
    if (writer == nullptr)
    {
        result.error = "Cannot create a FLAC file for " + name;
        return result;
    }
    stream.release(); // the writer owns it now

    const int64_t total = reader->lengthInSamples;
    const auto itemBytes = source.getSize();
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> floats(channels, chunk);
    juce::HeapBlock<int> ints(static_cast<size_t>(channels) * chunk);
    // One extra null pointer ends the channel list that the writer's write expects.
    std::vector<int*> intChannels(static_cast<size_t>(channels) + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        intChannels[static_cast<size_t>(c)] = ints.get() + static_cast<size_t>(c) * chunk;

    for (int64_t done = 0; done < total;)
    {
        const int n = static_cast<int>(std::min<int64_t>(chunk, total - done));
        bool written;
        if (reader->usesFloatingPointData)
        {
            reader->read(&floats, 0, n, done, true, true);
            written = writer->writeFromAudioSampleBuffer(floats, 0, n);
        }
        else
        {
            reader->read(intChannels.data(), channels, done, n, false);
            written = writer->write(const_cast<const int**>(intChannels.data()), n);
        }
        if (!written)
        {
            result.error = "Writing FLAC failed for " + name;
            return result;
        }
        done += n;
        // Bytes of earlier converted items plus this item's share by frames, scaled to 0..0.9: 300
        // MB to convert, 100 MB done and a 100 MB item half through gives (100 + 50) * 0.9 / 300 =
        // 0.45.
        const double fraction =
            (static_cast<double>(doneBytes)
             + static_cast<double>(itemBytes) * static_cast<double>(done) / static_cast<double>(total))
            * 0.9 / static_cast<double>(std::max<int64_t>(totalBytes, 1));
        if (progress && !progress(static_cast<float>(fraction), "Converting " + name + " to FLAC"))
        {
            result.cancelled = true;
            return result;
        }
    }
    // Destroying the writer flushes and closes the FLAC file before success is reported.
    writer.reset();
    result.ok = true;
    return result;
}
} // namespace

TolvaBuilder::Plan TolvaBuilder::scan(const juce::File& folder)
{
    Plan plan;
    plan.folder = folder;

    // Only the top level and stems/ are searched; the natural, case-insensitive sort puts "2-bass"
    // before "10-keys" and fixes both the order of items and which MIDI candidate comes first.
    juce::Array<juce::File> files = folder.findChildFiles(juce::File::findFiles, false);
    const auto stemsFolder = folder.getChildFile("stems");
    if (stemsFolder.isDirectory())
        files.addArray(stemsFolder.findChildFiles(juce::File::findFiles, false));
    std::stable_sort(files.begin(), files.end(),
                     [](const juce::File& a, const juce::File& b)
                     { return a.getFileName().compareNatural(b.getFileName(), false) < 0; });

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::optional<juce::File> songMid;
    juce::Array<juce::File> midiCandidates;
    std::vector<double> lengths;
    double referenceRate = 0.0;
    std::vector<int> stemFamilies;

    static const std::pair<const char*, const char*> knownFiles[] = {
        {"chords.json", "   chords (replace those from the MIDI file)"},
        {"lyrics.json", "   lyrics (replace those from the MIDI file)"},
        {"tempo.json", "   tempo and time signature"},
        {"delay.json", "   recording delay (the stems are played earlier by this)"},
        {"manifest.json", "   optional settings"},
    };

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        const auto lower = name.toLowerCase();
        // Hidden and system files are dropped without being listed as ignored.
        if (name.startsWithChar('.') || lower == "thumbs.db" || lower == "desktop.ini")
            continue;
        // With song.mid at both levels, the stable sort leaves the top-level one first, so the one
        // in stems/ is assigned last and kept.
        if (lower == "song.mid")
        {
            songMid = file;
            continue;
        }
        const auto extension = file.getFileExtension().toLowerCase();
        if (extension == ".mid" || extension == ".midi" || extension == ".kar")
        {
            midiCandidates.add(file);
            continue;
        }
        bool known = false;
        // Known JSON files are stored under their lower-case name; only tempo.json sets hasTempo.
        for (const auto& [knownName, description] : knownFiles)
        {
            if (lower == knownName)
            {
                plan.items.push_back({file, lower, lower + description, false});
                plan.hasTempo = plan.hasTempo || lower == "tempo.json";
                known = true;
            }
        }
        if (known)
            continue;

        // The rule sees the bare file name and the item keeps it, so a file from stems/ ends up at
        // the root of the zip.
        const int family = TolvaPackage::stemFamily(name);
        if (family < 0)
        {
            plan.ignored.add(name);
            continue;
        }
        auto description = name + "   family " + familyDescription(family);
        const auto label = TolvaPackage::stemLabel(name);
        if (label.isNotEmpty())
            description += " (shown as \"" + label + "\")";
        // FLAC and MP3 stems are always copied as they are.
        const bool convertible = extension == ".wav" || extension == ".aif" || extension == ".aiff";
        plan.items.push_back({file, name, description, convertible});
        ++plan.stemCount;
        stemFamilies.push_back(family);

        // Reading only serves the warnings: a stem that cannot be read stays in the plan.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr || !(reader->sampleRate > 0.0))
        {
            plan.warnings.add(name + " cannot be read as audio.");
            continue;
        }
        lengths.push_back(static_cast<double>(reader->lengthInSamples) / reader->sampleRate);
        // The first readable stem sets the reference rate, and each later one more than 0.5 Hz off
        // gets its own warning.
        if (referenceRate <= 0.0)
            referenceRate = reader->sampleRate;
        else if (std::abs(reader->sampleRate - referenceRate) > 0.5)
            plan.warnings.add(name + " has another sample rate (" + juce::String(reader->sampleRate) + " Hz instead of "
                              + juce::String(referenceRate) + " Hz). Tolva Studio converts it, but check the length.");
    }

    // song.mid wins and every other MIDI file is listed as ignored; without it the first candidate
    // in sorted order is used, with a warning when there are several.
    std::optional<juce::File> midi = songMid;
    if (songMid.has_value())
    {
        for (const auto& candidate : midiCandidates)
            plan.ignored.add(candidate.getFileName());
    }
    else if (!midiCandidates.isEmpty())
    {
        midi = midiCandidates.getFirst();
        if (midiCandidates.size() >= 2)
            plan.warnings.add("There are " + juce::String(midiCandidates.size()) + " MIDI files; " + midi->getFileName()
                              + " is used. Name the one you want song.mid.");
    }
    if (midi.has_value())
    {
        const auto name = midi->getFileName();
        const auto description = name + (name.equalsIgnoreCase("song.mid") ? "" : "   saved as song.mid")
                                 + "   tempo, lyrics, chords, MIDI parts";
        // The MIDI item goes first and is always stored as song.mid.
        plan.items.insert(plan.items.begin(), Item{*midi, "song.mid", description, false});
        plan.hasMidi = true;
    }

    auto& warnings = plan.warnings;
    if (plan.stemCount == 0)
        warnings.add(
            "No audio stems found. Name them like 1-drums.wav, 2-bass.wav, ... (number 1-8 or a family name).");
    else if (!plan.hasMidi && !plan.hasTempo)
        warnings.add("No MIDI file and no tempo.json: Tolva Studio will not play its own click and shows no beat "
                     "display (a click stem named 8-click works).");
    // Lengths come from readable stems only; 180.0 s and 180.7 s differ by more than 0.5 s and
    // warn.
    if (lengths.size() >= 2)
    {
        const auto [shortest, longest] = std::minmax_element(lengths.begin(), lengths.end());
        if (*longest - *shortest > 0.5)
            warnings.add("The stems differ in length (" + juce::String(*shortest, 1) + " s to "
                         + juce::String(*longest, 1)
                         + " s). They should all start at the same point and have the same length.");
    }
    for (size_t i = 0; i < stemFamilies.size(); ++i)
    {
        const int family = stemFamilies[i];
        // Several click stems are allowed, and at most one warning is given however many families
        // repeat.
        if (family == Family::click)
            continue;
        if (std::count(stemFamilies.begin(), stemFamilies.end(), family) > 1)
        {
            warnings.add("More than one stem in family " + juce::String(family + 1) + ": they are mixed together.");
            break;
        }
    }
    return plan;
}

TolvaBuilder::Result TolvaBuilder::build(const Plan& plan, bool convertToFlacFiles, const juce::File& target,
                                         const ProgressCallback& progress)
{
    Result result;
    // JSON files alone are not enough to build a package.
    if (plan.stemCount == 0 && !plan.hasMidi)
    {
        result.error = "Nothing to put in the file.";
        return result;
    }

    // The random name keeps concurrent builds apart; Cleanup deletes the folder on every return
    // below.
    const auto work = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("Tolva2-maker-" + juce::String::toHexString(juce::Random().nextInt64()));
    work.createDirectory();
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{work};

    int64_t total = 0;
    // Only convertible items count, so the progress fraction covers conversion alone.
    if (convertToFlacFiles)
    {
        for (const auto& item : plan.items)
        {
            if (item.convertible)
                total += item.source.getSize();
        }
    }

    // What goes in, under which name: converted stems first become FLAC files in the working folder.
    std::vector<std::pair<juce::File, juce::String>> entries;
    int64_t convertedBytes = 0;
    for (const auto& item : plan.items)
    {
        if (convertToFlacFiles && item.convertible)
        {
            const auto flac = work.getChildFile(item.source.getFileNameWithoutExtension() + ".flac");
            const auto conversion = convertToFlac(item.source, flac, convertedBytes, total, progress);
            if (!conversion.ok)
            {
                result.cancelled = conversion.cancelled;
                result.error = conversion.error;
                return result;
            }
            convertedBytes += item.source.getSize();
            // The stored name keeps its base and takes the new extension: "1-Drums.wav" is stored
            // as "1-Drums.flac".
            entries.emplace_back(flac, item.storedName.upToLastOccurrenceOf(".", false, false) + ".flac");
        }
        else
        {
            entries.emplace_back(item.source, item.storedName);
        }
    }

    if (progress && !progress(0.92f, "Writing the .tolva file (no compression)"))
    {
        result.cancelled = true;
        return result;
    }

    // Every entry is stored and streamed from its file: nothing is held in memory whole.
    const auto part = target.getSiblingFile(target.getFileName() + ".part");
    // A .part left from an earlier run is removed first.
    part.deleteFile();
    {
        ZipWriter zip;
        juce::String message;
        if (!zip.open(part, message))
        {
            result.error = "Cannot write " + target.getFullPathName() + " (" + message + ")";
            return result;
        }
        bool written = true;
        // Adding stops at the first failed entry, finish runs only if all were added, and close
        // runs in every case.
        for (size_t i = 0; i < entries.size() && written; ++i)
            written = zip.addFile(entries[i].second, entries[i].first, message);
        written = written && zip.finish(message);
        zip.close();
        if (!written)
        {
            part.deleteFile();
            // tooLarge tells the 4 GB limit apart from other write failures.
            result.error = zip.tooLarge() ? juce::String("The package would be larger than 4 GB, which the zip format "
                                                         "used here cannot hold. Use FLAC or MP3, or split the song.")
                                          : juce::String("Writing the zip file failed.");
            return result;
        }
    }
    // Removes the converted files before the move; Cleanup deletes the folder again on return.
    work.deleteRecursively();

    // The old target is deleted before the move, so when the move fails neither the old file nor
    // the new one remains.
    target.deleteFile();
    if (!part.moveFileTo(target))
    {
        part.deleteFile();
        result.error = "Could not save " + target.getFullPathName();
        return result;
    }
    if (progress)
        progress(1.0f, "Done");
    result.ok = true;
    // The size of the file as saved at the target.
    result.bytes = target.getSize();
    return result;
}
