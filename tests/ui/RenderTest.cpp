// Rendering from the main component (what the render window starts) against the command line: the
// same options make the same package.

#include "MidiWriter.h"
#include "UiTestSupport.h"

#include "app/CommandLine.h"
#include "library/SettingsStore.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testsupport;

namespace
{
// Renders one generated MIDI song twice, first through MainComponent::startRender as the render
// window does and then through runRenderCommand, and requires both packages to hold the same
// entries, with the same names and bytes, in the same order. The window render runs in the
// background, so the test polls with pumpUntil until isRendering turns false before it starts the
// command-line render and opens the two archives. The second test writes render preferences
// through one MainComponent, flushes the settings store and reads them back in a new one.
const juce::File soundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");

// Every entry of a package: its name and its bytes, in the archive's order.
std::vector<std::pair<juce::String, juce::MemoryBlock>> entriesOf(const juce::File& package)
{
    // Entries keep the archive's index order, so both packages must list their files identically
    // and not just contain the same set.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
    juce::ZipFile zip(package);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        juce::MemoryBlock bytes;
        // If no stream can be opened for an entry, it still gets a slot with an empty block, so
        // the counts stay aligned and the empty block compares as a mismatch.
        if (std::unique_ptr<juce::InputStream> in{zip.createStreamForEntry(i)})
            in->readIntoMemoryBlock(bytes);
        entries.emplace_back(zip.getEntry(i)->filename, std::move(bytes));
    }
    return entries;
}
} // namespace

TEST(RenderFromTheWindow, MakesTheSamePackageAsTheCommandLine)
{
    uitest::PrivateHome home;
    TempFolder folder{"tolva-render-same"};
    // Eight bars of piano and drums: two families, so two passes.
    MidiWriter writer;
    // Tempo 120 and program 0 on channel 0 are set at tick 0, before any note.
    auto& track = writer.addTrack().tempo(0, 120.0).programChange(0, 0, 0);
    for (int beat = 0; beat < 32; ++beat)
    {
        const int64_t tick = beat * 480;
        // Channel 0 climbs through pitches 60 to 71 and wraps, and channel 9 alternates drums 36
        // and 38; beat 13, for example, plays note 61 with drum 38.
        track.noteOn(tick, 0, 60 + beat % 12, 100).noteOn(tick, 9, beat % 2 == 0 ? 36 : 38, 110);
        // Each note ends 400 ticks after it starts, before the next beat at +480, so no two notes
        // on a channel overlap.
        track.noteOff(tick + 400, 0, 60 + beat % 12).noteOff(tick + 400, 9, beat % 2 == 0 ? 36 : 38);
    }
    const auto midi = folder.dir.getChildFile("song.mid");
    const auto bytes = writer.bytes();
    ASSERT_TRUE(midi.replaceWithData(bytes.data(), bytes.size()));

    MainComponent main(false);
    RenderOptions options;
    options.internal = true;
    options.demo = true; // the first 30 s keep the test short
    options.flac = true;
    options.files = {midi};
    options.outputFolder = folder.dir.getChildFile("window");

    // Without a SoundFont there is nothing to play with.
    EXPECT_EQ(main.startRender(options), "Choose a SoundFont first (Settings, Soundfont).");
    EXPECT_FALSE(main.isRendering());

    juce::String error;
    ASSERT_TRUE(main.useSoundFont(soundFont, error)) << error;
    main.normalizeToggle.setToggleState(false, juce::dontSendNotification); // as the command line
    ASSERT_TRUE(options.outputFolder.createDirectory());
    // An empty string from startRender means the job was accepted; any other text is the reason it
    // was refused.
    ASSERT_EQ(main.startRender(options), "");
    EXPECT_TRUE(main.isRendering());
    // A second start while the first is running is refused with a message and leaves the running
    // job alone.
    EXPECT_EQ(main.startRender(options), "A render is already running.");
    // The main timer takes the finished job in.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !main.isRendering(); }, 24000));
    const auto status = main.renderStatus();
    EXPECT_TRUE(status.finished);
    // Demo mode still counts the one song as rendered.
    EXPECT_EQ(status.songsRendered, 1);

    std::ostringstream out, err;
    const auto cli = folder.dir.getChildFile("cli").getFullPathName().toStdString();
    // The arguments mirror the window options: an internal render with the same SoundFont, the
    // same song and --demo, into a separate cli folder; a result of 0 means success, and the
    // captured output is printed on failure.
    ASSERT_EQ(runRenderCommand({"--render-internal", soundFont.getFullPathName().toStdString(), cli,
                                midi.getFullPathName().toStdString(), "--demo"},
                               out, err, false),
              std::optional<int>(0))
        << out.str();

    // Both renders name the package from the same base name plus .tolva, so one name finds the
    // file in each folder.
    const auto name = RenderJob::outputBaseName(midi, true) + ".tolva";
    const auto fromWindow = entriesOf(options.outputFolder.getChildFile(name));
    const auto fromCommand = entriesOf(folder.dir.getChildFile("cli").getChildFile(name));
    ASSERT_FALSE(fromWindow.empty());
    ASSERT_EQ(fromWindow.size(), fromCommand.size());
    for (size_t i = 0; i < fromWindow.size(); ++i)
    {
        EXPECT_EQ(fromWindow[i].first, fromCommand[i].first) << i;
        // MemoryBlock equality compares size and content, so the two renders must produce
        // byte-identical entries.
        EXPECT_TRUE(fromWindow[i].second == fromCommand[i].second) << fromWindow[i].first;
    }
}

TEST(RenderFromTheWindow, PreferencesAreKeptInTheSettings)
{
    uitest::PrivateHome home;
    {
        MainComponent main(false);
        // A fresh private home has no stored preferences, so these values are the defaults: FLAC
        // on and the live source.
        EXPECT_TRUE(main.getRenderPrefs().flac); // the defaults
        EXPECT_FALSE(main.getRenderPrefs().internal);
        RenderPrefs prefs;
        prefs.midiOut = "out-module";
        prefs.input = 2002;
        prefs.delayMs = 12.5;
        prefs.folder = "/somewhere";
        prefs.flac = false;
        prefs.internal = true;
        main.setRenderPrefs(prefs);
        // The store is flushed before this component is destroyed, so the component built below
        // reads back the values written here.
        main.getSettingsStore().flush();
    }
    MainComponent again(false);
    const auto& prefs = again.getRenderPrefs();
    EXPECT_EQ(prefs.midiOut, "out-module");
    EXPECT_EQ(prefs.input, 2002);
    EXPECT_DOUBLE_EQ(prefs.delayMs, 12.5);
    EXPECT_EQ(prefs.folder, "/somewhere");
    EXPECT_FALSE(prefs.flac);
    EXPECT_TRUE(prefs.internal);
}
