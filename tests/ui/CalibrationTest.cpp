// The levels and delay window on a real audio device (the JACK dummy server, whose capture ports
// deliver silence) with a simulated sound module answering the notes of the MIDI output: the
// level it reads, the delay it measures, and the next live render writing that delay into its
// package.

#include "JackDevice.h"
#include "MidiWriter.h"
#include "SimulatedModule.h"
#include "UiTestSupport.h"

#include "ui/MainComponent.h"
#include "ui/RenderCalibrationWindow.h"
#include "ui/RenderWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace testsupport;

namespace
{
constexpr double rate = 48000.0;

// One MIDI output, "Module", whose sink plays into the simulated module.
class ModuleDevices : public MidiDevices
{
public:
    explicit ModuleDevices(SimulatedModule& m)
        : module(m)
    {
    }
    std::vector<Port> inputs() override { return {}; }
    std::vector<Port> outputs() override { return {{"Module", "module-id"}}; }
    std::unique_ptr<Input> openInput(const juce::String&, juce::MidiInputCallback*) override { return nullptr; }
    std::unique_ptr<Output> openOutput(const juce::String&) override { return nullptr; }
    bool openSink(MidiOutSink& sink, const juce::String& identifier) override
    {
        return identifier == "module-id" && sink.open(module.device(sink));
    }

private:
    SimulatedModule& module;
};

// Closes the styled dialog titled `title` and returns its message ("" when there is none).
juce::String dismissDialog(const juce::String& title)
{
    auto* dialog = uitest::styledDialogTitled(title);
    if (dialog == nullptr)
        return {};
    const auto message = dialog->getMessageLabel().getText();
    dialog->getAcceptButton().triggerClick();
    uitest::pumpUntil([&] { return uitest::styledDialogTitled(title) == nullptr; });
    return message;
}

juce::String packageEntry(const juce::File& package, const juce::String& name)
{
    juce::ZipFile zip(package);
    const int index = zip.getIndexOfFileName(name);
    if (index < 0)
        return {};
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String();
}
} // namespace

TEST(Calibration, MeasuresTheModulesDelayAndTheNextLiveRenderWritesIt)
{
    uitest::PrivateHome home;
    TempFolder folder{"tolva-calibration"};
    constexpr int64_t moduleDelay = 600; // 12.5 ms at 48 kHz
    SimulatedModule module(moduleDelay);
    MainComponent main(false, std::make_shared<ModuleDevices>(module));
    ASSERT_EQ(openJackDevice(main.deviceManager, 2, 4), juce::String());

    // Missing choices are said in a dialog, and no window opens.
    main.showRenderCalibration();
    EXPECT_EQ(dismissDialog("Levels and delay"), "Choose the MIDI output first (Settings > Tools).");
    auto prefs = main.getRenderPrefs();
    prefs.midiOut = "module-id";
    main.setRenderPrefs(prefs);
    main.showRenderCalibration();
    EXPECT_EQ(dismissDialog("Levels and delay"), "Choose the audio input channels first (Settings > Tools).");
    EXPECT_EQ(main.getRenderCalibrationWindow(), nullptr);

    // The render window is open beside it and shows the measured delay later.
    prefs.input = 1000; // the first capture port, mono
    main.setRenderPrefs(prefs);
    main.showRenderWindow();
    auto* renderWindow = dynamic_cast<RenderWindow*>(main.getRenderWindow());
    ASSERT_NE(renderWindow, nullptr);
    auto& render = renderWindow->getContent();
    EXPECT_EQ(render.midiOutCombo.getText(), "Module");
    EXPECT_EQ(render.inputChannelsCombo.getSelectedId(), 1000);
    EXPECT_EQ(render.delayField.getText(), "0.0");

    render.calibrateButton.triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getRenderCalibrationWindow() != nullptr; }));
    auto* window = dynamic_cast<RenderCalibrationWindow*>(main.getRenderCalibrationWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Levels and delay");
    main.showRenderCalibration();
    EXPECT_EQ(main.getRenderCalibrationWindow(), window);
    auto& content = window->getContent();
    EXPECT_TRUE(main.getRenderEngine().isRunning());
    EXPECT_EQ(content.meter.getHeight(), 60); // one channel
    EXPECT_EQ(content.meter.channels, 1);
    main.getRenderEngine().setInputSource(&module);

    RenderOptions options;
    options.internal = false;
    EXPECT_EQ(main.startRender(options), "Close the levels and delay window first.");

    // The test sound: every hit answers at half scale, -6.0 dB, the right level.
    EXPECT_EQ(content.adviceLabel.getText(), "Press Start to play the test sound.");
    content.testButton.triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return content.isTesting(); }));
    EXPECT_EQ(content.testButton.getButtonText(), "Stop test sound");
    ASSERT_TRUE(uitest::pumpUntil([&] { return content.peakLabel.getText() == "Peak -6.0 dBFS"; }, 1000))
        << content.peakLabel.getText().toStdString();
    EXPECT_EQ(content.adviceLabel.getText(), "Good. This is the right level.");
    EXPECT_EQ(content.adviceLabel.findColour(juce::Label::textColourId), juce::Colour(46, 204, 113));
    // The bar (green) ends inside the green zone.
    const auto image = uitest::render(content);
    const auto meterArea = content.meter.getBounds();
    const int w = meterArea.getWidth() - 34;
    const int zoneMiddle = meterArea.getX() + 30 + static_cast<int>(0.85 * w);
    EXPECT_LT(uitest::colourDistance(image.getPixelAt(zoneMiddle, meterArea.getY() + 17), juce::Colour(46, 204, 113)),
              40);
    uitest::saveArtifact(image, "render-calibration-testing");
    const int answeredBefore = module.notesAnswered();
    EXPECT_GT(answeredBefore, 0);

    // Measuring stops the test sound and locks both buttons until it ends.
    content.measureButton.triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return content.isMeasuring(); }));
    EXPECT_FALSE(content.isTesting());
    EXPECT_EQ(content.testButton.getButtonText(), "Start test sound");
    EXPECT_FALSE(content.testButton.isEnabled());
    EXPECT_FALSE(content.measureButton.isEnabled());
    EXPECT_EQ(content.resultLabel.getText(), "Measuring...");
    uitest::saveArtifact(uitest::render(content), "render-calibration-measuring");
    ASSERT_TRUE(uitest::pumpUntil([&] { return !content.isMeasuring(); }, 4000));
    EXPECT_TRUE(content.testButton.isEnabled());
    EXPECT_TRUE(content.measureButton.isEnabled());
    EXPECT_GE(module.notesAnswered(), answeredBefore + 10);

    const double expected = module.expectedDelayMs(rate);
    const double measured = main.getRenderPrefs().delayMs;
    EXPECT_NEAR(measured, expected, 1.0) << content.resultLabel.getText();
    std::cout << "measured delay " << measured << " ms, expected " << expected << " ms\n";
    // Every hit comes back equally late: the spread is nil (a message held up on its way to the
    // module would show here).
    EXPECT_EQ(content.resultLabel.getText(),
              "Delay: " + juce::String(measured, 1)
                  + " ms   (10 hits, spread 0.0 ms). Saved; it goes into every .tolva you render.");
    uitest::saveArtifact(uitest::render(content), "render-calibration-measured");

    // The render window's field follows.
    render.tick();
    EXPECT_EQ(render.delayField.getText(), juce::String(measured, 1));

    // Closing the window stops the engine and gives the device back.
    content.closeButton.triggerClick();
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getRenderCalibrationWindow() == nullptr; }));
    EXPECT_FALSE(main.getRenderEngine().isRunning());

    // A live render of a short drum part: the module plays it, and the package carries the delay.
    MidiWriter writer;
    auto& track = writer.addTrack();
    for (int beat = 0; beat < 4; ++beat)
        track.noteOn(beat * 480, 9, 38, 110).noteOff(beat * 480 + 120, 9, 38);
    const auto bytes = writer.bytes();
    const auto midi = folder.dir.getChildFile("snare.mid");
    midi.replaceWithData(bytes.data(), bytes.size());
    const auto out = folder.dir.getChildFile("out");
    out.createDirectory();
    render.useFiles({midi});
    render.useFolder(out);
    render.startRender();
    ASSERT_TRUE(main.isRendering()) << render.messageLabel.getText();

    // No calibration while a render runs.
    main.showRenderCalibration();
    EXPECT_EQ(dismissDialog("Levels and delay"), "Wait until the render has finished, or stop it first.");
    EXPECT_EQ(main.getRenderCalibrationWindow(), nullptr);

    ASSERT_TRUE(uitest::pumpUntil([&] { return !main.isRendering(); }, 6000));
    const auto status = main.renderStatus();
    EXPECT_EQ(status.songsRendered, 1) << status.log.joinIntoString("\n");
    EXPECT_FALSE(status.log.joinIntoString("\n").contains("silent")) << status.log.joinIntoString("\n");
    const auto package = out.getChildFile("snare.tolva");
    ASSERT_TRUE(package.existsAsFile());
    EXPECT_EQ(packageEntry(package, "delay.json"),
              "{\r\n  \"audioDelayMs\": " + juce::String(measured, 2) + "\r\n}\r\n");
}

// The settings window's audio page on a device with four outputs: the route items, the stored
// routes shown, and a choice stored.
TEST(SettingsAudio, RoutesFollowTheDevicesOutputs)
{
    uitest::PrivateHome home;
    SimulatedModule module(0);
    MainComponent main(false, std::make_shared<ModuleDevices>(module));
    ASSERT_EQ(openJackDevice(main.deviceManager, 2, 4), juce::String());
    main.setMainRoute(202);
    main.setStemRoute(0, 205); // a pair the device does not have
    main.setStemRoute(1, 101);
    main.showAudioSettings();
    auto* window = dynamic_cast<SettingsWindow*>(main.getSettingsWindow());
    ASSERT_NE(window, nullptr);
    auto& content = window->getContent();
    content.tabs.setCurrentTabIndex(2);

    juce::StringArray ids;
    for (int i = 0; i < content.mainRouteBox.getNumItems(); ++i)
        ids.add(juce::String(content.mainRouteBox.getItemId(i)));
    EXPECT_EQ(ids.joinIntoString(","), "2000,2002,1000,1001,1002,1003");
    EXPECT_TRUE(content.mainRouteBox.getItemText(0).contains(" + ")) << content.mainRouteBox.getItemText(0);
    EXPECT_TRUE(content.mainRouteBox.getItemText(2).endsWith(" (mono)"));
    EXPECT_EQ(content.mainRouteBox.getSelectedId(), 2002);
    EXPECT_EQ(content.stemRouteBoxes[0].getSelectedId(), 1); // "Main output"
    EXPECT_EQ(content.stemRouteBoxes[0].getText(), "Main output");
    EXPECT_EQ(content.stemRouteBoxes[1].getSelectedId(), 1001);
    EXPECT_EQ(content.clickRouteBox.getItemText(0), "Auto (first free pair, else in the main mix)");
    EXPECT_EQ(content.clickRouteBox.getNumItems(), 9);
    EXPECT_EQ(content.driverBox.getText(), "JACK");
    EXPECT_EQ(content.rateBox.getText(), "48000");
    EXPECT_EQ(content.bufferBox.getText(), "256");

    content.clickRouteBox.setSelectedId(1001, juce::sendNotificationSync);
    content.stemRouteBoxes[2].setSelectedId(2002, juce::sendNotificationSync);
    auto* settings = main.getSettingsStore().settings();
    EXPECT_EQ(settings->getIntValue("click.route"), 101);
    EXPECT_EQ(settings->getIntValue("stem.route.2"), 202);
    content.clickRouteBox.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(settings->getIntValue("click.route"), 2); // split
    uitest::saveArtifact(uitest::render(content), "settings-audio-jack");
}
