/*
 * Renders a list of MIDI files into packages on its own thread, which the constructor starts. run
 * reads each file, builds its plan (cut to demoSeconds for demos) and numbers duplicate output
 * names. It then renders song by song until one fails or a stop is requested. A song renders
 * either straight into a package, or into a folder of per-family WAV stems that TolvaBuilder then
 * packs; the stems come from internal passes or live passes recorded through the RenderEngine's
 * CaptureSession. All progress goes into one RenderStatus guarded by statusLock.
 */
#include "render/RenderJob.h"

#include "engine/Families.h"
#include "package/TolvaBuilder.h"
#include "package/ZipWriter.h"
#include "render/LiveSchedule.h"
#include "render/RenderEngine.h"
#include "render/RenderPasses.h"
#include "render/WavFiles.h"
#include "song/MidiFileReader.h"
#include "song/TempoMap.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

RenderJob::RenderJob(RenderEngine* engine, RenderOptions renderOptions)
    : juce::Thread("Tolva render"),
      renderEngine(engine),
      options(std::move(renderOptions))
{
    startThread();
}

RenderJob::~RenderJob()
{
    stopRequested = true;
    // Setting stopRequested first lets run and the wait loop in renderPass return on their own.
    // stopThread then waits up to 30 s.
    stopThread(30000);
}

RenderStatus RenderJob::status() const
{
    const juce::ScopedLock lock(statusLock);
    // Returns a copy taken under the lock, so callers on other threads read one consistent state.
    return current;
}

void RenderJob::update(const std::function<void(RenderStatus&)>& change)
{
    const juce::ScopedLock lock(statusLock);
    change(current);
}

void RenderJob::passStarted(const juce::String& name)
{
    update([&](RenderStatus& s) { s.runningPasses.add(name); });
}

void RenderJob::passFinished(const juce::String& name)
{
    update(
        [&](RenderStatus& s)
        {
            s.runningPasses.removeString(name);
            ++s.passesDone;
        });
}

void RenderJob::note(const juce::String& line)
{
    update(
        [&](RenderStatus& s)
        {
            s.log.add(line);
            // logSongs stays parallel to log, one entry per line. The song name is recorded only
            // once songIndex is set, so lines from preparation get an empty name.
            s.logSongs.add(s.songIndex > 0 ? s.songName : juce::String());
        });
}

juce::String RenderJob::outputBaseName(const juce::File& file, bool demo)
{
    // Example: "a.mid" in demo mode becomes "a (demo 30s)".
    return file.getFileNameWithoutExtension() + (demo ? " (demo 30s)" : "");
}

juce::String RenderJob::familyName(int index)
{
    static const char* names[] = {"drums", "bass", "guitars", "keys", "strings", "winds", "others"};
    // Out-of-range indices clamp: -1 gives drums and 9 gives others, so stemFileName always yields
    // one of 1-drums.wav to 7-others.wav.
    return names[std::clamp(index, 0, 6)];
}

juce::String RenderJob::stemFileName(int index)
{
    return juce::String(std::clamp(index, 0, 6) + 1) + "-" + familyName(index) + ".wav";
}

// Reads and plans every file as run does, without rendering. Four passes of 100 s each estimate
// 400 s live, or about 26.7 s internal.
RenderEstimate RenderJob::estimate(const std::vector<juce::File>& files, bool demo, bool internal)
{
    RenderEstimate result;
    for (const auto& file : files)
    {
        const auto song = readRenderSong(file);
        if (song == nullptr)
        {
            result.messages.add(file.getFileName() + " cannot be read.");
            continue;
        }
        auto plan = buildRenderPlan(*song);
        if (demo)
            plan.limitTo(demoSeconds);
        const int passes = passCountOf(plan);
        if (passes == 0)
        {
            result.messages.add(file.getFileName() + " has no notes and is skipped.");
            continue;
        }
        ++result.songs;
        result.passes += passes;
        // An internal pass runs about fifteen times faster than real time.
        result.seconds += passSecondsFor(plan, internal) * passes / (internal ? 15.0 : 1.0);
    }
    return result;
}

bool RenderJob::writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, int64_t first,
                         int64_t count, double sampleRate, juce::String& error)
{
    return writeWavFile(file, channels, first, count, sampleRate, error);
}

void RenderJob::run()
{
    update([](RenderStatus& s) { s.running = true; });

    // 1. An internal render checks its SoundFont once; every pass then gets a synth of its own.
    if (options.internal)
    {
        juce::String message;
        spareEngine = createPassEngine(message); // the first pass plays on it
        if (spareEngine == nullptr)
        {
            // A SoundFont failure ends run before any file is read, with the status marked
            // finished and stopped.
            update(
                [&](RenderStatus& s)
                {
                    s.error = "Cannot load the SoundFont: " + message;
                    s.running = false;
                    s.finished = true;
                    s.phase = "Stopped";
                });
            return;
        }
    }

    // 2. Preparation. Two files that would make the same package (x.mid and x.kar, a/x.mid and
    //    b/x.mid, a file named twice) make two: the later one gets a number.
    std::vector<SongWork> songs;
    double total = 0.0;
    juce::StringArray taken;
    for (const auto& file : options.files)
    {
        auto song = readRenderSong(file);
        if (song == nullptr)
        {
            note("Skipped " + file.getFileName() + ": cannot be read.");
            update([](RenderStatus& s) { ++s.songsSkipped; });
            continue;
        }
        auto plan = buildRenderPlan(*song);
        if (options.demo)
            plan.limitTo(demoSeconds);
        const int passes = passCountOf(plan);
        if (passes == 0)
        {
            note("Skipped " + file.getFileName() + ": no notes.");
            update([](RenderStatus& s) { ++s.songsSkipped; });
            continue;
        }
        total += passSecondsFor(plan, options.internal) * passes;
        const auto wanted = outputBaseName(file, options.demo);
        auto base = wanted;
        // Case-insensitive check, so "X" and "x" collide. A third "x" becomes "x (3)" after "x
        // (2)".
        for (int k = 2; taken.contains(base, true); ++k)
            base = wanted + " (" + juce::String(k) + ")";
        if (base != wanted)
            note(file.getFullPathName() + ": " + wanted + ".tolva is already made in this run; this one becomes " + base
                 + ".tolva.");
        taken.add(base);
        songs.push_back({file, std::move(song), std::move(plan), base});
    }
    update(
        [&](RenderStatus& s)
        {
            s.songCount = static_cast<int32_t>(songs.size());
            s.totalSeconds = total;
        });

    // 3. Song by song.
    for (size_t i = 0; i < songs.size() && !stopRequested; ++i)
    {
        update([&](RenderStatus& s) { s.songIndex = static_cast<int32_t>(i + 1); });
        // The first failed song ends the whole run. A failure caused by a stop is not counted as
        // failed.
        if (!renderSong(songs[i]))
        {
            if (!stopRequested)
                update([](RenderStatus& s) { ++s.songsFailed; });
            break;
        }
        update([](RenderStatus& s) { ++s.songsRendered; });
    }

    // 4. The end.
    update(
        [&](RenderStatus& s)
        {
            s.running = false;
            s.finished = true;
            s.stopped = stopRequested.load();
            s.phase = stopRequested ? "Stopped" : "Done";
            // On a full run doneSeconds is set to the total, since progress during passes is
            // counted differently from the estimate.
            if (!stopRequested)
                s.doneSeconds = s.totalSeconds;
        });
}

bool RenderJob::renderSong(const SongWork& work)
{
    const auto& base = work.base;
    const int passes = passCountOf(work.plan);
    update(
        [&](RenderStatus& s)
        {
            s.songName = base;
            s.passCount = passes;
            s.passIndex = 0;
            s.passesDone = 0;
            s.runningPasses.clear();
        });

    // Only an internal render with neither FLAC nor kept WAVs goes straight into a package. Every
    // other combination writes stems into a folder first.
    if (options.internal && !options.flac && !options.keepWav)
        return renderInternalPackage(work, base);

    // Kept WAVs go to a folder beside the package. Otherwise a randomly named temporary folder is
    // used and deleted afterwards.
    const auto folder =
        options.keepWav ? options.outputFolder.getChildFile(base + "_wav")
                        : juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("Tolva2-render-" + juce::String::toHexString(juce::Random().nextInt64()));
    folder.createDirectory();
    // Stems, delay.json and song.mid left from an earlier run in a kept folder are removed first,
    // so they can't be packed with this song.
    for (int family = 0; family < RenderPlan::passCount; ++family)
        folder.getChildFile(stemFileName(family)).deleteFile();
    folder.getChildFile("delay.json").deleteFile();
    folder.getChildFile("song.mid").deleteFile();
    work.file.copyFileTo(folder.getChildFile("song.mid"));

    juce::String error;
    bool ok = true;
    if (options.internal)
    {
        ok = renderInternalPasses(
            work,
            [&](int family, juce::String& e) { return openFileStream(folder.getChildFile(stemFileName(family)), e); },
            error);
    }
    else
    {
        int number = 0;
        // Families without notes get no pass. number counts only played passes, so passIndex runs
        // from 1 to passCount.
        for (int family = 0; family < RenderPlan::passCount && ok && !stopRequested; ++family)
        {
            if (work.plan.noteCounts[static_cast<size_t>(family)] <= 0)
                continue;
            ++number;
            update(
                [&](RenderStatus& s)
                {
                    s.passIndex = number;
                    s.passName = passNameOf(family);
                    s.phase = "Recording";
                });
            passStarted(passNameOf(family));
            ok = renderPass(work, family, folder.getChildFile(stemFileName(family)), error);
            passFinished(passNameOf(family));
        }
    }
    if (!ok && !stopRequested)
    {
        update([&](RenderStatus& s) { s.error = error; });
        note("Stopped on " + base + ": " + error);
    }

    // On failure or stop the folder is removed, a kept WAV folder included, and no package is
    // built.
    if (!ok || stopRequested)
    {
        folder.deleteRecursively();
        return false;
    }

    // Only live renders with a nonzero delay get delay.json. The value has two decimals, e.g. 12.5
    // is written as 12.50.
    if (!options.internal && options.delayMs != 0.0)
        folder.getChildFile("delay.json")
            .replaceWithText("{\r\n  \"audioDelayMs\": " + juce::String(options.delayMs, 2) + "\r\n}\r\n");

    update([](RenderStatus& s) { s.phase = "Making the .tolva"; });
    const auto package = options.outputFolder.getChildFile(base + ".tolva");
    // The progress callback returns false once a stop is requested, which the result reports as
    // cancelled.
    const auto result = TolvaBuilder::build(TolvaBuilder::scan(folder), options.flac, package,
                                            [this](float, const juce::String&) { return !stopRequested.load(); });
    if (!options.keepWav)
        folder.deleteRecursively();
    if (!result.ok)
    {
        note("Could not make " + base + ".tolva: " + (result.cancelled ? juce::String("stopped") : result.error));
        return false;
    }
    // Bytes shown in MB of 1048576 with one decimal: 5242880 bytes shows 5.0 MB.
    note("Created " + package.getFileName() + " (" + juce::String(static_cast<double>(result.bytes) / 1048576.0, 1)
         + " MB)");
    return true;
}

// Plans, arms and waits for one live pass on the engine's capture, then writes the recorded song
// part as the family's stem.
bool RenderJob::renderPass(const SongWork& work, int family, const juce::File& target, juce::String& error)
{
    if (renderEngine == nullptr)
    {
        error = "No recording engine.";
        return false;
    }
    auto& capture = renderEngine->capture;
    const double rate = capture.getSampleRate();
    // The rate comes from the capture, which start set from the audio device, so the schedule's
    // positions match the device.
    auto schedule = LiveSchedule::plan(work.plan, family, rate, options.delayMs, options.gmReset);
    const int64_t leadIn = schedule.leadIn;
    const int64_t length = schedule.length;
    // Capacity is 8192 samples more than the stop position, so arm's clamp to capacity keeps the
    // full stop.
    capture.prepare(rate, capture.getChannels(), leadIn + length + 8192);
    // The audio thread starts the recording at its next block after this.
    capture.arm(std::move(schedule.messages), leadIn + length);

    // 7. Wait for the recording.
    while (capture.getState() != CaptureSession::done)
    {
        // Polled every 100 ms. doneSeconds adds this pass's recorded seconds to completedSeconds,
        // which afterwards grows by the pass's recorded length plus 1 s. For example, 3053280
        // samples at 48000 Hz add 64.61 s.
        juce::Thread::sleep(100);
        const double progress = static_cast<double>(capture.getRecorded()) / rate;
        update([&](RenderStatus& s) { s.doneSeconds = completedSeconds + progress; });
        if (stopRequested)
        {
            // Back to idle, so the audio thread stops recording and sending messages, then all
            // notes are silenced.
            capture.reset();
            renderEngine->midiOut.allNotesOff(-1);
            return false;
        }
    }

    // 8.-10. Progress, the file and the level checks.
    completedSeconds = completedSeconds + static_cast<double>(leadIn + length) / rate + 1.0;
    renderEngine->midiOut.allNotesOff(-1);
    const auto& buffers = capture.getBuffers();
    float peak = 0.0f;
    // The peak is measured only over the part written to the file, from leadIn for length samples,
    // bounded by each buffer's size.
    for (const auto& channel : buffers)
        for (int64_t i = leadIn; i < std::min<int64_t>(leadIn + length, static_cast<int64_t>(channel.size())); ++i)
            peak = std::max(peak, std::abs(channel[static_cast<size_t>(i)]));
    // The stem starts at leadIn, so the reset and set-up messages in the first 0.6 s are not in
    // the file.
    if (!writeWav(target, buffers, leadIn, length, rate, error))
        return false;
    const auto passName = passNameOf(family);
    // Below 0.002, about -54 dBFS, counts as silent, and 0.999 or more as clipped. Either only
    // adds a warning; the pass still succeeds.
    if (peak < 0.002f)
        note("Warning: " + passName + " is silent. Check the cables, the input and the level.");
    else if (peak >= 0.999f)
        note("Warning: " + passName + " clipped (peak at 0 dBFS). Lower the level and render again.");

    // 11. Let the module settle.
    juce::Thread::sleep(700);
    // Returns after a fixed 700 ms pause, so the next pass's resets reach a module that has gone
    // quiet.
    return true;
}
