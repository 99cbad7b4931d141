// MIDI file to complete Song: throughput on the largest corpus files, side by side with Debian's
// midicsv parsing the same files (a separate process writing its CSV to /dev/null).
//
// Every read is measured twice: with the C library's default heap, which hands large freed blocks
// back to the system so that the next read touches fresh pages, and with a warm heap that keeps
// freed memory in the process. On machines where a fresh page is expensive (virtual machines
// that report freed pages to their host) the first figure is dominated by page faults; the
// second is the reader's own work. Times are the median of five repetitions.
//
//   build/bench/bench_midi_reader [--benchmark_min_time=1]

#include "MedianReporter.h"
#include "song/MidiFileReader.h"
#include "song/Smf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

std::vector<fs::path> largestCorpusFiles(size_t count)
{
    std::vector<fs::path> files;
    const fs::path corpus = TOLVA_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        return files;

    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_regular_file() && entry.path().parent_path().filename() != "malformed"
            && entry.path().filename() != "MANIFEST.tsv")
            files.push_back(entry.path());

    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
    files.resize(std::min(count, files.size()));
    return files;
}

bool heapKeptWarm = false;

void keepHeapWarm()
{
    if (!heapKeptWarm)
    {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        heapKeptWarm = true;
    }
}

void readSong(benchmark::State& state, const fs::path& path, bool warmHeap)
{
    if (warmHeap)
        keepHeapWarm();
    else if (heapKeptWarm)
    {
        state.SkipWithError("the default-heap runs must come before the warm-heap runs");
        return;
    }

    const MidiFileReader reader;
    size_t events = 0;
    for (auto _ : state)
    {
        Song song = reader.read(path.string(), 48000.0);
        events = song.events.size();
        benchmark::DoNotOptimize(song.events.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<uintmax_t>(state.iterations()) * fs::file_size(path)));
    state.counters["events"] = static_cast<double>(events);
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
}

void parseOnly(benchmark::State& state, const fs::path& path)
{
    for (auto _ : state)
    {
        smf::MidiFile file;
        benchmark::DoNotOptimize(file.read(path.string()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<uintmax_t>(state.iterations()) * fs::file_size(path)));
}

void midicsv(benchmark::State& state, const fs::path& path)
{
    const std::string file = path.string();
    for (auto _ : state)
    {
        char* argv[] = {const_cast<char*>("midicsv"), const_cast<char*>(file.c_str()), const_cast<char*>("/dev/null"),
                        nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "midicsv", nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError("midicsv is not installed (Debian package midicsv)");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("midicsv failed on the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<uintmax_t>(state.iterations()) * fs::file_size(path)));
}

// Prints the usual table, then one line per file with the ratio of midicsv's time to ours.
class RatioReporter : public MedianReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMedian wall time per file; MB/s of the file; ratio = midicsv time / our time (above 1: we are "
                    "faster)\n");
        std::printf("%-34s %14s %14s %14s %12s %12s\n", "file", "default heap", "warm heap", "midicsv", "ratio",
                    "ratio warm");
        for (const auto& [file, path] : paths)
        {
            const double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
            const double cold = median("ReadSong/" + file);
            const double warm = median("ReadSongWarmHeap/" + file);
            const double other = median("Midicsv/" + file);
            std::printf("%-34s %6.2f ms %4.0f %6.2f ms %4.0f %11.2f ms %12.2f %12.2f\n", file.c_str(), cold * 1e3,
                        megabytes / cold, warm * 1e3, megabytes / warm, other * 1e3, other / cold, other / warm);
        }
    }

    std::map<std::string, fs::path> paths;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    const auto files = largestCorpusFiles(4);
    if (files.empty())
    {
        std::fprintf(stderr, "The MIDI corpus is not available at %s\n", TOLVA_CORPUS_DIR);
        return 1;
    }

    RatioReporter reporter;
    const auto add = [](const std::string& name, auto function, const fs::path& path, auto... extra)
    {
        benchmark::RegisterBenchmark(name.c_str(), function, path, extra...)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };

    // Registration order is run order: the default heap first, the warm heap last.
    for (const auto& path : files)
    {
        const std::string name = path.filename().string();
        reporter.paths[name] = path;
        add("ReadSong/" + name, readSong, path, false);
        add("ParseOnly/" + name, parseOnly, path);
        add("Midicsv/" + name, midicsv, path);
    }
    for (const auto& path : files)
        add("ReadSongWarmHeap/" + path.filename().string(), readSong, path, true);

    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
