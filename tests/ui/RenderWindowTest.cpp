// The render window: its two views, the checks before a render, the estimate, the overwrite and
// stop questions, and a real internal render started from it through the main component.

#include "MidiWriter.h"
#include "UiTestSupport.h"

#include "ui/MainComponent.h"
#include "ui/RenderWindow.h"
#include "ui/TolvaLookAndFeel.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// Drives RenderContent, the body of the render window, against FakeApplication, a RenderContext
// whose callbacks only record preference writes, start requests, stops and calibrations and reply
// with canned status, start answers and port lists. These tests cover the layouts of the live and
// SoundFont sources, the order of the checks before a render, the file estimate, the overwrite
// question and how tick copies the job status into the progress view. The last test instead opens
// the real RenderWindow from MainComponent and renders with a SoundFont. Button clicks are
// delivered asynchronously, so each click is followed by pumpPending or pumpUntil, and dialogs are
// found by their title.
const juce::File soundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");

// A short song with drums and bass, `seconds` long at 120 bpm.
juce::File writeSong(const juce::File& folder, const juce::String& name, int seconds = 2)
{
    MidiWriter writer;
    auto& track = writer.addTrack();
    // Two beats per second at 120 bpm: seconds = 2 gives four beats, the last starting at tick
    // 1440.
    for (int beat = 0; beat < seconds * 2; ++beat)
    {
        // Each beat starts a kick (36) on channel 9 and a bass note (40) on channel 1. These are
        // two instrument families, which the estimates below count as two passes per song.
        track.noteOn(beat * 480, 9, 36, 100).noteOn(beat * 480, 1, 40, 100);
        // The kick lasts 240 ticks and the bass 400, so both end before the next beat at +480.
        track.noteOff(beat * 480 + 240, 9, 36).noteOff(beat * 480 + 400, 1, 40);
    }
    const auto bytes = writer.bytes();
    const auto file = folder.getChildFile(name);
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

// A window-free context: records what the window asks of the application.
struct FakeApplication
{
    juce::AudioDeviceManager devices;
    RenderPrefs prefs;
    // Every options object passed to the start callback is kept, including refused ones.
    std::vector<RenderOptions> starts;
    int stops = 0;
    int calibrations = 0;
    bool rendering = false;
    RenderStatus status;
    // An empty answer accepts the start and marks the fake as rendering; any other text is
    // returned as the refusal and leaves rendering false.
    juce::String startAnswer;

    RenderContext context()
    {
        // The braced list fills RenderContext in declaration order: devices, prefs, pref setter,
        // pref getter, start, stop, status, rendering flag, calibrate and MIDI ports, so the
        // lambdas must stay in this order.
        return {devices,
                prefs,
                [this](const RenderPrefs& p) { prefs = p; },
                [this] { return prefs; },
                [this](RenderOptions options)
                {
                    starts.push_back(options);
                    rendering = startAnswer.isEmpty();
                    return startAnswer;
                },
                [this] { ++stops; },
                [this] { return status; },
                [this] { return rendering; },
                [this] { ++calibrations; },
                [] {
                    // The window lists these ports after its "Choose a MIDI output..." item, so
                    // they get ids 2 and 3.
                    return std::vector<MidiDevices::Port>{{"Module A", "id-a"}, {"Module B", "id-b"}};
                }};
    }
};

// Each item becomes "id text", such as "2 Module A", so the assertions below check the ids
// together with the labels.
juce::StringArray itemsOf(const juce::ComboBox& combo)
{
    juce::StringArray items;
    for (int i = 0; i < combo.getNumItems(); ++i)
        items.add(juce::String(combo.getItemId(i)) + " " + combo.getItemText(i));
    return items;
}
} // namespace

TEST(RenderWindow, DurationsReadInWholeMinutes)
{
    // Durations under a minute still read "1 min". The halves here are consistent with rounding to
    // the even minute: 90 s is 1.5 and reads 2, 150 s is 2.5 and reads 2, and 210 s is 3.5 and
    // reads 4. From 60 minutes on, the text switches to hours and two-digit minutes, so 3570 s
    // (59.5 min) reads "1 h 00 min".
    const std::vector<std::pair<double, juce::String>> cases = {
        {0.0, "1 min"},   {30.0, "1 min"},    {89.0, "1 min"},        {90.0, "2 min"},        {150.0, "2 min"},
        {210.0, "4 min"}, {3540.0, "59 min"}, {3570.0, "1 h 00 min"}, {3900.0, "1 h 05 min"}, {7260.0, "2 h 01 min"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RenderContent::formatDuration(seconds), text) << seconds;
}

TEST(RenderWindow, LayoutFollowsTheSoundSource)
{
    // The shared pointer gives this test the same look-and-feel instance as any other holder in
    // the process.
    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
    FakeApplication app;
    RenderContent content(app.context());
    content.setLookAndFeel(&lookAndFeel.get()); // as the application shows it
    EXPECT_EQ(content.getWidth(), 660);
    EXPECT_EQ(content.getHeight(), 590);
    EXPECT_EQ(content.sourceCombo.getSelectedId(), 1); // live by default
    EXPECT_EQ(itemsOf(content.sourceCombo).joinIntoString("|"),
              "1 External module or software synth (records live)|2 Tolva Studio's SoundFont (fast, no hardware "
              "needed)");
    // The devices from FakeApplication's port callback follow the placeholder item, which has id
    // 1.
    EXPECT_EQ(itemsOf(content.midiOutCombo).joinIntoString("|"), "1 Choose a MIDI output...|2 Module A|3 Module B");
    EXPECT_EQ(itemsOf(content.inputDeviceCombo).joinIntoString("|"), "1 Same device as the audio output");
    // The fake's AudioDeviceManager has no open device, so the channel list only has the no-inputs
    // item.
    EXPECT_EQ(itemsOf(content.inputChannelsCombo).joinIntoString("|"), "1 This device has no inputs");
    EXPECT_EQ(content.filesLabel.getText(), "No files chosen");
    EXPECT_EQ(content.folderLabel.getText(), "No folder chosen");

    struct Case
    {
        juce::Component* component;
        juce::Rectangle<int> live, internal;
        bool liveOnly;
    };
    // In the SoundFont layout, each row that is not live-only moves up by the height of the hidden
    // rows. The file and folder rows rise 152 px (288 to 136), while the demo toggle and message
    // rise 180 px because the GM reset row is hidden too. The title, source and start button do
    // not move.
    const std::vector<Case> cases = {
        {&content.title, {24, 16, 612, 28}, {24, 16, 612, 28}, false},
        {&content.description, {24, 46, 612, 38}, {24, 46, 612, 38}, false},
        {&content.sourceCombo, {170, 98, 466, 30}, {170, 98, 466, 30}, false},
        {&content.midiOutCombo, {170, 136, 466, 30}, {}, true},
        {&content.inputDeviceCombo, {170, 174, 466, 30}, {}, true},
        {&content.inputChannelsCombo, {170, 212, 466, 30}, {}, true},
        {&content.calibrateButton, {170, 250, 270, 30}, {}, true},
        {&content.delayField, {536, 250, 80, 30}, {}, true},
        {&content.chooseFilesButton, {170, 288, 190, 30}, {170, 136, 190, 30}, false},
        {&content.filesLabel, {370, 288, 266, 30}, {370, 136, 266, 30}, false},
        {&content.chooseFolderButton, {170, 326, 190, 30}, {170, 174, 190, 30}, false},
        {&content.keepWavToggle, {170, 368, 466, 26}, {170, 216, 466, 26}, false},
        {&content.flacToggle, {170, 396, 466, 26}, {170, 244, 466, 26}, false},
        {&content.gmResetToggle, {170, 424, 466, 26}, {}, true},
        {&content.demoToggle, {170, 452, 466, 26}, {170, 272, 466, 26}, false},
        {&content.messageLabel, {24, 488, 612, 22}, {24, 308, 612, 22}, false},
        {&content.startButton, {466, 530, 170, 36}, {466, 530, 170, 36}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.component->getBounds(), c.live) << c.component->getName();
        EXPECT_TRUE(c.component->isVisible());
    }
    // The stop button and the log belong to the progress view, so the setup view keeps them
    // hidden.
    EXPECT_FALSE(content.stopButton.isVisible());
    EXPECT_FALSE(content.logView.isVisible());

    // The synchronous notification runs onChange before the next line, which writes internal into
    // the application's prefs at once.
    content.sourceCombo.setSelectedId(2, juce::sendNotificationSync); // the SoundFont
    EXPECT_TRUE(app.prefs.internal);
    for (const auto& c : cases)
    {
        // Live-only rows are only checked for being hidden; their empty internal rectangles are
        // never compared.
        EXPECT_EQ(c.component->isVisible(), !c.liveOnly) << c.live.toString();
        if (!c.liveOnly)
        {
            EXPECT_EQ(c.component->getBounds(), c.internal) << c.internal.toString();
        }
    }
    uitest::saveArtifact(uitest::render(content), "render-window-idle-internal");
    content.sourceCombo.setSelectedId(1, juce::sendNotificationSync);
    uitest::saveArtifact(uitest::render(content), "render-window-idle-live");
}

TEST(RenderWindow, ChecksComeFirstAndEveryChoiceIsKept)
{
    TempFolder folder{"tolva-render-checks"};
    FakeApplication app;
    RenderContent content(app.context());

    // triggerClick posts the click, so pumpPending must run before the message can be read.
    content.startButton.triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(content.messageLabel.getText(), "Choose one or more MIDI files.");

    content.useFiles({writeSong(folder.dir, "a.mid"), writeSong(folder.dir, "b.mid")});
    // Two readable songs, each with drums and bass, make two passes per song; at 2 s each the
    // total rounds up to the one-minute floor.
    EXPECT_TRUE(content.filesLabel.getText().startsWith("2 songs, 4 passes, about 1 min"))
        << content.filesLabel.getText();
    // Calling startRender directly runs the same checks as the button, in order: files, then
    // folder, then MIDI output, then input channels.
    content.startRender();
    EXPECT_EQ(content.messageLabel.getText(), "Choose an output folder.");

    // A path that is not an existing folder leaves prefs.folder and the label unchanged.
    content.useFolder(folder.dir.getChildFile("missing")); // not a folder: ignored
    EXPECT_EQ(app.prefs.folder, "");
    content.useFolder(folder.dir);
    EXPECT_EQ(app.prefs.folder, folder.dir.getFullPathName());
    EXPECT_EQ(content.folderLabel.getText(), folder.dir.getFullPathName());
    content.startRender();
    EXPECT_EQ(content.messageLabel.getText(), "Choose the MIDI output.");

    // Id 3 is the second port, so its id, id-b, is stored rather than its display name.
    content.midiOutCombo.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(app.prefs.midiOut, "id-b");
    content.startRender();
    // The output is set, but the fake device offers no input channels, so the live render stops at
    // this check and never reaches the application.
    EXPECT_EQ(content.messageLabel.getText(), "Choose the input channels.");
    EXPECT_TRUE(app.starts.empty());

    // Toggles and the delay field go to the application at once.
    content.keepWavToggle.triggerClick();
    content.flacToggle.triggerClick();
    content.gmResetToggle.triggerClick();
    uitest::pumpPending();
    EXPECT_TRUE(app.prefs.keepWav);
    EXPECT_FALSE(app.prefs.flac);
    EXPECT_TRUE(app.prefs.gmReset);
    // Passing true sends the change notification, which parses the text into prefs.delayMs.
    content.delayField.setText("12.5", true);
    uitest::pumpPending();
    EXPECT_DOUBLE_EQ(app.prefs.delayMs, 12.5);
    content.calibrateButton.triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(app.calibrations, 1);

    // The SoundFont needs neither output nor inputs; the options carry the choices.
    content.sourceCombo.setSelectedId(2, juce::sendNotificationSync);
    // A refusal from the application is shown as the window's message, and the window stays on the
    // setup view.
    app.startAnswer = "Choose a SoundFont first (Settings, Soundfont).";
    content.startRender();
    EXPECT_EQ(content.messageLabel.getText(), "Choose a SoundFont first (Settings, Soundfont).");
    EXPECT_FALSE(content.isShowingProgress());
    app.startAnswer = {};
    content.startRender();
    // Two starts are recorded: the refused one above and this accepted one.
    ASSERT_EQ(app.starts.size(), 2u);
    const auto& options = app.starts.back();
    EXPECT_TRUE(options.internal);
    EXPECT_EQ(options.files.size(), 2u);
    EXPECT_EQ(options.outputFolder, folder.dir);
    EXPECT_TRUE(options.keepWav);
    EXPECT_FALSE(options.flac);
    EXPECT_DOUBLE_EQ(options.delayMs, 12.5);
    EXPECT_EQ(options.midiOut, "id-b");
    EXPECT_FALSE(options.normalize);
    EXPECT_EQ(options.synthSettings.gain, 50);
    EXPECT_EQ(options.synthSettings.reverbLevel, 10);
    // An accepted start switches to the progress view, which swaps the start button for the stop
    // button.
    EXPECT_TRUE(content.isShowingProgress());
    EXPECT_TRUE(content.stopButton.isVisible());
    EXPECT_FALSE(content.startButton.isVisible());
}

TEST(RenderWindow, ChoosingAnInputDeviceClearsTheInputChoice)
{
    FakeApplication app;
    // A stored input choice of 2000 is cleared by the device change below.
    app.prefs.input = 2000;
    app.prefs.midiOut = "id-a";
    RenderContent content(app.context());
    EXPECT_EQ(content.midiOutCombo.getSelectedId(), 2);
    // Calling onChange directly acts as re-choosing the same device, and that still resets the
    // input choice to 0.
    content.inputDeviceCombo.onChange(); // the same device chosen again
    EXPECT_EQ(app.prefs.input, 0);
    TempFolder folder{"tolva-render-input"};
    content.useFiles({writeSong(folder.dir, "a.mid")});
    content.useFolder(folder.dir);
    content.startRender();
    // With the input cleared, the live checks stop at input channels again, even though the output
    // id-a was restored from prefs.
    EXPECT_EQ(content.messageLabel.getText(), "Choose the input channels.");
}

TEST(RenderWindow, TheEstimateCountsReadableSongsAndSaysWhatIsSkipped)
{
    TempFolder folder{"tolva-render-estimate"};
    FakeApplication app;
    app.prefs.internal = true;
    RenderContent content(app.context());
    const auto broken = folder.dir.getChildFile("broken.mid");
    broken.replaceWithText("not a MIDI file");
    // The unreadable file is left out of the count: two songs and four passes, and the message
    // names the skipped file.
    content.useFiles({writeSong(folder.dir, "one.mid", 60), broken, writeSong(folder.dir, "two.mid", 60)});
    EXPECT_TRUE(content.filesLabel.getText().startsWith("2 songs, 4 passes, about ")) << content.filesLabel.getText();
    EXPECT_EQ(content.messageLabel.getText(), "broken.mid cannot be read.");

    // A new list replaces the old one, and because every file in it is readable, the message is
    // cleared.
    content.useFiles({writeSong(folder.dir, "one.mid", 60)});
    EXPECT_TRUE(content.filesLabel.getText().startsWith("1 song, 2 passes, about ")) << content.filesLabel.getText();
    EXPECT_EQ(content.messageLabel.getText(), "");
}

TEST(RenderWindow, AsksBeforeOverwritingAndListsSixNames)
{
    TempFolder folder{"tolva-render-overwrite"};
    FakeApplication app;
    app.prefs.internal = true;
    app.prefs.keepWav = true;
    app.prefs.folder = folder.dir.getFullPathName();
    RenderContent content(app.context());
    std::vector<juce::File> files;
    const auto sources = folder.dir.getChildFile("sources");
    sources.createDirectory();
    // Seven songs each clash with an existing .tolva in the output folder, and song1 also clashes
    // with a song1_wav folder, which the dialog lists because keepWav is on.
    for (int i = 1; i <= 7; ++i)
    {
        files.push_back(writeSong(sources, "song" + juce::String(i) + ".mid"));
        folder.dir.getChildFile("song" + juce::String(i) + ".tolva").replaceWithText("old");
    }
    folder.dir.getChildFile("song1_wav").createDirectory();
    content.useFiles(files);

    content.startRender();
    auto* dialog = uitest::styledDialogTitled("Overwrite existing files?");
    ASSERT_NE(dialog, nullptr);
    // Of the eight clashes, the first six are listed (song1_wav is marked as a folder) and the
    // remaining two are counted as "... and 2 more".
    EXPECT_EQ(dialog->getMessageLabel().getText(),
              "These already exist in " + folder.dir.getFileName()
                  + ":\n\nsong1.tolva\nsong1_wav (folder)\nsong2.tolva\nsong3.tolva\nsong4.tolva\nsong5.tolva\n... and "
                    "2 more\n\nOverwrite them?");
    EXPECT_EQ(dialog->getAcceptButton().getButtonText(), "Overwrite");
    // Cancelling leaves the window on the setup view and starts nothing; the wait lets the dialog
    // close before it is asked for again.
    dialog->getCancelButton().triggerClick();
    uitest::pumpUntil([] { return uitest::styledDialogTitled("Overwrite existing files?") == nullptr; });
    EXPECT_TRUE(app.starts.empty());

    content.startRender();
    dialog = uitest::styledDialogTitled("Overwrite existing files?");
    ASSERT_NE(dialog, nullptr);
    // The accept callback runs asynchronously, so the test pumps until the start reaches the fake.
    dialog->getAcceptButton().triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !app.starts.empty(); }));
    EXPECT_TRUE(content.isShowingProgress());
}

TEST(RenderWindow, TheProgressViewReadsTheJobsStatus)
{
    FakeApplication app;
    app.prefs.internal = true;
    app.rendering = true;
    app.status.songIndex = 2;
    app.status.songCount = 3;
    app.status.songName = "Wild World";
    app.status.passIndex = 4;
    app.status.passCount = 6;
    app.status.passName = "4 keys";
    app.status.phase = "Rendering";
    app.status.doneSeconds = 30.0;
    app.status.totalSeconds = 120.0;
    app.status.log = {"Song 1: Intro", "Created intro.tolva"};
    // The window is built while the fake reports a running job, so it opens straight on the
    // progress view.
    RenderContent content(app.context()); // opened during a render
    EXPECT_TRUE(content.isShowingProgress());
    content.tick();
    EXPECT_EQ(content.phaseLabel.getText(), "Rendering...");
    EXPECT_EQ(content.songLabel.getText(), "Song 2 of 3:  Wild World");
    EXPECT_EQ(content.passLabel.getText(), "Pass 4 of 6:  4 keys   (Rendering)");
    // The remaining 120 - 30 = 90 s of audio at 15 times real time is 6 s, which reads as the
    // one-minute floor.
    EXPECT_EQ(content.timeLabel.getText(), "About 1 min left"); // 90 s at 15 times real time
    // The progress value is 30 / 120 = 0.25 of the audio done.
    EXPECT_DOUBLE_EQ(content.progressValue, 0.25);
    EXPECT_EQ(content.logView.getText(), "Song 1: Intro\nCreated intro.tolva");
    EXPECT_TRUE(content.stopButton.isVisible());
    EXPECT_FALSE(content.backButton.isVisible());

    // With no passes known yet, the pass line shows "Preparing..." instead of "Pass x of 0".
    app.status.passCount = 0;
    content.tick();
    EXPECT_EQ(content.passLabel.getText(), "Preparing...");

    content.stopButton.triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(app.stops, 1);
    // After one stop request the button is disabled, so further clicks reach the application no
    // more than once.
    EXPECT_FALSE(content.stopButton.isEnabled());

    app.rendering = false;
    app.status.finished = true;
    app.status.stopped = true;
    app.status.phase = "Stopped";
    app.status.error = "Writing 2 bass failed (disk full?)";
    // Once the job is finished with an error, the error replaces the time estimate and also
    // appears as the window message, and the back button takes the place of the stop button.
    content.tick();
    EXPECT_EQ(content.phaseLabel.getText(), "Stopped");
    EXPECT_EQ(content.passLabel.getText(), "Stopped");
    EXPECT_EQ(content.timeLabel.getText(), "Writing 2 bass failed (disk full?)");
    EXPECT_EQ(content.messageLabel.getText(), "Writing 2 bass failed (disk full?)");
    EXPECT_TRUE(content.backButton.isVisible());
    EXPECT_FALSE(content.stopButton.isVisible());

    content.backButton.triggerClick();
    uitest::pumpPending();
    EXPECT_FALSE(content.isShowingProgress());
    EXPECT_TRUE(content.startButton.isVisible());
    EXPECT_FALSE(content.logView.isVisible());
    // Going back restores the setup view for the source still chosen, so the live-only output
    // combo stays hidden.
    EXPECT_FALSE(content.midiOutCombo.isVisible()); // still the SoundFont
}

TEST(RenderWindow, ADelayMeasuredElsewhereShowsInTheField)
{
    FakeApplication app;
    RenderContent content(app.context());
    EXPECT_EQ(content.delayField.getText(), "0.0");
    app.prefs.delayMs = 31.26;
    // tick reads the prefs back from the application, so a delay measured elsewhere appears in the
    // field.
    content.tick();
    // The field shows one decimal (31.26 as 31.3), while the working prefs keep the full value.
    EXPECT_EQ(content.delayField.getText(), "31.3");
    EXPECT_DOUBLE_EQ(content.workingPrefs().delayMs, 31.26);
}

// Through the main component: one window, a real internal render of two songs, closing during a
// render (keep, then stop) and what a stop leaves behind.
TEST(RenderWindow, RendersFromTheMainComponentAndStopsCleanly)
{
    uitest::PrivateHome home;
    TempFolder folder{"tolva-render-window"};
    // The render's work folders go here, to see that a stop leaves none.
    TempFolder temp{"tolva-render-window-tmp"};
    // The old TMPDIR is saved so the end of the test can restore or unset it.
    const juce::String previousTmp = juce::SystemStats::getEnvironmentVariable("TMPDIR", {});
    setenv("TMPDIR", temp.dir.getFullPathName().toRawUTF8(), 1);
    MainComponent main(false);
    juce::String error;
    ASSERT_TRUE(main.useSoundFont(soundFont, error)) << error;

    main.showRenderWindow();
    // The window pointer is cast to check that it really is a RenderWindow before its content is
    // used.
    auto* window = dynamic_cast<RenderWindow*>(main.getRenderWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Render MIDI files");
    // Asking for the window again brings the existing one to the front and does not create a
    // second.
    main.showRenderWindow();
    EXPECT_EQ(main.getRenderWindow(), window); // the same one, in front
    auto& content = window->getContent();

    content.sourceCombo.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(main.getRenderPrefs().internal);
    content.useFiles({writeSong(folder.dir, "first.mid", 20), writeSong(folder.dir, "second.mid", 20)});
    const auto out = folder.dir.getChildFile("out");
    out.createDirectory();
    content.useFolder(out);
    EXPECT_EQ(main.getRenderPrefs().folder, out.getFullPathName());

    content.startButton.triggerClick();
    // The click is posted, so the test waits until the job has really started.
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.isRendering(); }));
    EXPECT_TRUE(content.isShowingProgress());
    // The pass line only begins with "Pass " once the job reports a pass count, which shows that
    // the status has reached the view.
    ASSERT_TRUE(uitest::pumpUntil([&] { return content.passLabel.getText().startsWith("Pass "); }, 4000));
    uitest::saveArtifact(uitest::render(content), "render-window-running");
    ASSERT_TRUE(uitest::pumpUntil([&] { return !main.isRendering(); }, 12000));
    // A final tick copies the finished status into the labels before they are checked.
    content.tick();
    EXPECT_EQ(content.phaseLabel.getText(), "Done");
    EXPECT_TRUE(content.backButton.isVisible());
    EXPECT_TRUE(content.logView.getText().contains("first.tolva")) << content.logView.getText();
    // The bar moves towards its value on its own timer: at the end it is full, its right end
    // filled like its left.
    EXPECT_DOUBLE_EQ(content.progressValue, 1.0);
    juce::Image finished;
    // The drawn bar catches up with progressValue on its own timer, so the test re-renders until a
    // pixel near the bar's right end matches one near its left end within 8, or the 400 limit of
    // pumpUntil runs out.
    const bool full = uitest::pumpUntil(
        [&]
        {
            finished = uitest::render(content);
            return uitest::colourDistance(finished.getPixelAt(622, 144), finished.getPixelAt(36, 144)) < 8;
        },
        400);
    EXPECT_TRUE(full);
    uitest::saveArtifact(finished, "render-window-finished");
    EXPECT_TRUE(out.getChildFile("first.tolva").existsAsFile());
    EXPECT_TRUE(out.getChildFile("second.tolva").existsAsFile());

    // Closing without a render closes.
    window->closeButtonPressed();
    EXPECT_EQ(main.getRenderWindow(), nullptr);

    // A long song, so that the render is still running while the window is closed.
    main.showRenderWindow();
    window = dynamic_cast<RenderWindow*>(main.getRenderWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->getContent().isShowingProgress());
    // A 900 s song keeps the render running long enough to close the window during it; the output
    // folder chosen earlier is still set.
    window->getContent().useFiles({writeSong(folder.dir, "long.mid", 900)});
    window->getContent().startRender();
    auto* overwrite = uitest::styledDialogTitled("Overwrite existing files?");
    EXPECT_EQ(overwrite, nullptr); // long.tolva is new
    // No file clashes, so startRender starts the job directly without a dialog, and it is already
    // running on return.
    ASSERT_TRUE(main.isRendering());

    window->closeButtonPressed();
    auto* question = uitest::styledDialogTitled("Stop rendering?");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->getMessageLabel().getText(),
              "The song that is being recorded will be discarded. Finished songs stay.");
    EXPECT_EQ(question->getAcceptButton().getButtonText(), "Stop and close");
    EXPECT_EQ(question->getCancelButton().getButtonText(), "Keep rendering");
    // Keeping the render leaves both the window and the job alive.
    question->getCancelButton().triggerClick();
    uitest::pumpUntil([] { return uitest::styledDialogTitled("Stop rendering?") == nullptr; });
    EXPECT_NE(main.getRenderWindow(), nullptr);
    EXPECT_TRUE(main.isRendering());

    // Reopening shows the progress of the running render.
    main.showRenderWindow();
    EXPECT_TRUE(window->getContent().isShowingProgress());
    EXPECT_TRUE(window->getContent().stopButton.isVisible());

    window->closeButtonPressed();
    question = uitest::styledDialogTitled("Stop rendering?");
    ASSERT_NE(question, nullptr);
    // Accepting stops the job and closes the window; both happen asynchronously, hence the two
    // waits.
    question->getAcceptButton().triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getRenderWindow() == nullptr; }));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !main.isRendering(); }, 12000));
    EXPECT_TRUE(main.renderStatus().stopped);
    // A stopped render leaves no package or .part file for the song in progress, keeps the
    // finished first.tolva, and leaves no Tolva2-render-* work folder in TMPDIR.
    EXPECT_FALSE(out.getChildFile("long.tolva").exists());
    EXPECT_TRUE(out.findChildFiles(juce::File::findFilesAndDirectories, true, "*.part").isEmpty());
    EXPECT_TRUE(out.getChildFile("first.tolva").existsAsFile()); // finished songs stay
    EXPECT_TRUE(temp.dir.findChildFiles(juce::File::findFilesAndDirectories, false, "Tolva2-render-*").isEmpty());
    // TMPDIR is put back as it was before the test, or removed if it was unset.
    if (previousTmp.isNotEmpty())
        setenv("TMPDIR", previousTmp.toRawUTF8(), 1);
    else
        unsetenv("TMPDIR");
}
