#include "render/RenderJob.h"
#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "MidiWriter.h"
#include "TempFolder.h"
#include "package/TolvaPackage.h"
#include "song/MidiFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

using namespace testsupport;

namespace
{
// Every folder of these tests is a fresh temporary one.
struct Folder : TempFolder
{
    Folder()
        : TempFolder("tolva-render-test")
    {
    }
};

// Piano on channels 1 and 3, a bass on channel 2 and drums; with `turn`, channel 3 turns from
// piano to strings half way.
juce::File writeBandSong(const juce::File& file, int bars = 2, int velocity = 100, bool turn = true)
{
    MidiWriter writer(480);
    writer.addTrack().tempo(0, 120);
    auto& piano = writer.addTrack();
    auto& bass = writer.addTrack();
    auto& drums = writer.addTrack();
    auto& turning = writer.addTrack();
    // Every channel sets its volume and expression, as most files do.
    auto levels = [](TrackBuilder& track, int channel) {
        track.raw(0, {uint8_t(0xB0 | channel), 7, 100}).raw(0, {uint8_t(0xB0 | channel), 11, 120});
    };
    piano.programChange(0, 0, 0);
    bass.programChange(0, 1, 33);
    turning.programChange(0, 2, 0);
    levels(piano, 0);
    levels(bass, 1);
    levels(drums, 9);
    levels(turning, 2);
    for (int beat = 0; beat < bars * 4; ++beat)
    {
        const int64_t at = beat * 480;
        piano.noteOn(at, 0, 60 + beat % 5, velocity).noteOff(at + 400, 0, 60 + beat % 5);
        bass.noteOn(at, 1, 36 + beat % 3, velocity).noteOff(at + 400, 1, 36 + beat % 3);
        drums.noteOn(at, 9, 36, velocity).noteOff(at + 100, 9, 36);
        if (turn && beat == bars * 2)
            turning.programChange(at, 2, 40); // from piano to strings
        turning.noteOn(at, 2, 72, velocity).noteOff(at + 400, 2, 72);
    }
    const auto bytes = writer.bytes();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

RenderStatus runToEnd(RenderJob& job, int timeoutSeconds = 120)
{
    for (int i = 0; i < timeoutSeconds * 20; ++i)
    {
        const auto status = job.status();
        if (status.finished)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job did not finish";
    return job.status();
}

RenderOptions internalOptions(const juce::File& output, std::vector<juce::File> files)
{
    RenderOptions options;
    options.internal = true;
    options.soundFontPath = enginetest::soundFont;
    options.outputFolder = output;
    options.files = std::move(files);
    return options;
}

std::vector<std::vector<float>> readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
    return channels;
}

// The stems of the plain per-pass render: the whole song, each pass on a fresh synth with only its
// family switched on. The synth first hears the song's program changes alone (no notes, so no
// sound), so that it knows every channel's family when the faders are pushed. `channelFamilies`
// gives each channel's family; with `muteOthers` the other families' channels are muted instead
// of only faded to CC7 0 (their voices then do not run at all).
std::map<int, std::vector<std::vector<float>>> plainPasses(const std::shared_ptr<const Song>& song,
                                                           const std::vector<int>& families,
                                                           const std::map<int, int>& channelFamilies = {},
                                                           bool muteOthers = false)
{
    Song programs = *song;
    programs.events.clear();
    for (const auto& e : song->events)
    {
        if (e.bytes.size() >= 2 && (e.bytes[0] & 0xF0) == 0xC0)
        {
            programs.events.push_back(e);
            programs.events.back().sample = 0;
        }
    }
    std::map<int, std::vector<std::vector<float>>> stems;
    float left[1024], right[1024];
    float* buffers[2] = {left, right};
    for (const int family : families)
    {
        FluidSynthEngine engine;
        std::string error;
        EXPECT_TRUE(engine.loadSoundFont(enginetest::soundFont, error));
        if (!muteOthers)
        {
            // Fading needs the families known before the first block; muting does not. (Priming
            // also moves the synth's clock, and the reverb's modulation with it.)
            engine.loadSong(std::make_shared<const Song>(programs));
            engine.start();
            engine.render(buffers, 2, 1024, nullptr);
        }
        engine.loadSong(song);
        for (int f = 0; f < 8; ++f)
        {
            engine.setFamilyVolume(f, 127);
            engine.setFamilyEnabled(f, f == family);
        }
        for (const auto& [channel, channelFamily] : channelFamilies)
            engine.setChannelMuted(channel, muteOthers && channelFamily != family);
        engine.start();
        std::vector<std::vector<float>> out(2);
        while (engine.isPlaying())
        {
            engine.render(buffers, 2, 1024, nullptr);
            out[0].insert(out[0].end(), left, left + 1024);
            out[1].insert(out[1].end(), right, right + 1024);
        }
        stems[family] = std::move(out);
    }
    return stems;
}

double snrDb(const std::vector<std::vector<float>>& reference, const std::vector<std::vector<float>>& test)
{
    double signal = 0.0, noise = 0.0;
    for (size_t c = 0; c < reference.size(); ++c)
    {
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            const double r = reference[c][i];
            const double t = i < test[c].size() ? test[c][i] : 0.0;
            signal += r * r;
            noise += (r - t) * (r - t);
        }
    }
    return noise == 0.0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

TEST(RenderJob, RendersOneStemPerFamilyIntoAPackage)
{
    Folder folder;
    const auto midi = writeBandSong(folder.dir.getChildFile("Band Song.mid"), 2, 100, false);
    auto options = internalOptions(folder.dir.getChildFile("out"), {midi});
    options.outputFolder.createDirectory();
    options.keepWav = true;
    options.flac = false;
    RenderJob job(nullptr, options);
    const auto status = runToEnd(job);

    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.phase, "Done");
    EXPECT_EQ(status.error, juce::String());
    EXPECT_EQ(status.songCount, 1);
    EXPECT_EQ(status.passCount, 3);
    EXPECT_DOUBLE_EQ(status.doneSeconds, status.totalSeconds);
    ASSERT_EQ(status.log.size(), 1) << status.log.joinIntoString("\n");
    EXPECT_TRUE(status.log[0].matchesWildcard("Created Band Song.tolva (*.* MB)", false)) << status.log[0];

    const auto wavFolder = options.outputFolder.getChildFile("Band Song_wav");
    for (const auto* name : {"song.mid", "1-drums.wav", "2-bass.wav", "4-keys.wav"})
        EXPECT_TRUE(wavFolder.getChildFile(name).existsAsFile()) << name;
    EXPECT_FALSE(wavFolder.getChildFile("3-guitars.wav").exists());

    const auto contents = TolvaPackage::open(options.outputFolder.getChildFile("Band Song.tolva"), 48000.0, nullptr);
    ASSERT_EQ(contents.error, juce::String());
    ASSERT_EQ(contents.stems->tracks.size(), 3u);

    // Each stem equals the plain per-pass render of the whole song with only its family playing,
    // on a synth started the same way (the reverb's modulation runs from the synth's creation, so
    // renders that start at other synth times differ by about -50 dB in the reverb alone): at
    // least 60 dB SNR. Where the other families are merely faded to CC7 0, their voices still run
    // and leave a residue in the drums at about -36 dB; the stems here do not run them at all.
    const auto song =
        std::make_shared<const Song>(MidiFileReader().read(midi.getFullPathName().toStdString(), 48000.0));
    const std::map<int, int> channelFamilies = {{0, 3}, {1, 1}, {2, 3}, {9, 0}};
    const auto reference = plainPasses(song, {0, 1, 3}, channelFamilies, true);
    const auto faded = plainPasses(song, {0}, channelFamilies, false);
    const std::pair<const char*, int> stems[] = {{"1-drums.wav", 0}, {"2-bass.wav", 1}, {"4-keys.wav", 3}};
    for (const auto& [name, family] : stems)
    {
        const auto rendered = readWav(wavFolder.getChildFile(name));
        ASSERT_EQ(rendered.size(), 2u);
        const auto& plain = reference.at(family);
        EXPECT_NEAR(static_cast<double>(rendered[0].size()), static_cast<double>(plain[0].size()), 1024.0) << name;
        const double snr = snrDb(plain, rendered);
        EXPECT_GE(snr, 60.0) << name;
        RecordProperty(std::string("snr ") + name, std::to_string(snr));
    }
    RecordProperty("snr drums against the faded render",
                   std::to_string(snrDb(faded.at(0), readWav(wavFolder.getChildFile("1-drums.wav")))));
}

// WAV stems that are not kept go straight into the package; it holds the same entries, in the same
// order and with the same bytes, as the package the builder makes from the kept folder.
TEST(RenderJob, WavStemsGoStraightIntoThePackage)
{
    Folder folder;
    const auto midi = writeBandSong(folder.dir.getChildFile("Straight.mid"), 3);
    auto render = [&](const juce::File& output, bool keepWav)
    {
        output.createDirectory();
        auto options = internalOptions(output, {midi});
        options.keepWav = keepWav;
        options.flac = false;
        RenderJob job(nullptr, options);
        const auto status = runToEnd(job);
        EXPECT_EQ(status.error, juce::String());
        EXPECT_EQ(status.phase, "Done");
        return output.getChildFile("Straight.tolva");
    };
    const auto built = render(folder.dir.getChildFile("built"), true);
    const auto straight = render(folder.dir.getChildFile("straight"), false);
    EXPECT_FALSE(straight.getSiblingFile("Straight.tolva.part").exists());
    EXPECT_FALSE(straight.getSiblingFile("Straight_wav").exists());

    juce::ZipFile a(built), b(straight);
    ASSERT_EQ(a.getNumEntries(), 5); // song.mid and four stems
    ASSERT_EQ(b.getNumEntries(), a.getNumEntries());
    auto bytes = [](juce::ZipFile& zip, int index)
    {
        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
        juce::MemoryBlock block;
        in->readIntoMemoryBlock(block);
        return block;
    };
    for (int i = 0; i < a.getNumEntries(); ++i)
    {
        EXPECT_EQ(b.getEntry(i)->filename, a.getEntry(i)->filename);
        EXPECT_TRUE(bytes(b, i) == bytes(a, i)) << a.getEntry(i)->filename;
    }
    EXPECT_EQ(std::system(("unzip -tqq '" + straight.getFullPathName() + "' >/dev/null").toRawUTF8()), 0);
    const auto contents = TolvaPackage::open(straight, 48000.0, nullptr);
    EXPECT_EQ(contents.error, juce::String());
}

// A channel that changes program mid-song plays into two stems, each note into the stem of the
// program it was struck with.
TEST(RenderJob, ProgramChangesMidSongGoToTheirOwnStem)
{
    Folder folder;
    MidiWriter writer(480);
    writer.addTrack().tempo(0, 120);
    writer.addTrack()
        .programChange(0, 0, 0)
        .noteOn(0, 0, 60, 110)
        .noteOff(480, 0, 60) // piano for 0.5 s
        .programChange(1920, 0, 40)
        .noteOn(3840, 0, 67, 110) // violin from 4 s
        .noteOff(4320, 0, 67);
    const auto bytes = writer.bytes();
    const auto midi = folder.dir.getChildFile("turn.mid");
    midi.replaceWithData(bytes.data(), bytes.size());
    auto options = internalOptions(folder.dir, {midi});
    options.keepWav = true;
    options.flac = false;
    RenderJob job(nullptr, options);
    ASSERT_EQ(runToEnd(job).error, juce::String());

    auto energy = [](const std::vector<std::vector<float>>& stem, double from, double to)
    {
        double sum = 0.0;
        for (const auto& channel : stem)
            for (auto i = static_cast<size_t>(from * 48000); i < std::min(channel.size(), size_t(to * 48000)); ++i)
                sum += double(channel[i]) * channel[i];
        return sum;
    };
    const auto keys = readWav(folder.dir.getChildFile("turn_wav").getChildFile("4-keys.wav"));
    const auto strings = readWav(folder.dir.getChildFile("turn_wav").getChildFile("5-strings.wav"));
    ASSERT_FALSE(keys.empty());
    ASSERT_FALSE(strings.empty());
    EXPECT_GT(energy(keys, 0.0, 0.5), 1.0);
    EXPECT_GT(energy(strings, 4.0, 4.5), 1.0);
    EXPECT_LT(energy(keys, 4.0, 4.5), 1e-6 * energy(keys, 0.0, 0.5));       // no violin in the keys
    EXPECT_LT(energy(strings, 0.0, 0.5), 1e-6 * energy(strings, 4.0, 4.5)); // no piano in the strings
}

TEST(RenderJob, SkipsUnreadableAndNotelessFiles)
{
    Folder folder;
    const auto broken = folder.dir.getChildFile("broken.mid");
    broken.replaceWithText("not midi");
    MidiWriter writer;
    writer.addTrack().tempo(0, 100).text(0, "no notes here");
    const auto bytes = writer.bytes();
    const auto empty = folder.dir.getChildFile("empty.mid");
    empty.replaceWithData(bytes.data(), bytes.size());
    RenderJob job(nullptr, internalOptions(folder.dir, {broken, empty, folder.dir.getChildFile("missing.mid")}));
    const auto status = runToEnd(job);
    EXPECT_EQ(status.log, juce::StringArray("Skipped broken.mid: cannot be read.", "Skipped empty.mid: no notes.",
                                            "Skipped missing.mid: cannot be read."));
    EXPECT_EQ(status.songCount, 0);
    EXPECT_EQ(status.phase, "Done");

    const auto estimate = RenderJob::estimate({broken, empty}, false, true);
    EXPECT_EQ(estimate.songs, 0);
    EXPECT_EQ(estimate.messages,
              juce::StringArray("broken.mid cannot be read.", "empty.mid has no notes and is skipped."));
}

TEST(RenderJob, DemoRendersThirtySecondsAndFadesOut)
{
    Folder folder;
    const auto midi = writeBandSong(folder.dir.getChildFile("long.mid"), 20); // 40 s
    auto options = internalOptions(folder.dir, {midi});
    options.demo = true;
    options.keepWav = true;
    options.flac = false;
    RenderJob job(nullptr, options);
    const auto status = runToEnd(job);
    ASSERT_EQ(status.error, juce::String());
    EXPECT_TRUE(folder.dir.getChildFile("long (demo 30s).tolva").existsAsFile());
    const auto keys = readWav(folder.dir.getChildFile("long (demo 30s)_wav").getChildFile("4-keys.wav"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 1'440'000u);
    EXPECT_EQ(keys[0].back(), 0.0f);
    float fadePeak = 0.0f, before = 0.0f;
    for (size_t i = keys[0].size() - 480; i < keys[0].size(); ++i)
        fadePeak = std::max(fadePeak, std::abs(keys[0][i]));
    for (size_t i = keys[0].size() - 24000; i < keys[0].size() - 4800; ++i)
        before = std::max(before, std::abs(keys[0][i]));
    EXPECT_LT(fadePeak, before * 0.15f); // the last 10 ms are at most a tenth of full level

    const auto estimate = RenderJob::estimate({midi}, true, true);
    EXPECT_EQ(estimate.songs, 1);
    EXPECT_EQ(estimate.passes, 4);
    EXPECT_NEAR(estimate.seconds, (30.0 + 2.0) * 4 / 15.0, 1e-9);
}

TEST(RenderJob, WarnsWhenAPassClips)
{
    Folder folder;
    MidiWriter writer;
    auto& t = writer.addTrack();
    for (int key = 40; key < 88; ++key)
        t.noteOn(0, 0, key, 127);
    for (int key = 40; key < 88; ++key)
        t.noteOff(9600, 0, key);
    const auto bytes = writer.bytes();
    const auto midi = folder.dir.getChildFile("loud.mid");
    midi.replaceWithData(bytes.data(), bytes.size());
    auto options = internalOptions(folder.dir, {midi});
    options.synthSettings.gain = 100;
    RenderJob job(nullptr, options);
    const auto status = runToEnd(job);
    const int line =
        status.log.indexOf("Warning: 4 keys clipped. Lower the SoundFont gain in Settings and render again.");
    ASSERT_GE(line, 0) << status.log.joinIntoString("\n");
    EXPECT_EQ(status.logSongs[line], "loud");                          // the command line names the song with it
    EXPECT_TRUE(folder.dir.getChildFile("loud.tolva").existsAsFile()); // the package is still made
}

// Kept WAV folder or stems written straight into the package: a stop leaves neither behind.
TEST(RenderJob, StopDuringAPassLeavesNothing)
{
    for (const bool keepWav : {true, false})
    {
        Folder folder;
        const auto midi = writeBandSong(folder.dir.getChildFile("stop.mid"), 120); // four minutes
        auto options = internalOptions(folder.dir, {midi});
        options.keepWav = keepWav;
        options.flac = false;
        RenderJob job(nullptr, options);
        for (int i = 0; i < 200 && job.status().passIndex < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job.requestStop();
        const auto status = runToEnd(job);
        EXPECT_TRUE(status.stopped);
        EXPECT_EQ(status.phase, "Stopped");
        EXPECT_EQ(status.error, juce::String());
        EXPECT_FALSE(folder.dir.getChildFile("stop_wav").exists());
        EXPECT_FALSE(folder.dir.getChildFile("stop.tolva").exists());
        EXPECT_FALSE(folder.dir.getChildFile("stop.tolva.part").exists()) << keepWav;
    }
}

TEST(RenderJob, ASoundFontThatDoesNotLoadEndsTheJob)
{
    Folder folder;
    auto options = internalOptions(folder.dir, {writeBandSong(folder.dir.getChildFile("x.mid"))});
    options.soundFontPath = "/nonexistent/font.sf2";
    RenderJob job(nullptr, options);
    const auto status = runToEnd(job);
    EXPECT_EQ(status.error, "Cannot load the SoundFont: FluidSynth could not load SoundFont:\n/nonexistent/font.sf2");
    EXPECT_EQ(status.phase, "Stopped");
    EXPECT_TRUE(status.finished);
}

TEST(RenderJob, NamesAndWavWriting)
{
    EXPECT_EQ(RenderJob::outputBaseName(juce::File("/a/My Song.mid"), true), "My Song (demo 30s)");
    EXPECT_EQ(RenderJob::stemFileName(0), "1-drums.wav");
    EXPECT_EQ(RenderJob::stemFileName(6), "7-others.wav");
    EXPECT_EQ(RenderJob::familyName(9), "others");

    Folder folder;
    juce::String error;
    const std::vector<std::vector<float>> channels = {{0.0f, 0.5f, -0.5f, 0.25f}};
    ASSERT_TRUE(RenderJob::writeWav(folder.dir.getChildFile("x.wav"), channels, 1, 3, 44100.0, error)) << error;
    const auto back = readWav(folder.dir.getChildFile("x.wav"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_FALSE(RenderJob::writeWav(juce::File("/nonexistent/x.wav"), channels, 0, 4, 48000.0, error));
    EXPECT_EQ(error, "Cannot write /nonexistent/x.wav");
}
} // namespace
