// The engine's render of a whole song against bare FluidSynth playing the same events with the
// same SoundFont and settings, side by side in one run. Both run in host blocks of 256 frames and
// split them at event times; the difference is what the engine adds: the transformer, the
// family mixer, note bookkeeping, meters, the click and the stem mix.
//
//   build/bench/bench_engine                      time, median of five runs each, and the ratio
//   build/bench/bench_engine --only=engine|bare [--seconds=S]
//                                                 one render (of the first S seconds) for an
//                                                 instruction count; scripts/bench.sh runs both
//                                                 under callgrind, collecting inside timedRender*

#include "MedianReporter.h"
#include "engine/FluidSynthEngine.h"
#include "song/MidiFileReader.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace
{
const std::string soundFont = TOLVA_BENCH_SOUNDFONT;
const fs::path songPath = fs::path(TOLVA_CORPUS_DIR) / "karaoke" / "mtok__What_a_Fool_Believes.kar";
// Both paths use the same block size and rate, so the difference in time is the engine's own work.
constexpr int blockSize = 256;
constexpr double rate = 48000.0;

// A function-local static: the file is parsed on the first call, and every repetition and
// renderOnce share that one Song.
std::shared_ptr<const Song> loadBenchSong()
{
    static std::shared_ptr<const Song> song =
        std::make_shared<const Song>(MidiFileReader().read(songPath.string(), rate));
    return song;
}

// Rendering stops at the last event's sample, so tails after it are not rendered; an empty song
// gives 0 frames.
int64_t songFrames(const Song& song)
{
    return song.events.empty() ? 0 : song.events.back().sample;
}

// FluidSynth with the engine's settings and nothing else.
class BareSynth
{
public:
    BareSynth()
    {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", rate);
        synth = new_fluid_synth(settings);
        fluid_synth_set_polyphony(synth, 256);
        fluid_synth_set_gain(synth, 0.5f);
        fluid_synth_set_reverb_group_roomsize(synth, -1, 0.5);
        fluid_synth_set_reverb_group_damp(synth, -1, 0.5);
        fluid_synth_set_reverb_group_width(synth, -1, 50.0);
        fluid_synth_set_reverb_group_level(synth, -1, 0.1);
        fluid_synth_set_chorus_group_nr(synth, -1, 0);
        fluid_synth_set_chorus_group_level(synth, -1, 0.0);
        fluid_synth_chorus_on(synth, -1, 0);
        fluid_synth_sfload(synth, soundFont.c_str(), 1);
    }
    // The synth is deleted before the settings it was created from.
    ~BareSynth()
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }

    // The same reset the engine does before a song: silence, then two seconds for the tails.
    void reset()
    {
        fluid_synth_all_sounds_off(synth, -1);
        fluid_synth_system_reset(synth);
        float l[512], r[512];
        // 2 * 48000 / 512 + 1 = 188 writes of 512 frames, which is 96,256 frames, just over two
        // seconds at 48 kHz; the output is discarded.
        for (int i = 0; i < 2 * 48000 / 512 + 1; ++i)
            fluid_synth_write_float(synth, 512, l, 0, 1, r, 0, 1);
    }

    void send(const std::vector<uint8_t>& b)
    {
        // Only channel messages, status 0x80 to 0xEF, with at least one data byte pass; shorter,
        // system and meta messages are dropped.
        if (b.size() < 2 || b[0] < 0x80 || b[0] > 0xEF)
            return;
        const int channel = b[0] & 0x0F;
        const int d1 = b[1] & 0x7F;
        // A missing second data byte counts as 0, so two-byte messages such as program change have
        // d2 = 0.
        const int d2 = b.size() > 2 ? b[2] & 0x7F : 0;
        switch (b[0] & 0xF0)
        {
            case 0x80: fluid_synth_noteoff(synth, channel, d1); break;
            // A note-on with velocity 0 acts as a note-off.
            case 0x90:
                if (d2 > 0)
                    fluid_synth_noteon(synth, channel, d1, d2);
                else
                    fluid_synth_noteoff(synth, channel, d1);
                break;
            case 0xA0: fluid_synth_key_pressure(synth, channel, d1, d2); break;
            case 0xB0: fluid_synth_cc(synth, channel, d1, d2); break;
            case 0xC0: fluid_synth_program_change(synth, channel, d1); break;
            case 0xD0: fluid_synth_channel_pressure(synth, channel, d1); break;
            // Fourteen bits with the low byte first: d1 = 0 and d2 = 64 give 8192, the centre.
            case 0xE0: fluid_synth_pitch_bend(synth, channel, (d2 << 7) | d1); break;
            default: break;
        }
    }

    fluid_synth_t* synth;

private:
    fluid_settings_t* settings;
};

// Shared by both paths and allocated once, outside any timed region.
std::vector<float> left(blockSize), right(blockSize), click(blockSize);

// noinline keeps each timed render a separate function, so a profiler can collect inside it alone.
__attribute__((noinline)) void timedRenderEngine(FluidSynthEngine& engine, int64_t frames)
{
    float* out[2] = {left.data(), right.data()};
    // Frames are rounded up to whole blocks: 100 frames still renders one block of 256.
    for (int64_t done = 0; done < frames; done += blockSize)
        engine.render(out, 2, blockSize, click.data());
}

// cursor walks the events once. Every event due at or before the current sample is sent, then the
// synth renders up to the next event. For a block at 512 with an event at 600, 88 frames are
// rendered, then the event is sent at 600.
__attribute__((noinline)) void timedRenderBare(BareSynth& bare, const Song& song, int64_t frames)
{
    size_t cursor = 0;
    for (int64_t blockStart = 0; blockStart < frames; blockStart += blockSize)
    {
        int done = 0;
        while (done < blockSize)
        {
            const int64_t now = blockStart + done;
            int64_t chunk = blockSize - done;
            while (cursor < song.events.size())
            {
                const auto& event = song.events[cursor];
                if (event.sample > now)
                {
                    chunk = std::min(chunk, event.sample - now);
                    break;
                }
                bare.send(event.bytes);
                ++cursor;
            }
            fluid_synth_write_float(bare.synth, static_cast<int>(chunk), left.data() + done, 0, 1, right.data() + done,
                                    0, 1);
            done += static_cast<int>(chunk);
        }
    }
}

// Used both by the benchmark and by renderOnce, so the two prepare the engine the same way.
void prepareEngine(FluidSynthEngine& engine, const std::shared_ptr<const Song>& song)
{
    engine.loadSong(song);
    engine.start();
}

void Engine(benchmark::State& state)
{
    const auto song = loadBenchSong();
    FluidSynthEngine engine;
    std::string error;
    if (!engine.loadSoundFont(soundFont, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const int64_t frames = songFrames(*song);
    for (auto _ : state)
    {
        // Loading and starting the song stay outside the timed region.
        state.PauseTiming();
        prepareEngine(engine, song);
        state.ResumeTiming();
        timedRenderEngine(engine, frames);
    }
    // Song seconds times iterations over wall time: a 240 s song rendered in 4 s shows 60.
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void Bare(benchmark::State& state)
{
    const auto song = loadBenchSong();
    BareSynth bare;
    const int64_t frames = songFrames(*song);
    for (auto _ : state)
    {
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
        timedRenderBare(bare, *song, frames);
    }
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

class RatioReporter : public MedianReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark that was skipped has no median; the NaN carries through the division and no
        // line is printed.
        const double ratio = median("Engine") / median("Bare");
        if (!std::isnan(ratio))
            std::printf("\n%s: engine / bare FluidSynth wall time = %.3f (goal: at most 1.05)\n",
                        songPath.filename().c_str(), ratio);
    }
};

// Returns 0 after a render, 1 when the SoundFont fails to load, and 2 for any other --only value.
int renderOnce(const std::string& which, double seconds)
{
    const auto song = loadBenchSong();
    int64_t frames = songFrames(*song);
    // A seconds value of 0 or less renders the whole song; --seconds=10 caps it at 480,000 frames.
    if (seconds > 0.0)
        frames = std::min(frames, static_cast<int64_t>(seconds * rate));
    if (which == "engine")
    {
        FluidSynthEngine engine;
        std::string error;
        if (!engine.loadSoundFont(soundFont, error))
            return 1;
        prepareEngine(engine, song);
        timedRenderEngine(engine, frames);
        return 0;
    }
    if (which == "bare")
    {
        BareSynth bare;
        bare.reset();
        timedRenderBare(bare, *song, frames);
        return 0;
    }
    return 2;
}
} // namespace

// One iteration per repetition and five repetitions, reported as aggregates only; "Engine" and
// "Bare" are the names RatioReporter looks up.
BENCHMARK(Engine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Bare)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    std::string only;
    double seconds = 0.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--only=", 7) == 0)
            only = argv[i] + 7;
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atof(argv[i] + 10);
    }
    // This mode returns before benchmark::Initialize and before the song check below.
    if (!only.empty())
        return renderOnce(only, seconds);
    if (!fs::exists(songPath))
    {
        std::fprintf(stderr, "The corpus song %s is missing\n", songPath.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
