/*
 * Tests the application's command-line helpers: build-date formatting, the window title, picking a
 * song file out of a command line, suppressing a repeated open, and the headless commands
 * `--version`, `--help`, `--inspect`, `--make-package` and `--render-internal`.
 * `runHeadlessCommand` and `runRenderCommand` write to the streams they are given and return an
 * optional exit status. An empty optional means the arguments hold no headless command, so the
 * application starts normally. Tests that pass relative paths switch the current working directory
 * first and restore it afterwards, so later tests see the original directory.
 */
#include "app/CommandLine.h"
#include "app/BuildInfo.h"
#include "app/TolvaApplication.h"

#include "AudioFiles.h"
#include "MidiWriter.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::TempFile;

// The compiler-style date pads a one-digit day with a space ("Mar  5"). The formatter drops that
// padding and reorders the parts, so "Mar  5 2026" becomes "5 Mar 2026" and the time is appended
// unchanged. The leading '*' in the wildcard accepts a day of either width.
TEST(BuildInfo, FormatsTheCompilersDateAndTime)
{
    EXPECT_EQ(formatBuildDateTime("Mar  5 2026", "09:07:00"), "5 Mar 2026 09:07:00");
    EXPECT_EQ(formatBuildDateTime("Dec 14 2026", "23:59:59"), "14 Dec 2026 23:59:59");
    EXPECT_TRUE(tolvaBuildDateTime().matchesWildcard("* ??? 20?? ??:??:??", false));
}

// The expected titles show the rule: four spaces, "web:" and the host, plus ":port" unless the
// port is 80. Port 0 leaves the bare application name.
TEST(WindowTitle, ShowsTheHostAndAnyPortOtherThan80)
{
    EXPECT_EQ(TolvaApplication::MainWindow::titleFor("Tolva Studio", 8080), "Tolva Studio    web:tolva.local:8080");
    EXPECT_EQ(TolvaApplication::MainWindow::titleFor("Tolva Studio", 80), "Tolva Studio    web:tolva.local");
    EXPECT_EQ(TolvaApplication::MainWindow::titleFor("Tolva Studio", 0), "Tolva Studio"); // no server listens
}

// Both song-like files start with the MIDI header bytes but differ in extension case (.mid, .KAR).
// The text file and the "PK" package test that only song and package extensions are picked.
class SongFileInCommandLine : public testing::Test
{
protected:
    TempFile first{std::vector<uint8_t>{'M', 'T', 'h', 'd'}, ".mid"};
    TempFile second{std::vector<uint8_t>{'M', 'T', 'h', 'd'}, ".KAR"};
    TempFile text{std::string("hello"), ".txt"};
    TempFile package{std::string("PK"), ".tolva"};
};

TEST_F(SongFileInCommandLine, TakesTheFirstExistingSongFile)
{
    const auto pick = [](const juce::String& commandLine) { return findSongFileInCommandLine(commandLine); };

    EXPECT_EQ(pick(juce::String(first.path()) + " " + second.path()).getFullPathName(), juce::String(first.path()));
    EXPECT_EQ(pick(juce::String(text.path()) + " /missing/song.mid " + second.path()).getFullPathName(),
              juce::String(second.path()));
    EXPECT_EQ(pick("\"" + juce::String(package.path()) + "\"").getFullPathName(), juce::String(package.path()));
    EXPECT_EQ(pick(text.path() + std::string(" /missing/song.mid")), juce::File());
    EXPECT_EQ(pick(""), juce::File());
}

TEST_F(SongFileInCommandLine, QuotedPathsWithSpacesAndRelativePaths)
{
    // `createTempFile` only yields an unused name, and `createDirectory` turns that name into a
    // folder; the space in the name exercises quoting.
    const juce::File folder = juce::File::createTempFile("tolva cmdline");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File song = folder.getChildFile("My Song.midi");
    ASSERT_TRUE(song.replaceWithText("x"));

    // A leading flag is skipped and the quoted absolute path with a space is kept whole; the .midi
    // extension also counts as a song.
    EXPECT_EQ(findSongFileInCommandLine("--flag \"" + song.getFullPathName() + "\""), song);

    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    // The bare quoted name can only resolve against the working directory. The directory is
    // restored before cleanup so later tests do not run inside a deleted folder.
    ASSERT_TRUE(folder.setAsCurrentWorkingDirectory());
    EXPECT_EQ(findSongFileInCommandLine("\"My Song.midi\""), song);
    previous.setAsCurrentWorkingDirectory();

    folder.deleteRecursively();
}

// The arguments are the previous file and time, then the new file and time, in milliseconds. It is
// a repeat only for the same file less than 3000 ms later: 1000 ms is a repeat, while exactly 3000
// and 4000 are not. A different file, or an empty previous file, is never a repeat.
TEST(RepeatedOpen, TheSameFileWithinThreeSecondsOpensOnce)
{
    const juce::File a("/songs/a.mid");
    const juce::File b("/songs/b.mid");
    EXPECT_TRUE(isRepeatedOpen(a, 10000, a, 11000));
    EXPECT_FALSE(isRepeatedOpen(a, 10000, a, 14000));
    EXPECT_FALSE(isRepeatedOpen(a, 10000, a, 13000));
    EXPECT_FALSE(isRepeatedOpen(a, 10000, b, 10500));
    EXPECT_FALSE(isRepeatedOpen(juce::File(), 0, a, 100));
    // The counter is treated as unsigned 32-bit, so 0x100 - 0xFFFFFF00 wraps to 0x200 = 512 ms,
    // inside the window.
    EXPECT_TRUE(isRepeatedOpen(a, 0xFFFFFF00u, a, 0x00000100u)); // across the counter wrap: 512 ms
}

namespace
{
// The status is left empty when the arguments were not a headless command.
struct CommandResult
{
    std::optional<int> status;
    std::string out, err;
};

CommandResult run(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const auto status = runHeadlessCommand(args, out, err);
    return {status, out.str(), err.str()};
}
} // namespace

// `--version` and `--help` finish with status 0. No arguments, or a plain song path, return no
// status at all, which tells the caller to start the GUI.
TEST(HeadlessCommands, HelpVersionAndOrdinaryStarts)
{
    EXPECT_EQ(run({"--version"}).out, "Tolva Studio 1.0.1\n");
    EXPECT_EQ(run({"--version"}).status, 0);

    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--inspect FILE"), std::string::npos);

    EXPECT_FALSE(run({}).status.has_value());
    EXPECT_FALSE(run({"/songs/a.mid"}).status.has_value());
}

TEST(HeadlessCommands, InspectPrintsTheSongDocumentOrTheReadersMessage)
{
    // With 480 ticks per quarter at the default 120 BPM, 480 ticks is half a second, which matches
    // the lyric time 0.500000 in the expected JSON.
    testsupport::MidiWriter writer(480);
    writer.addTrack().lyric(480, "Hi").noteOn(480, 0, 60, 90);
    TempFile song(writer.bytes(), ".mid");

    const auto ok = run({"--inspect", song.path()});
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(ok.err.empty());
    const std::string name = juce::File(song.path()).getFileNameWithoutExtension().toStdString();
    // The JSON field order and six-decimal number format are fixed, so the whole line is compared
    // byte for byte; the song name is the file name without its extension.
    EXPECT_EQ(ok.out,
              R"({"rev":1,"songRev":1,"song":")" + name
                  + R"(","duration":0.500000,"ppq":480,"tempo":[[0,0.000000,120.000000]],"sigs":[[0,4,4]],)"
                    R"("sections":[],"lyrics":[{"time":0.500000,"line":0,"startsNewWord":true,"endsWord":false,)"
                    R"("startsNewLine":true,"endsLine":false,"text":"Hi"}],"chords":[]})"
                    "\n");

    // Exit codes used throughout: 0 success, 1 a failure with the reason on stderr and nothing on
    // stdout, 2 a missing argument.
    const auto missing = run({"--inspect", "/no/such/file.mid"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_EQ(missing.err, "Cannot read MIDI file: /no/such/file.mid\n");

    const auto noFile = run({"--inspect"});
    EXPECT_EQ(noFile.status, 2);
    EXPECT_FALSE(noFile.err.empty());
}

namespace
{
// Maps "not a headless command" to -1, so such a result fails the status comparisons with a
// visible number instead of an empty optional.
int run(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::ostringstream o, e;
    const auto status = runHeadlessCommand(args, o, e);
    out = o.str();
    err = e.str();
    return status.value_or(-1);
}
} // namespace

// Builds a source folder of two identical stereo WAV stems, a MIDI file at 90 BPM and a
// delay.json. The test then packs the folder with FLAC stems and inspects the result. The JSON
// delay of 10 ms shows up as offsetSamples -480, which is 10 ms at the stems' 48000 Hz, negated.
// The stem labels are expected as "drums" and the eight-character "Synth Ba".
TEST(PackageCommands, MakeAPackageThenInspectIt)
{
    const juce::File folder = juce::File::createTempFile("tolva make package");
    ASSERT_TRUE(folder.createDirectory());
    const auto stem =
        testsupport::makeChannels(2, 4800, [](int, int64_t i) { return static_cast<float>(i % 100) / 200.0f; });
    ASSERT_TRUE(testsupport::writeAudioFile(folder.getChildFile("1-drums.wav"), stem, 48000.0));
    ASSERT_TRUE(testsupport::writeAudioFile(folder.getChildFile("2-Synth Bass.wav"), stem, 48000.0));
    testsupport::MidiWriter writer;
    writer.addTrack().tempo(0, 90).noteOn(0, 0, 60, 100).noteOff(480, 0, 60);
    const auto midi = writer.bytes();
    folder.getChildFile("song.mid").replaceWithData(midi.data(), midi.size());
    folder.getChildFile("delay.json").replaceWithText("{\"audioDelayMs\": 10}");

    // Relative paths resolve against the current directory.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // Both the source folder and the target are passed as bare names, so the working directory
    // must be their parent.
    folder.getParentDirectory().setAsCurrentWorkingDirectory();
    std::string out, err;
    const auto target = folder.getSiblingFile(folder.getFileName() + ".tolva");
    EXPECT_EQ(run({"--make-package", folder.getFileName().toStdString(), target.getFileName().toStdString(), "--flac"},
                  out, err),
              0)
        << err;
    // Restored before any ASSERT can return early, so a failure here cannot leave the directory
    // changed for later tests.
    previous.setAsCurrentWorkingDirectory();
    EXPECT_NE(out.find("  1-drums.wav   family 1 Drums (shown as \"drums\")\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Wrote " + target.getFullPathName().toStdString()), std::string::npos) << out;
    ASSERT_TRUE(target.existsAsFile());

    ASSERT_EQ(run({"--inspect", target.getFullPathName().toStdString()}, out, err), 0) << err;
    const std::string stems = ",\"hasTiming\":true,\"offsetSamples\":-480,\"stems\":["
                              "{\"family\":1,\"file\":\"1-drums.flac\",\"gain\":1.000000,\"label\":\"drums\","
                              "\"streamed\":true},"
                              "{\"family\":2,\"file\":\"2-Synth Bass.flac\",\"gain\":1.000000,\"label\":\"Synth Ba\","
                              "\"streamed\":true}]}\n";
    // Guards the substring below: with `out` shorter than `stems`, the unsigned subtraction would
    // wrap and `substr` would throw.
    ASSERT_GE(out.size(), stems.size());
    EXPECT_EQ(out.substr(out.size() - stems.size()), stems);
    // `rfind` with position 0 only matches at the start, which makes this a starts-with check:
    // package output is an object whose first key is "song".
    EXPECT_EQ(out.rfind("{\"song\":{", 0), 0u);
    const auto parsed = juce::JSON::parse(juce::String(out));
    EXPECT_TRUE(parsed["song"].isObject());
    // The song title comes from the package (folder) name, not from song.mid.
    EXPECT_EQ(parsed["song"]["song"].toString(), folder.getFileName()); // titled by the package

    target.deleteFile();
    folder.deleteRecursively();
}

// An empty folder and a nonexistent folder both exit 1 with their message; a missing target
// argument exits 2. A file that starts with "PK" but is not a zip also exits 1, with the message
// on stderr and stdout empty.
TEST(PackageCommands, FailuresExitWithTheMessage)
{
    std::string out, err;
    const juce::File empty = juce::File::createTempFile("tolva empty");
    ASSERT_TRUE(empty.createDirectory());
    EXPECT_EQ(run({"--make-package", empty.getFullPathName().toStdString(), "/tmp/x.tolva"}, out, err), 1);
    EXPECT_EQ(err, "Nothing to put in the file.\n");
    EXPECT_EQ(run({"--make-package", "/no/such/folder", "/tmp/x.tolva"}, out, err), 1);
    EXPECT_EQ(err, "/no/such/folder is not a folder.\n");
    EXPECT_EQ(run({"--make-package", empty.getFullPathName().toStdString()}, out, err), 2);

    const auto broken = empty.getChildFile("broken.tolva");
    broken.replaceWithText("PK not really");
    EXPECT_EQ(run({"--inspect", broken.getFullPathName().toStdString()}, out, err), 1);
    EXPECT_EQ(err, "This .tolva file is not a valid zip file.\n");
    EXPECT_EQ(out, "");
    empty.deleteRecursively();
}

// Writes three MIDI files (two with a drum note, one with only a text event) and runs
// `--render-internal` with a SoundFont, an output folder and file names. The exit status is 0 only
// when every named file became a package. Each case clears the output folder and then checks the
// printed report against a wildcard pattern ("*.*" stands for the size) and counts the packages
// made.
TEST(RenderCommand, ExitStatusTellsWhetherEveryFileWasRendered)
{
    const juce::File folder = juce::File::createTempFile("tolva render cmd");
    ASSERT_TRUE(folder.createDirectory());
    testsupport::MidiWriter drums;
    drums.addTrack().noteOn(0, 9, 36, 100).noteOff(480, 9, 36);
    testsupport::MidiWriter silent;
    silent.addTrack().tempo(0, 100).text(0, "no notes");
    const std::pair<const char*, const testsupport::MidiWriter*> sources[] = {
        {"My Song.mid", &drums}, {"Other.mid", &drums}, {"Quiet.mid", &silent}};
    for (const auto& [name, writer] : sources)
    {
        const auto midi = writer->bytes();
        folder.getChildFile(name).replaceWithData(midi.data(), midi.size());
    }
    // The render cases depend on this SoundFont existing at this system path.
    const std::string soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const auto outFolder = folder.getChildFile("out");
    const std::string out = outFolder.getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        std::vector<std::string> files; // after the SoundFont and the folder
        int status;
        const char* printed; // a wildcard pattern
        std::vector<const char*> packages;
    };
    // The patterns also fix the report order: skip and rename notices come first, then one
    // "Created" line per package, then "Rendered N of M". A lone `--demo` exits 0 with no output
    // and no packages. When names collide, the same file given twice is rendered twice: later
    // outputs get " (2)", " (3)" and a notice naming the full source path.
    const Case cases[] = {
        {"all rendered",
         {"\"My Song.mid\"", "Other.mid", "--wav"},
         0,
         "Created My Song.tolva (*.* MB)\nCreated Other.tolva (*.* MB)\nRendered 2 of 2.\n",
         {"My Song.tolva", "Other.tolva"}},
        {"one missing among good ones",
         {"\"My Song.mid\"", "missing.mid", "Other.mid", "--wav"},
         1,
         "Skipped missing.mid: cannot be read.\nCreated My Song.tolva (*.* MB)\nCreated Other.tolva (*.* MB)\n"
         "Rendered 2 of 3.\n",
         {"My Song.tolva", "Other.tolva"}},
        {"one without notes",
         {"Quiet.mid", "Other.mid", "--wav"},
         1,
         "Skipped Quiet.mid: no notes.\nCreated Other.tolva (*.* MB)\nRendered 1 of 2.\n",
         {"Other.tolva"}},
        {"only --demo", {"--demo"}, 0, "", {}},
        {"two files that make one name",
         {"Other.mid", "sub/Other.mid", "Other.mid", "--wav"},
         0,
         "*/sub/Other.mid: Other.tolva is already made in this run; this one becomes Other (2).tolva.\n"
         "*/Other.mid: Other.tolva is already made in this run; this one becomes Other (3).tolva.\n"
         "Created Other.tolva (*.* MB)\nCreated Other (2).tolva (*.* MB)\nCreated Other (3).tolva (*.* MB)\n"
         "Rendered 3 of 3.\n",
         {"Other.tolva", "Other (2).tolva", "Other (3).tolva"}},
    };
    {
        // The nested sub/Other.mid exists only for the name-collision case; it is created before
        // the loop, since every case runs in the same folder.
        const auto midi = drums.bytes();
        folder.getChildFile("sub").createDirectory();
        folder.getChildFile("sub/Other.mid").replaceWithData(midi.data(), midi.size());
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the output folder first makes the package count at the end reflect this case
        // alone.
        outFolder.deleteRecursively();
        // Token layout: the command, the SoundFont, the output folder, then the case's files and
        // options.
        std::vector<std::string> tokens{"--render-internal", soundFont, out};
        tokens.insert(tokens.end(), c.files.begin(), c.files.end());

        // Relative file names resolve against the current directory; a quoted name may hold spaces.
        const auto previous = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();
        std::ostringstream o, e;
        const auto status = runRenderCommand(tokens, o, e, false);
        previous.setAsCurrentWorkingDirectory();

        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status) << o.str();
        EXPECT_TRUE(juce::String(o.str()).matchesWildcard(c.printed, false)) << o.str();
        for (const auto* package : c.packages)
        {
            juce::ZipFile zip(outFolder.getChildFile(package));
            EXPECT_GE(zip.getIndexOfFileName("1-drums.wav"), 0) << package; // --wav keeps the stems as WAV
        }
        EXPECT_EQ(outFolder.findChildFiles(juce::File::findFiles, false, "*.tolva").size(),
                  static_cast<int>(c.packages.size()));
    }

    // A SoundFont that does not load: the reason is printed before the count, and the status says so.
    std::ostringstream o2, e2;
    // A SoundFont that fails to load still yields a status: the engine's load message follows
    // "Cannot load the SoundFont: ", and the count shows 0 of 1.
    auto status = runRenderCommand(
        {"--render-internal", "/no/font.sf2", out, folder.getChildFile("My Song.mid").getFullPathName().toStdString()},
        o2, e2, false);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(o2.str(),
              "Cannot load the SoundFont: FluidSynth could not load SoundFont:\n/no/font.sf2\nRendered 0 of 1.\n");

    // A forgotten folder argument: the first song would be the folder. Nothing is rendered.
    outFolder.deleteRecursively();
    std::ostringstream o4, e4;
    const auto song = folder.getChildFile("My Song.mid").getFullPathName().toStdString();
    // Here the third token is an existing MIDI file, so it is taken as the output folder and
    // rejected before anything renders. The recursive search confirms that no package appeared
    // anywhere.
    status = runRenderCommand(
        {"--render-internal", soundFont, song, folder.getChildFile("Other.mid").getFullPathName().toStdString()}, o4,
        e4, false);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(o4.str(),
              "The output folder is a file: " + song + "\nName a folder for the packages before the MIDI files.\n");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, true, "*.tolva").size(), 0);

    // Too few tokens is no render request.
    std::ostringstream o3, e3;
    // With no file after the folder the tokens are not a render request, so no status is returned.
    EXPECT_FALSE(runRenderCommand({"--render-internal", soundFont, out}, o3, e3, false).has_value());
    folder.deleteRecursively();
}
