// Writes small song packages made by the package builder into a folder: the seeds of the
// package fuzz target (scripts/fuzz.sh runs this before fuzzing).
//
//   make_package_seeds FOLDER

#include "AudioFiles.h"
#include "MidiWriter.h"
#include "package/TolvaBuilder.h"

#include <iostream>

using namespace testsupport;

// Exits with 2 on a wrong argument count, and with 1 at the first seed that fails to build, naming
// it on stderr. It returns 0 after writing all four packages.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_package_seeds FOLDER\n";
        return 2;
    }
    // A relative FOLDER is taken from the working directory. An absolute one is used as it stands.
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    out.createDirectory();

    // Tiny stems keep the seeds below the fuzzer's input size limit.
    const auto tiny = [](int channels, int frames)
    {
        // Samples are ((i × 7 + c) mod 19) / 40, so they stay within 0 to 0.45. For example, c = 1
        // and i = 3 give 22 mod 19 = 3, which is 0.075.
        return makeChannels(channels, frames,
                            [](int c, int64_t i) { return static_cast<float>((i * 7 + c) % 19) / 40.0f; });
    };
    MidiWriter writer(96);
    writer.addTrack().tempo(0, 100).timeSignature(0, 3, 2).lyric(0, "La").noteOn(0, 0, 60, 90).noteOff(96, 0, 60);
    const auto midi = writer.bytes();

    struct Seed
    {
        const char* name;
        bool midi;
        bool json;
        bool flac;
    };
    // Every seed gets the same three stems. The flags choose whether song.mid and the JSON files
    // are added, and whether build is asked for FLAC.
    const Seed seeds[] = {
        {"stems-only", false, false, false},
        {"midi-and-json", true, true, false},
        {"flac", true, false, true},
        {"manifest-only", false, true, false},
    };
    int written = 0;
    for (const auto& seed : seeds)
    {
        // A fresh temporary name is turned into a directory, so each seed is scanned from its own
        // files only.
        const auto folder = juce::File::createTempFile("tolva-seed");
        folder.createDirectory();
        // The stems differ in format, channel count, sample rate and bit depth.
        writeAudioFile(folder.getChildFile("1-drums.wav"), tiny(2, 400), 8000.0, 16);
        writeAudioFile(folder.getChildFile("2-Bass DI.wav"), tiny(1, 300), 11025.0, 24);
        writeAudioFile(folder.getChildFile("8-click.aiff"), tiny(1, 200), 8000.0, 16);
        if (seed.midi)
            folder.getChildFile("song.mid").replaceWithData(midi.data(), midi.size());
        if (seed.json)
        {
            // The manifest refers to "2-Bass DI.wav" by the exact name written above, space
            // included.
            folder.getChildFile("manifest.json")
                .replaceWithText("{\"bpm\": 96, \"timeSignature\": [6, 8], \"durationSeconds\": 2, \"timing\": "
                                 "{\"audioOffsetSeconds\": 0.1}, \"stems\": [{\"family\": 7, \"file\": "
                                 "\"2-Bass DI.wav\", \"gainDb\": -3}]}");
            folder.getChildFile("delay.json").replaceWithText("{\"audioDelayMs\": 12.5}");
            folder.getChildFile("chords.json").replaceWithText("{\"chords\": [{\"time\": 0.5, \"chord\": \"Am7\"}]}");
            folder.getChildFile("lyrics.json")
                .replaceWithText("[{\"time\": 0, \"text\": \"la la\", \"words\": [{\"time\": 0.1, \"text\": "
                                 "\"la \"}]}]");
        }
        const auto plan = TolvaBuilder::scan(folder);
        const auto result =
            TolvaBuilder::build(plan, seed.flac, out.getChildFile(juce::String(seed.name) + ".tolva"), {});
        // The working folder is deleted before the result is checked, so a failed build does not
        // leave it behind.
        folder.deleteRecursively();
        if (!result.ok)
        {
            std::cerr << seed.name << ": " << result.error << '\n';
            return 1;
        }
        ++written;
    }
    std::cout << "wrote " << written << " seed packages to " << out.getFullPathName() << '\n';
    return 0;
}
