#include "render/RenderJob.h"

#include "engine/Families.h"
#include "package/TolvaBuilder.h"
#include "package/ZipWriter.h"
#include "render/RenderEngine.h"
#include "song/MidiFileReader.h"
#include "song/TempoMap.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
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

std::shared_ptr<const Song> readSong(const juce::File& file)
{
    try
    {
        return std::make_shared<const Song>(
            MidiFileReader().read(file.getFullPathName().toStdString(), RenderJob::internalRate));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

int passesOf(const RenderPlan& plan)
{
    return static_cast<int>(std::count_if(plan.noteCounts.begin(), plan.noteCounts.end(), [](int n) { return n > 0; }));
}

juce::String passNameOf(int family)
{
    return juce::String(family + 1) + " " + RenderJob::familyName(family);
}

// The song of one internal pass: exactly the plan's messages for the family, timed as in the
// song, ending where the song ends, so that every stem has the song's length.
std::shared_ptr<const Song> passSong(const Song& song, const RenderPlan& plan, int family)
{
    Song pass;
    pass.path = song.path;
    pass.ticksPerQuarterNote = song.ticksPerQuarterNote;
    pass.sampleRate = song.sampleRate;
    pass.hasTiming = false; // no click
    const auto& messages = plan.passes[static_cast<size_t>(family)];
    pass.events.reserve(messages.size() + 1);
    for (const auto& m : messages)
    {
        RawMidiEvent event;
        event.seconds = m.seconds;
        event.sample = roundHalfAwayFromZero(m.seconds * song.sampleRate);
        event.bytes.assign(m.bytes, m.bytes + m.length);
        pass.events.push_back(std::move(event));
    }
    if (!song.events.empty())
    {
        RawMidiEvent end; // end of track where the song ends: nothing is sent for it
        end.seconds = song.events.back().seconds;
        end.sample = song.events.back().sample;
        end.bytes = {0xFF, 0x2F, 0x00};
        pass.events.push_back(std::move(end));
    }
    return std::make_shared<const Song>(std::move(pass));
}

// Estimated seconds of one pass: the song plus the synth's tail (internal) or plus lead-in, tail
// and settling (live).
double passSecondsFor(const RenderPlan& plan, bool internal)
{
    return internal ? plan.lengthSeconds + 2.0 : plan.lengthSeconds + 0.6 + 3.0 + 1.0;
}

// A 24-bit WAV writer on a new file; null with `error` set when it cannot be made.
// A 24-bit WAV writer on `stream` (which it then owns).
std::unique_ptr<juce::AudioFormatWriter> wavWriterFor(std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, const juce::String& name, juce::String& error)
{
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
    stream.release(); // the writer owns it now
    return writer;
}

std::unique_ptr<juce::OutputStream> openFileStream(const juce::File& file, juce::String& error)
{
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

// The size of the header the WAV writer puts before the samples; it does not depend on the length.
size_t wavHeaderSize()
{
    static const size_t size = []
    {
        juce::MemoryBlock block;
        juce::String ignored;
        wavWriterFor(std::make_unique<juce::MemoryOutputStream>(block, false), RenderJob::internalRate, 2, "probe",
                     ignored)
            .reset();
        return block.getSize();
    }();
    return size;
}

int64_t roundSamples(double value)
{
    return roundHalfAwayFromZero(value);
}
} // namespace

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
    stopThread(30000);
}

RenderStatus RenderJob::status() const
{
    const juce::ScopedLock lock(statusLock);
    return current;
}

void RenderJob::update(const std::function<void(RenderStatus&)>& change)
{
    const juce::ScopedLock lock(statusLock);
    change(current);
}

void RenderJob::note(const juce::String& line)
{
    update([&](RenderStatus& s) { s.log.add(line); });
}

juce::String RenderJob::outputBaseName(const juce::File& file, bool demo)
{
    return file.getFileNameWithoutExtension() + (demo ? " (demo 30s)" : "");
}

juce::String RenderJob::familyName(int index)
{
    static const char* names[] = {"drums", "bass", "guitars", "keys", "strings", "winds", "others"};
    return names[std::clamp(index, 0, 6)];
}

juce::String RenderJob::stemFileName(int index)
{
    return juce::String(std::clamp(index, 0, 6) + 1) + "-" + familyName(index) + ".wav";
}

RenderEstimate RenderJob::estimate(const std::vector<juce::File>& files, bool demo, bool internal)
{
    RenderEstimate result;
    for (const auto& file : files)
    {
        const auto song = readSong(file);
        if (song == nullptr)
        {
            result.messages.add(file.getFileName() + " cannot be read.");
            continue;
        }
        auto plan = buildRenderPlan(*song);
        if (demo)
            plan.limitTo(demoSeconds);
        const int passes = passesOf(plan);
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
    const auto writer = openWavWriter(file, sampleRate, static_cast<int>(channels.size()), error);
    if (writer == nullptr)
        return false;
    std::vector<const float*> pointers(channels.size());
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

    // 2. Preparation.
    std::vector<SongWork> songs;
    double total = 0.0;
    for (const auto& file : options.files)
    {
        auto song = readSong(file);
        if (song == nullptr)
        {
            note("Skipped " + file.getFileName() + ": cannot be read.");
            update([](RenderStatus& s) { ++s.songsSkipped; });
            continue;
        }
        auto plan = buildRenderPlan(*song);
        if (options.demo)
            plan.limitTo(demoSeconds);
        const int passes = passesOf(plan);
        if (passes == 0)
        {
            note("Skipped " + file.getFileName() + ": no notes.");
            update([](RenderStatus& s) { ++s.songsSkipped; });
            continue;
        }
        total += passSecondsFor(plan, options.internal) * passes;
        songs.push_back({file, std::move(song), std::move(plan)});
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
            if (!stopRequested)
                s.doneSeconds = s.totalSeconds;
        });
}

bool RenderJob::renderSong(const SongWork& work)
{
    const auto base = outputBaseName(work.file, options.demo);
    const int passes = passesOf(work.plan);
    update(
        [&](RenderStatus& s)
        {
            s.songName = base;
            s.passCount = passes;
            s.passIndex = 0;
        });

    if (options.internal && !options.flac && !options.keepWav)
        return renderInternalPackage(work, base);

    const auto folder =
        options.keepWav ? options.outputFolder.getChildFile(base + "_wav")
                        : juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("Tolva2-render-" + juce::String::toHexString(juce::Random().nextInt64()));
    folder.createDirectory();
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
            ok = renderPass(work, family, folder.getChildFile(stemFileName(family)), error);
        }
    }
    if (!ok && !stopRequested)
    {
        update([&](RenderStatus& s) { s.error = error; });
        note("Stopped on " + base + ": " + error);
    }

    if (!ok || stopRequested)
    {
        folder.deleteRecursively();
        return false;
    }

    if (!options.internal && options.delayMs != 0.0)
        folder.getChildFile("delay.json")
            .replaceWithText("{\r\n  \"audioDelayMs\": " + juce::String(options.delayMs, 2) + "\r\n}\r\n");

    update([](RenderStatus& s) { s.phase = "Making the .tolva"; });
    const auto package = options.outputFolder.getChildFile(base + ".tolva");
    const auto result = TolvaBuilder::build(TolvaBuilder::scan(folder), options.flac, package,
                                            [this](float, const juce::String&) { return !stopRequested.load(); });
    if (!options.keepWav)
        folder.deleteRecursively();
    if (!result.ok)
    {
        note("Could not make " + base + ".tolva: " + (result.cancelled ? juce::String("stopped") : result.error));
        return false;
    }
    note("Created " + package.getFileName() + " (" + juce::String(static_cast<double>(result.bytes) / 1048576.0, 1)
         + " MB)");
    return true;
}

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
    const auto stemSize = static_cast<int64_t>(wavHeaderSize()) + frames * 2 * 3;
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
            return std::make_unique<ZipEntryStream>(zip, entryOf[f], stemSize, wavHeaderSize(), complete[f]);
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
            if (!renderInternalPass(*engine, work, family, open, errors[i]))
                failed = true;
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

bool RenderJob::renderPass(const SongWork& work, int family, const juce::File& target, juce::String& error)
{
    if (renderEngine == nullptr)
    {
        error = "No recording engine.";
        return false;
    }
    auto& capture = renderEngine->capture;
    const double rate = capture.getSampleRate();
    const auto& plan = work.plan;

    // 1. Lengths.
    const int64_t delay = roundSamples(options.delayMs * 0.001 * rate);
    const int64_t leadIn = roundSamples(0.6 * rate);
    const int64_t songLength = roundSamples(plan.lengthSeconds * rate);
    const int64_t tail = roundSamples(3.0 * rate);
    const int64_t length = std::max<int64_t>(0, delay) + tail + songLength;
    capture.prepare(rate, capture.getChannels(), leadIn + length + 8192);

    std::vector<CaptureSession::Message> messages;
    auto add = [&](int64_t sample, std::initializer_list<uint8_t> bytes)
    {
        CaptureSession::Message m;
        m.sample = sample;
        m.length = static_cast<int32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.bytes);
        messages.push_back(m);
    };

    // 2. Reset messages.
    if (options.gmReset)
    {
        add(std::max<int64_t>(0, roundSamples(0.05 * rate)), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    else
    {
        for (int c = 0; c < 16; ++c)
        {
            add(roundSamples(0.05 * rate) + 4 * c, {uint8_t(0xB0 | c), 123, 0});
            add(roundSamples(0.06 * rate) + 4 * c, {uint8_t(0xB0 | c), 121, 0});
        }
    }

    // 3.-4. Set-up before the first note between 0.25 s and 0.5 s, then the song from 0.6 s on.
    const auto& pass = plan.passes[static_cast<size_t>(family)];
    auto isNoteOn = [](const ScheduledMidi& m)
    { return (m.bytes[0] & 0xF0) == 0x90 && m.length > 2 && m.bytes[2] > 0; };
    auto isNote = [](const ScheduledMidi& m) { return (m.bytes[0] & 0xF0) == 0x90 || (m.bytes[0] & 0xF0) == 0x80; };
    double firstNote = plan.lengthSeconds + 1.0;
    for (const auto& m : pass)
    {
        if (isNoteOn(m))
        {
            firstNote = m.seconds;
            break;
        }
    }
    int64_t setupCount = 0;
    for (const auto& m : pass)
        if (m.seconds < firstNote && !isNote(m))
            ++setupCount;
    const int64_t spacing = setupCount > 0 ? std::min(roundSamples(0.002 * rate),
                                                      std::max<int64_t>(1, roundSamples(0.25 * rate) / setupCount))
                                           : roundSamples(0.002 * rate);
    int64_t setupIndex = 0;
    for (const auto& m : pass)
    {
        CaptureSession::Message message;
        message.length = m.length;
        std::copy_n(m.bytes, m.length, message.bytes);
        if (m.seconds < firstNote && !isNote(m))
            message.sample = roundSamples(0.25 * rate) + setupIndex++ * spacing;
        else
            message.sample = std::max<int64_t>(0, roundSamples(m.seconds * rate) + leadIn);
        messages.push_back(message);
    }

    // 5. End every channel's notes.
    for (int c = 0; c < 16; ++c)
        add(roundSamples(0.3 * rate) + leadIn + songLength + 4 * c, {uint8_t(0xB0 | c), 123, 0});

    // 6. Arm.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const CaptureSession::Message& a, const CaptureSession::Message& b)
                     { return a.sample < b.sample; });
    capture.arm(std::move(messages), leadIn + length);

    // 7. Wait for the recording.
    while (capture.getState() != CaptureSession::done)
    {
        juce::Thread::sleep(100);
        const double progress = static_cast<double>(capture.getRecorded()) / rate;
        update([&](RenderStatus& s) { s.doneSeconds = completedSeconds + progress; });
        if (stopRequested)
        {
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
    for (const auto& channel : buffers)
        for (int64_t i = leadIn; i < std::min<int64_t>(leadIn + length, static_cast<int64_t>(channel.size())); ++i)
            peak = std::max(peak, std::abs(channel[static_cast<size_t>(i)]));
    if (!writeWav(target, buffers, leadIn, length, rate, error))
        return false;
    const auto passName = passNameOf(family);
    if (peak < 0.002f)
        note("Warning: " + passName + " is silent. Check the cables, the input and the level.");
    else if (peak >= 0.999f)
        note("Warning: " + passName + " clipped (peak at 0 dBFS). Lower the level and render again.");

    // 11. Let the module settle.
    juce::Thread::sleep(700);
    return true;
}
