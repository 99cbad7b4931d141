// The package maker window: what it says about a folder, a build with and without FLAC with its
// progress, cancelling, adding the package to the setlist once, and one window at a time.

#include "UiTestSupport.h"

#include "AudioFiles.h"
#include "MidiWriter.h"
#include "ui/MainComponent.h"
#include "ui/TolvaLookAndFeel.h"
#include "ui/TolvaMakerWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace
{
// Writes a 48 kHz stereo sine file. For example, 3.0 seconds gives 144000 frames. Channel c uses a
// frequency factor of 1 + c, so the two channels differ. The ASSERT only returns from this helper,
// not from the calling test.
void writeStem(const juce::File& file, double seconds)
{
    const auto frames = static_cast<int64_t>(seconds * 48000.0);
    ASSERT_TRUE(writeAudioFile(
        file,
        makeChannels(2, frames,
                     [](int c, int64_t i)
                     { return 0.3f * std::sin(0.01f * static_cast<float>(i) * (1.0f + static_cast<float>(c))); }),
        48000.0));
}

void writeMidi(const juce::File& file)
{
    MidiWriter writer;
    // One track at tempo 120, with note 60 at velocity 100 switched on at tick 0 and off at tick
    // 960.
    writer.addTrack().tempo(0, 120).noteOn(0, 0, 60, 100).noteOff(960, 0, 60);
    const auto bytes = writer.bytes();
    file.replaceWithData(bytes.data(), bytes.size());
}

// Lists the file names stored in the package, which is read as a zip, in entry order.
juce::StringArray entriesOf(const juce::File& package)
{
    juce::ZipFile zip(package);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add(zip.getEntry(i)->filename);
    return names;
}

bool waitForBuild(TolvaMakerContent& maker)
{
    // Pumps messages until the build has stopped, with a limit of 12000 passed to pumpUntil.
    // Returns false if the limit is reached first.
    return uitest::pumpUntil([&] { return !maker.isBuilding(); }, 12000);
}
} // namespace

TEST(TolvaMaker, TellsWhatAFolderHolds)
{
    TempFolder folder{"tolva-maker-plan"};
    // Before any folder is chosen, the label says so and Create is disabled.
    TolvaMakerContent maker({});
    EXPECT_EQ(maker.folderLabel.getText(), "No folder chosen");
    EXPECT_FALSE(maker.createButton.isEnabled());

    // Only unrelated files: listed as not used, with the naming hint; nothing to create.
    const auto unrelated = folder.dir.getChildFile("unrelated");
    unrelated.createDirectory();
    unrelated.getChildFile("notes.txt").replaceWithText("x");
    unrelated.getChildFile("cover.jpg").replaceWithText("x");
    // A folder holding only files with names the maker does not recognise lists them as not used.
    // It adds that nothing was recognised and keeps Create disabled.
    maker.useFolder(unrelated);
    EXPECT_EQ(maker.folderLabel.getText(), unrelated.getFullPathName());
    const auto text = maker.planView.getText();
    EXPECT_TRUE(text.contains("Not used (name not recognised):\n  -  ")) << text;
    EXPECT_TRUE(text.contains("notes.txt"));
    EXPECT_TRUE(text.contains("Nothing recognised in this folder.")) << text;
    EXPECT_FALSE(maker.createButton.isEnabled());

    // Only a MIDI file: a package without stems can be made.
    const auto midiOnly = folder.dir.getChildFile("midi only");
    midiOnly.createDirectory();
    writeMidi(midiOnly.getChildFile("song.mid"));
    // A folder with only a MIDI file is enough to enable Create, and the plan lists it as going
    // into the package.
    maker.useFolder(midiOnly);
    EXPECT_TRUE(maker.planView.getText().startsWith("This will go into the .tolva:\n  +  "));
    EXPECT_TRUE(maker.createButton.isEnabled());
}

TEST(TolvaMaker, BuildsWithAndWithoutFlacAndAddsThePackageOnce)
{
    TempFolder folder{"tolva-maker-build"};
    const auto stems = folder.dir.getChildFile("Encore");
    stems.createDirectory();
    writeStem(stems.getChildFile("1-drums.wav"), 3.0);
    writeStem(stems.getChildFile("2-bass.wav"), 3.0);
    writeMidi(stems.getChildFile("song.mid"));

    // Declared before `maker`, so the shared look-and-feel outlives the component that uses it.
    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
    TolvaMakerContent maker({});
    maker.setLookAndFeel(&lookAndFeel.get()); // as the application shows it
    maker.setSize(620, 600);
    std::vector<juce::File> added;
    // Collects every file the add button hands over, so the test can count how many times it
    // fired.
    maker.onAddToSetlist = [&added](const juce::File& f) { added.push_back(f); };
    maker.useFolder(stems);
    uitest::saveArtifact(uitest::render(maker), "tolva-maker-planned");

    // The same maker builds twice, first with FLAC and then with WAV. `added` grows by one on each
    // pass, so the expected counts are 1 and then 2.
    for (const bool flac : {true, false})
    {
        SCOPED_TRACE(flac ? "FLAC" : "WAV");
        // dontSendNotification changes the toggle without running its listeners.
        maker.flacToggle.setToggleState(flac, juce::dontSendNotification);
        // A name typed without the extension gets it.
        const auto typed = folder.dir.getChildFile(flac ? "Encore flac" : "Encore wav");
        // "Encore flac" becomes "Encore flac.tolva". While the build runs, Create is disabled and
        // the progress bar is shown.
        maker.startBuild(typed);
        EXPECT_TRUE(maker.isBuilding());
        EXPECT_FALSE(maker.createButton.isEnabled());
        EXPECT_TRUE(maker.progressBar.isVisible());
        ASSERT_TRUE(waitForBuild(maker));
        const auto package = typed.withFileExtension(".tolva");
        ASSERT_TRUE(package.existsAsFile());
        EXPECT_TRUE(maker.statusLabel.getText().startsWith("Created " + package.getFileName() + " ("))
            << maker.statusLabel.getText();
        EXPECT_TRUE(maker.addButton.isVisible() && maker.addButton.isEnabled());
        const auto names = entriesOf(package);
        // With FLAC the stems are stored as .flac, and otherwise they keep .wav. The MIDI file
        // goes in under its own name either way.
        EXPECT_TRUE(names.contains(flac ? "1-drums.flac" : "1-drums.wav")) << names.joinIntoString(" ");
        EXPECT_TRUE(names.contains("song.mid"));
        if (flac)
            uitest::saveArtifact(uitest::render(maker), "tolva-maker-finished");

        maker.addButton.triggerClick();
        uitest::pumpPending();
        // The second click adds nothing, because the first one disables the button for this
        // package.
        maker.addButton.triggerClick(); // once per package
        uitest::pumpPending();
        ASSERT_EQ(added.size(), flac ? 1u : 2u);
        EXPECT_EQ(added.back(), package);
        EXPECT_FALSE(maker.addButton.isEnabled());
    }
}

TEST(TolvaMaker, CancellingLeavesNothingBehind)
{
    TempFolder folder{"tolva-maker-cancel"};
    TempFolder temp{"tolva-maker-tmp"};
    // TMPDIR is pointed at a fresh folder, so any temporary file the build leaves behind shows up
    // there. The previous value is put back at the end of the test.
    const juce::String previousTmp = juce::SystemStats::getEnvironmentVariable("TMPDIR", {});
    setenv("TMPDIR", temp.dir.getFullPathName().toRawUTF8(), 1);
    const auto stems = folder.dir.getChildFile("Long");
    stems.createDirectory();
    // Four 60-second stems, each of 2880000 frames, make the build long enough to cancel partway
    // through.
    for (const char* name : {"1-drums.wav", "2-bass.wav", "3-guitars.wav", "4-keys.wav"})
        writeStem(stems.getChildFile(name), 60.0);

    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
    TolvaMakerContent maker({});
    maker.setLookAndFeel(&lookAndFeel.get()); // as the application shows it
    maker.setSize(620, 600);
    maker.useFolder(stems);
    maker.startBuild(folder.dir.getChildFile("Long.tolva"));
    // The bar moves while it converts.
    ASSERT_TRUE(uitest::pumpUntil([&] { return maker.progressValue > 0.0; }, 6000));
    uitest::saveArtifact(uitest::render(maker), "tolva-maker-running");
    EXPECT_TRUE(maker.progressBar.isVisible());
    // cancelAndWait returns only once building has stopped. After it, no .part file, no package
    // and nothing in the temporary folder may remain.
    maker.cancelAndWait();
    EXPECT_FALSE(maker.isBuilding());

    EXPECT_EQ(folder.dir.findChildFiles(juce::File::findFiles, false, "*.part").size(), 0);
    EXPECT_FALSE(folder.dir.getChildFile("Long.tolva").existsAsFile());
    EXPECT_EQ(temp.dir.findChildFiles(juce::File::findFilesAndDirectories, false).size(), 0);
    if (previousTmp.isEmpty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previousTmp.toRawUTF8(), 1);
}

TEST(TolvaMaker, OneWindowThatAddsToTheShownSetlist)
{
    // Skips the test when there is no display, because a real window is needed.
    if (!uitest::hasDisplay())
        GTEST_SKIP() << "needs a display for the window";
    uitest::PrivateHome home;
    TempFolder folder{"tolva-maker-window"};
    const auto stems = folder.dir.getChildFile("Song");
    stems.createDirectory();
    writeStem(stems.getChildFile("1-drums.wav"), 1.0);
    {
        auto main = std::make_unique<MainComponent>(false);
        main->setSize(900, 810);
        main->showTolvaMaker();
        auto* window = dynamic_cast<TolvaMakerWindow*>(main->getTolvaMakerWindow());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->getName(), "Create a .tolva file");
        // A second call returns the same window instead of creating another one.
        main->showTolvaMaker();
        EXPECT_EQ(main->getTolvaMakerWindow(), window); // brought to the front, not a second one

        auto& maker = window->getContent();
        maker.useFolder(stems);
        maker.startBuild(folder.dir.getChildFile("Song.tolva"));
        ASSERT_TRUE(waitForBuild(maker));
        // Adding the built package puts it into the library's first setlist, as its only song.
        maker.addButton.triggerClick();
        uitest::pumpPending();
        const auto& songs = main->getLibrary().setlists[0].songs;
        ASSERT_EQ(songs.size(), 1u);
        EXPECT_EQ(songs[0].file, folder.dir.getChildFile("Song.tolva"));
        // Closing goes through the message queue, so the test pumps until the main component no
        // longer holds the window.
        window->closeButtonPressed();
        ASSERT_TRUE(uitest::pumpUntil([&] { return main->getTolvaMakerWindow() == nullptr; }));
    }
    uitest::pumpPending();
}
