// Song packages: (a) open -> playable for an 8-stem, 5-minute, 48 kHz FLAC package, side by side
// with decoding every stem into memory up front; (b) the cost of mixing 8 streamed stems in the
// engine's render, per 256-frame block, as a fraction of the block's real-time duration.
//
// The package is made once with the package builder (FLAC stems written by the framework's FLAC
// encoder) and kept in the temporary folder for later runs.
//
//   build/bench/bench_package

#include "engine/FluidSynthEngine.h"
#include "package/TolvaBuilder.h"
#include "package/TolvaPackage.h"
#include "song/MidiFileReader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int stems = 8;
constexpr int seconds = 300;

// Reads the second field of /proc/self/statm, the resident page count, and scales it by the page
// size to MiB; for example 25,600 pages of 4,096 bytes give 100 MB. If the read fails, resident
// stays 0.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Music-like content (a few partials and some noise), so that FLAC has real work to do.
void writeFlacStem(const juce::File& file, int index)
{
    juce::FlacAudioFormat flac;
    // The writer is handed the raw stream pointer and owns it from then on, so the unique_ptr lets
    // go of it instead of deleting it.
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // A FileOutputStream on an existing file starts at its end; rewinding and truncating makes a
    // rerun overwrite the stem instead of appending to it.
    stream->setPosition(0);
    stream->truncate();
    // Stereo, 24-bit at 48 kHz, with FLAC quality option 5.
    std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), rate, 2, 24, {}, 5));
    stream.release();
    // Seeding with the stem index makes every stem's noise repeatable yet different from the other
    // stems.
    juce::Random random(index);
    // One second is filled and written per pass; 300 passes give 14,400,000 frames per stem.
    juce::AudioBuffer<float> buffer(2, 48000);
    for (int s = 0; s < seconds; ++s)
    {
        for (int i = 0; i < 48000; ++i)
        {
            // The time runs from the stem's first sample, so partials continue across buffers; s =
            // 1, i = 0 gives t = 1.0 s.
            const double t = (s * 48000.0 + i) / rate;
            // Stem 0 has its first partial at 110 Hz and stem 7 at 880 Hz. The 523.25 Hz partial
            // is detuned by 0.1 % per index, and the noise stays within ±0.025.
            const float v = static_cast<float>(0.2 * std::sin(2 * M_PI * (110.0 * (index + 1)) * t)
                                               + 0.1 * std::sin(2 * M_PI * 523.25 * t * (1 + 0.001 * index)))
                            + (random.nextFloat() - 0.5f) * 0.05f;
            buffer.setSample(0, i, v);
            // The right channel is 0.8 times the left, so the two channels differ.
            buffer.setSample(1, i, v * 0.8f);
        }
        writer->writeFromAudioSampleBuffer(buffer, 0, 48000);
    }
}

juce::File benchPackage()
{
    // The static lambda runs once per process. The file in the temporary folder is reused on later
    // runs without checking what it holds.
    static const juce::File package = []
    {
        const auto file =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tolva-bench-8x5min.tolva");
        if (file.existsAsFile())
            return file;
        std::fprintf(stderr, "Making the benchmark package (8 FLAC stems of 5 minutes) once...\n");
        // createTempFile yields a unique unused name, which is then made into a folder for the
        // stems.
        const auto folder = juce::File::createTempFile("tolva-bench-stems");
        folder.createDirectory();
        const char* names[stems] = {"1-drums",   "2-bass",  "3-guitars", "4-keys",
                                    "5-strings", "6-winds", "7-others",  "8-click"};
        for (int i = 0; i < stems; ++i)
            writeFlacStem(folder.getChildFile(juce::String(names[i]) + ".flac"), i);
        const auto result = TolvaBuilder::build(TolvaBuilder::scan(folder), false, file, {});
        folder.deleteRecursively();
        // A failed build is only reported. The file is still returned, and a later open that fails
        // makes OpenStreamed skip with the package's error.
        if (!result.ok)
            std::fprintf(stderr, "building the package failed: %s\n", result.error.toRawUTF8());
        return file;
    }();
    return package;
}

// Filled by the open benchmarks and read by Reporter::Finalize, which prints it next to the median
// times.
std::map<std::string, double> residentDelta;

// Resident memory is measured on the process's first open, before the allocator holds on to
// memory freed by earlier opens; the streamers' threads are running and have started filling.
double firstOpenResident = 0.0;

void measureFirstOpen()
{
    const auto package = benchPackage();
    const double before = residentMegabytes();
    // The package is kept open through the sleep so the streamers' threads can start filling; it
    // closes when contents leaves scope.
    auto contents = TolvaPackage::open(package, rate, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    firstOpenResident = residentMegabytes() - before;
}

void OpenStreamed(benchmark::State& state)
{
    const auto package = benchPackage();
    for (auto _ : state)
    {
        auto contents = TolvaPackage::open(package, rate, nullptr);
        if (contents.stems == nullptr)
        {
            state.SkipWithError(contents.error.toRawUTF8());
            return;
        }
        state.PauseTiming();
        // Assigning empty contents closes the package outside the timed region, so only the open
        // itself is measured.
        contents = {};
        state.ResumeTiming();
    }
    state.counters["resident MB"] = firstOpenResident;
    residentDelta["OpenStreamed"] = firstOpenResident;
}

// The alternative: every stem decoded into memory before playing, in parallel like the reader.
void OpenDecodeAll(benchmark::State& state)
{
    const auto package = benchPackage();
    double worst = 0.0;
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        juce::ZipFile zip(package);
        // There is one slot per archive entry, and each job writes only its own index, so the jobs
        // share no writable state.
        std::vector<StemTrack> tracks(static_cast<size_t>(zip.getNumEntries()));
        {
            // Between 2 and 8 threads, whatever the CPU count. The pool lives only in this block,
            // so it is destroyed before the memory is measured.
            juce::ThreadPool pool(std::clamp(juce::SystemStats::getNumCpus(), 2, 8));
            for (int i = 0; i < zip.getNumEntries(); ++i)
            {
                pool.addJob(
                    [&, i]
                    {
                        juce::MemoryBlock bytes;
                        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
                        juce::MemoryOutputStream(bytes, false).writeFromInputStream(*in, -1);
                        TolvaPackage::decodeStem(bytes, zip.getEntry(i)->filename, rate, nullptr, {},
                                                 tracks[static_cast<size_t>(i)]);
                    });
            }
            // Polls until the pool reports no jobs left, so every stem is decoded before the
            // resident size is read.
            while (pool.getNumJobs() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The largest rise over the iterations is kept, measured while the decoded tracks are
        // still held.
        worst = std::max(worst, residentMegabytes() - before);
        state.PauseTiming();
        tracks.clear();
        state.ResumeTiming();
    }
    state.counters["resident MB"] = worst;
    residentDelta["OpenDecodeAll"] = worst;
}

// Render cost per 256-frame block, with the package's 8 streamed stems and without them.
void Render(benchmark::State& state, bool withStems)
{
    const auto package = benchPackage();
    auto contents = TolvaPackage::open(package, rate, nullptr);
    FluidSynthEngine engine; // no SoundFont: the synth's share is the same in both runs
    if (withStems)
        engine.setStems(contents.stems);
    // The song is read from the package's MIDI file, so both render runs play the same score.
    engine.loadSong(
        std::make_shared<const Song>(MidiFileReader().read(contents.midiFile.getFullPathName().toStdString(), rate)));
    engine.start();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the streamers fill their caches
    std::vector<float> left(256), right(256), click(256);
    float* out[2] = {left.data(), right.data()};
    int64_t blocks = 0;
    for (auto _ : state)
    {
        engine.render(out, 2, 256, click.data());
        // Rewinds once playback stops or passes 10 s (480,000 samples), with timing paused, so the
        // timed blocks are always playing.
        if (!engine.isPlaying() || engine.positionSamples() > 10 * 48000)
        {
            state.PauseTiming();
            engine.seekSamples(0);
            engine.start();
            state.ResumeTiming();
        }
        ++blocks;
    }
    // Underruns show whether the streamers kept up; a nonzero count makes the mixing cost
    // unreliable.
    state.counters["underruns"] = engine.takeStemUnderruns();
}

void RenderWithStems(benchmark::State& state)
{
    Render(state, true);
}
void RenderWithoutStems(benchmark::State& state)
{
    Render(state, false);
}

class Reporter : public benchmark::ConsoleReporter
{
public:
    // Keeps each benchmark's median in seconds: the adjusted real time is in the run's unit, so 12
    // ms divided by the multiplier 1,000 gives 0.012 s.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const auto name = run.run_name.function_name;
            if (run.aggregate_name == "median")
                times[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark that failed or was filtered out has no entry, and operator[] then yields 0.
        const double streamed = times["OpenStreamed"], all = times["OpenDecodeAll"];
        std::printf("\nopen -> playable, 8 FLAC stems x 5 min: %.1f ms, %.0f MB resident after the first open "
                    "(goal: <= 50 ms, <= 150 MB)\n",
                    streamed * 1e3, residentDelta["OpenStreamed"]);
        std::printf("decoding every stem up front: %.1f ms, %.0f MB resident; ratio up front / streamed = %.1f\n",
                    all * 1e3, residentDelta["OpenDecodeAll"], all / streamed);
        // 256 / 48,000 s is about 5.33 ms.
        const double blockSeconds = 256.0 / rate;
        // The synth's share cancels out in this difference; 40 µs, for example, prints as about
        // 0.75 % of the block.
        const double mix = times["RenderWithStems"] - times["RenderWithoutStems"];
        std::printf("mixing 8 streamed stems: %.1f us per 256-frame block = %.2f %% of the block's %.2f ms\n",
                    mix * 1e6, 100.0 * mix / blockSeconds, blockSeconds * 1e3);
    }

private:
    std::map<std::string, double> times;
};
} // namespace

// With aggregates only, ReportRuns sees the mean, median and deviation rows, and the median is the
// one stored.
BENCHMARK(OpenStreamed)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(OpenDecodeAll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->ReportAggregatesOnly(true);
BENCHMARK(RenderWithStems)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RenderWithoutStems)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This runs before any benchmark, so it measures the process's first open as the reported
    // resident figure requires.
    measureFirstOpen();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
