// The internal render: every family of a song in its own pass, on a fresh synth each, as many
// passes at once as there are cores (up to four), each writing its stem as it renders.

#include "render/RenderJob.h"

#include "package/TolvaBuilder.h"
#include "package/ZipWriter.h"
#include "render/RenderPasses.h"
#include "render/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr int renderBlock = 1024;
constexpr int64_t demoSamples = 1'440'000; // 30 s at 48 kHz
// One pass per core, up to four at once: each holds a synth with its own copy of the SoundFont.
int workerCount()
{
    return std::clamp(juce::SystemStats::getNumCpus(), 1, 4);
}
const char* const tooLargeMessage =
    "The package would be larger than 4 GB, which the zip format used here cannot hold. "
    "Use FLAC or MP3, or split the song.";

} // namespace

// WAV stems of an internal render go straight into the package: it is laid out before the passes
// start (every stem has the song's length, so its size is known), and each pass writes its WAV
// into its own entry. No stem is written twice and no work folder is needed.
bool RenderJob::renderInternalPackage(const SongWork& work, const juce::String& base)
{
    const auto package = options.outputFolder.getChildFile(base + ".tolva");
    const auto part = package.getSiblingFile(package.getFileName() + ".part");
    auto fail = [&](const juce::String& message)
    {
        part.deleteFile();
        note("Could not make " + base + ".tolva: " + message);
        return false;
    };

    std::vector<int> families;
    for (int family = 0; family < RenderPlan::passCount; ++family)
        if (work.plan.noteCounts[static_cast<size_t>(family)] > 0)
            families.push_back(family);

    // Every pass plays to the end of the song in whole blocks (the last one cut at a demo's limit),
    // so one engine tells the length of them all.
    int64_t frames = 0;
    try
    {
        FluidSynthEngine probe;
        probe.setSampleRate(internalRate);
        probe.loadSong(passSong(*work.song, work.plan, families.front()));
        const int64_t blocks = (probe.lengthSamples() + renderBlock - 1) / renderBlock;
        frames = std::min(blocks * renderBlock, options.demo ? demoSamples : std::numeric_limits<int64_t>::max());
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }

    ZipWriter zip;
    juce::String error;
    part.deleteFile();
    if (!zip.open(part, error))
        return fail("Cannot write " + package.getFullPathName() + " (" + error + ")");
    if (!zip.addFile("song.mid", work.file, error))
        return fail(zip.tooLarge() ? tooLargeMessage : "Writing the zip file failed.");
    const auto stemSize = static_cast<int64_t>(wavHeaderSize(internalRate)) + frames * 2 * 3;
    std::array<int, RenderPlan::passCount> entryOf{};
    for (const int family : families)
    {
        entryOf[static_cast<size_t>(family)] = zip.reserve(stemFileName(family), stemSize);
        if (entryOf[static_cast<size_t>(family)] < 0)
            return fail(tooLargeMessage);
    }

    std::array<bool, RenderPlan::passCount> complete{};
    const bool ok = renderInternalPasses(
        work,
        [&](int family, juce::String&) -> std::unique_ptr<juce::OutputStream>
        {
            const auto f = static_cast<size_t>(family);
            return std::make_unique<ZipEntryStream>(zip, entryOf[f], stemSize, wavHeaderSize(internalRate),
                                                    complete[f]);
        },
        error);
    if (!ok)
    {
        zip.close();
        part.deleteFile();
        if (!stopRequested)
        {
            update([&](RenderStatus& s) { s.error = error; });
            note("Stopped on " + base + ": " + error);
        }
        return false;
    }

    update([](RenderStatus& s) { s.phase = "Making the .tolva"; });
    for (const int family : families)
        if (!complete[static_cast<size_t>(family)])
            return fail("Writing " + stemFileName(family) + " failed.");
    if (!zip.finish(error))
        return fail(zip.tooLarge() ? tooLargeMessage : "Writing the zip file failed.");
    zip.close();
    package.deleteFile();
    if (!part.moveFileTo(package))
        return fail("Could not save " + package.getFullPathName());
    note("Created " + package.getFileName() + " (" + juce::String(static_cast<double>(package.getSize()) / 1048576.0, 1)
         + " MB)");
    return true;
}

std::unique_ptr<FluidSynthEngine> RenderJob::createPassEngine(juce::String& error) const
{
    try
    {
        auto engine = std::make_unique<FluidSynthEngine>();
        engine->setSampleRate(internalRate);
        std::string message;
        if (!engine->loadSoundFont(options.soundFontPath, message))
        {
            error = message;
            return nullptr;
        }
        engine->setSynthSettings(options.synthSettings);
        engine->setNormalizeEnabled(options.normalize);
        return engine;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return nullptr;
    }
}

bool RenderJob::renderInternalPasses(const SongWork& work, const StemOpener& open, juce::String& error)
{
    // The passes share out over the workers, each with its own synth; they are independent.
    std::vector<int> families;
    for (int family = 0; family < RenderPlan::passCount; ++family)
    {
        if (work.plan.noteCounts[static_cast<size_t>(family)] > 0)
            families.push_back(family);
    }
    // The busiest passes first, so that the workers finish close together.
    std::stable_sort(
        families.begin(), families.end(),
        [&](int a, int b)
        { return work.plan.passes[static_cast<size_t>(a)].size() > work.plan.passes[static_cast<size_t>(b)].size(); });
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<juce::String> errors(families.size());
    std::atomic<int> started{0};

    // A fresh synth per pass: no pass hears the tail of the one before, and a fresh synth needs no
    // flush before it starts.
    auto worker = [&]
    {
        for (size_t i = next++; i < families.size() && !failed && !stopRequested; i = next++)
        {
            const int family = families[i];
            std::unique_ptr<FluidSynthEngine> engine;
            {
                const std::lock_guard<std::mutex> lock(spareLock);
                engine = std::move(spareEngine);
            }
            if (engine == nullptr)
                engine = createPassEngine(errors[i]);
            if (engine == nullptr)
            {
                failed = true;
                break;
            }
            const int number = ++started;
            update(
                [&](RenderStatus& s)
                {
                    s.passIndex = std::max(s.passIndex, number);
                    s.passName = passNameOf(family);
                    s.phase = "Rendering";
                });
            passStarted(passNameOf(family));
            if (!renderInternalPass(*engine, work, family, open, errors[i]))
                failed = true;
            passFinished(passNameOf(family));
        }
    };

    std::vector<std::thread> threads;
    const int workers = workerCount();
    for (int w = 1; w < workers && static_cast<size_t>(w) < families.size(); ++w)
        threads.emplace_back(worker);
    worker();
    for (auto& thread : threads)
        thread.join();

    for (const auto& e : errors)
    {
        if (e.isNotEmpty())
        {
            error = e;
            break;
        }
    }
    return !failed && !stopRequested;
}

bool RenderJob::renderInternalPass(FluidSynthEngine& engine, const SongWork& work, int family, const StemOpener& open,
                                   juce::String& error)
{
    // 1. The pass alone on the synth.
    engine.loadSong(passSong(*work.song, work.plan, family));
    for (int f = 0; f < Family::musicCount; ++f)
    {
        engine.setFamilyVolume(f, 127);
        engine.setFamilyEnabled(f, true);
    }
    engine.setFamilyEnabled(Family::click, false);
    engine.setTranspose(0);
    engine.setSongVolumeDb(0.0f);
    engine.start();

    // 2.-3. Render in blocks of 1024 frames up to the end (or 30 s for a demo), straight into the
    // WAV file: a pass never holds the whole stem in memory.
    const int64_t limit = options.demo ? demoSamples : std::numeric_limits<int64_t>::max();
    const int64_t total = std::min(engine.lengthSamples(), limit);
    // A demo that reaches its limit fades out over its last 0.1 s: frame k before the end times k / 4800.
    const int64_t fadeFrom = options.demo && engine.lengthSamples() >= limit ? total - std::min<int64_t>(4800, total)
                                                                             : std::numeric_limits<int64_t>::max();

    const auto name = stemFileName(family);
    auto writer = wavWriterFor(open(family, error), internalRate, 2, name, error);
    if (writer == nullptr)
    {
        engine.stop();
        return false;
    }

    float left[renderBlock], right[renderBlock];
    float* out[2] = {left, right};
    const float* channels[2] = {left, right};
    int64_t done = 0;
    int blocks = 0;
    float peak = 0.0f;
    while (engine.isPlaying() && done < limit)
    {
        if (stopRequested)
        {
            engine.stop();
            return false;
        }
        const int n = static_cast<int>(std::min<int64_t>(renderBlock, limit - done));
        engine.render(out, 2, n, nullptr);
        for (int64_t frame = std::max(done, fadeFrom); frame < done + n; ++frame)
        {
            const auto gain = static_cast<float>(total - 1 - frame) / 4800.0f;
            left[frame - done] *= gain;
            right[frame - done] *= gain;
        }
        for (const float* channel : channels)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax(channel, n);
            peak = std::max({peak, -range.getStart(), range.getEnd()});
        }
        if (!writer->writeFromFloatArrays(channels, 2, n))
        {
            engine.stop();
            error = "Writing " + name + " failed (disk full?)";
            return false;
        }
        done += n;
        if (++blocks % 64 == 0)
        {
            const double progress = static_cast<double>(done) / internalRate;
            update([&](RenderStatus& s) { s.doneSeconds = std::max(s.doneSeconds, completedSeconds + progress); });
        }
    }
    engine.stop();
    writer.reset();

    // 5.-7. Progress and the level checks.
    double before = completedSeconds.load();
    while (!completedSeconds.compare_exchange_weak(before, before + std::max(0.0, work.plan.lengthSeconds) + 2.0))
    {
    }
    const auto passName = passNameOf(family);
    if (peak < 0.002f)
        note("Warning: " + passName + " is silent. Check the SoundFont.");
    else if (peak >= 0.999f)
        note("Warning: " + passName + " clipped. Lower the SoundFont gain in Settings and render again.");
    return true;
}
