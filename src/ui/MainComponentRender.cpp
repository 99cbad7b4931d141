// The main component's side of rendering MIDI files into packages: the render preferences, the one
// render job it owns (which outlives any window that started it), and the recording engine for
// live renders, made on first need and kept.

#include "ui/MainComponent.h"

#include "render/RenderEngine.h"
#include "ui/RenderCalibrationWindow.h"
#include "ui/RenderWindow.h"

// Reads and writes the render preferences under "render." keys in the settings store, and
// setRenderPrefs both replaces and saves them. startRender makes one of two kinds of RenderJob. An
// internal render gets no recorder and uses the playback engine's SoundFont and synth settings. A
// live render first opens the shared RenderEngine on the chosen MIDI output and audio input.
// pollRender keeps a finished job's status in lastRenderStatus, destroys the job and stops the
// recorder, and renderStatus reads from the running job or from that kept copy. The calibration
// window uses the same RenderEngine, so it cannot open while a job exists, and a render cannot
// start while it is open.
void MainComponent::loadRenderPrefs()
{
    // Without a settings object the current renderPrefs stay as they are; the defaults below apply
    // only to keys missing from the store.
    auto* settings = settingsStore->settings();
    if (settings == nullptr)
        return;
    renderPrefs.midiOut = settings->getValue("render.midiOut", "");
    renderPrefs.inputDevice = settings->getValue("render.inputDevice", "");
    renderPrefs.input = settings->getIntValue("render.input", 0);
    renderPrefs.delayMs = settings->getDoubleValue("render.delayMs", 0.0);
    renderPrefs.folder = settings->getValue("render.folder", "");
    renderPrefs.keepWav = settings->getBoolValue("render.keepWav", false);
    renderPrefs.flac = settings->getBoolValue("render.flac", true);
    renderPrefs.gmReset = settings->getBoolValue("render.gmReset", false);
    renderPrefs.demo = settings->getBoolValue("render.demo", false);
    renderPrefs.internal = settings->getBoolValue("render.internal", false);
}

void MainComponent::saveRenderPrefs()
{
    auto* settings = settingsStore->settings();
    if (settings == nullptr)
        return;
    settings->setValue("render.midiOut", renderPrefs.midiOut);
    settings->setValue("render.inputDevice", renderPrefs.inputDevice);
    settings->setValue("render.input", renderPrefs.input);
    settings->setValue("render.delayMs", renderPrefs.delayMs);
    settings->setValue("render.folder", renderPrefs.folder);
    settings->setValue("render.keepWav", renderPrefs.keepWav);
    settings->setValue("render.flac", renderPrefs.flac);
    settings->setValue("render.gmReset", renderPrefs.gmReset);
    settings->setValue("render.demo", renderPrefs.demo);
    settings->setValue("render.internal", renderPrefs.internal);
    // Saves once, after all ten keys have been set.
    settingsStore->saveInBackground();
}

void MainComponent::setRenderPrefs(const RenderPrefs& prefs)
{
    // Every preference change from the render window goes through here, so each one is saved at
    // once.
    renderPrefs = prefs;
    saveRenderPrefs();
}

// Returns an empty string on success, or a message for the user; transportRequest is logged even
// when the render is refused.
juce::String MainComponent::startRender(RenderOptions options)
{
    transportRequest("startRender");
    // The job stays set until pollRender sees it finished, so a finished but unpolled job still
    // blocks a new start.
    if (renderJob != nullptr)
        return "A render is already running.";
    if (renderCalibrationOpen())
        return "Close the levels and delay window first.";

    // Nothing plays while a render runs.
    if (engine != nullptr)
        engine->stop();
    if (routing != nullptr)
        routing->transportRunning = false;
    setPlayButtonState(false);
    // Cleared so that a start which fails below leaves a blank status rather than the previous
    // run's.
    lastRenderStatus = RenderStatus{};

    if (options.internal)
    {
        // Internal renders pass a null recorder to the job; without an engine the path stays empty
        // and the check below refuses.
        options.soundFontPath = engine != nullptr ? engine->soundFontPath() : std::string();
        if (engine != nullptr)
            options.synthSettings = engine->getSynthSettings();
        options.normalize = normalizeToggle.getToggleState();
        if (options.soundFontPath.empty())
            return "Choose a SoundFont first (Settings, Soundfont).";
        renderJob = std::make_unique<RenderJob>(nullptr, std::move(options));
        return {};
    }

    auto& recorder = getRenderEngine();
    juce::String error;
    // The MIDI sink is opened through this callback, with the output id captured by value; on
    // failure error holds the reason and no job is made.
    if (!recorder.startOpening([this, id = options.midiOut](MidiOutSink& sink)
                               { return midiDevices->openSink(sink, id); },
                               options.inputDevice, options.inputChannel, error))
        return error;
    renderJob = std::make_unique<RenderJob>(&recorder, std::move(options));
    return {};
}

RenderEngine& MainComponent::getRenderEngine()
{
    // Made on first need from deviceManager and kept afterwards, so later renders and calibration
    // reuse it.
    if (renderEngine == nullptr)
        renderEngine = std::make_unique<RenderEngine>(deviceManager);
    return *renderEngine;
}

void MainComponent::showRenderWindow()
{
    transportRequest("showRenderWindow");
    // Only one render window exists at a time, and a second request brings the existing one to the
    // front.
    if (auto* window = renderWindow.getComponent())
    {
        window->toFront(true);
        return;
    }
    juce::WeakReference<MainComponent> weakThis(this);
    // Every function checks that the main component is still there: a dialog of the window may
    // outlive it at shutdown.
    auto call = [weakThis](auto&& action, auto fallback)
    {
        auto* self = weakThis.get();
        return self != nullptr ? action(*self) : fallback;
    };
    RenderContext context{
        deviceManager,
        renderPrefs,
        [call](const RenderPrefs& prefs)
        {
            call(
                [&](MainComponent& m)
                {
                    m.setRenderPrefs(prefs);
                    return 0;
                },
                0);
        },
        [call] { return call([](MainComponent& m) { return m.getRenderPrefs(); }, RenderPrefs{}); },
        [call](RenderOptions options)
        {
            // If the component is gone, the window gets this message instead of a start.
            return call([&](MainComponent& m) { return m.startRender(std::move(options)); },
                        juce::String("The application is closing."));
        },
        [call]
        {
            call(
                [](MainComponent& m)
                {
                    m.stopRender();
                    return 0;
                },
                0);
        },
        [call] { return call([](MainComponent& m) { return m.renderStatus(); }, RenderStatus{}); },
        [call] { return call([](MainComponent& m) { return m.isRendering(); }, false); },
        [call]
        {
            call(
                [](MainComponent& m)
                {
                    m.showRenderCalibration();
                    return 0;
                },
                0);
        },
        [call]
        { return call([](MainComponent& m) { return m.midiDevices->outputs(); }, std::vector<MidiDevices::Port>{}); }};
    // renderWindow only observes the window. Once the window is deleted, getComponent returns
    // null, and the next call builds a new one.
    auto* content = new RenderContent(std::move(context));
    content->setLookAndFeel(&lookAndFeel.get());
    auto* window = new RenderWindow(content, this);
    window->setLookAndFeel(&lookAndFeel.get());
    renderWindow = window;
}

void MainComponent::showRenderCalibration()
{
    transportRequest("showRenderCalibration");
    if (auto* window = renderCalibrationWindow.getComponent())
    {
        window->toFront(true);
        return;
    }
    // Calibration would drive the same recorder that the running job uses.
    if (renderJob != nullptr)
    {
        confirmDialog("Levels and delay", "Wait until the render has finished, or stop it first.", "OK", {});
        return;
    }
    auto& recorder = getRenderEngine();
    juce::String error;
    // An empty output id or an input of 0 means that the setting was never chosen. In either case
    // startOpening is not called.
    if (renderPrefs.midiOut.isEmpty())
        error = "Choose the MIDI output first (Settings > Tools).";
    else if (renderPrefs.input == 0)
        error = "Choose the audio input channels first (Settings > Tools).";
    else
        recorder.startOpening([this, id = renderPrefs.midiOut](MidiOutSink& sink)
                              { return midiDevices->openSink(sink, id); },
                              renderPrefs.inputDevice, renderPrefs.input, error);
    // The error may come from either unset preference or from startOpening.
    if (error.isNotEmpty())
    {
        confirmDialog("Levels and delay", error, "OK", {});
        return;
    }

    juce::WeakReference<MainComponent> weakThis(this);
    // The first callback stores the measured delay in the preferences and saves it. The second
    // stops the recorder when the window closes.
    auto* content = new RenderCalibrationContent(
        recorder, renderPrefs.gmReset,
        [weakThis](double delayMs)
        {
            if (auto* self = weakThis.get())
            {
                self->renderPrefs.delayMs = delayMs;
                self->saveRenderPrefs();
            }
        },
        [weakThis]
        {
            // Puts the user's audio setup back.
            if (auto* self = weakThis.get(); self != nullptr && self->renderEngine != nullptr)
                self->renderEngine->stop();
        });
    content->setLookAndFeel(&lookAndFeel.get());
    auto* window = new RenderCalibrationWindow(content, this);
    window->setLookAndFeel(&lookAndFeel.get());
    renderCalibrationWindow = window;
}

void MainComponent::stopRender()
{
    transportRequest("stopRender");
    // This only asks the job to stop. The job stays until pollRender sees it finished.
    if (renderJob != nullptr)
        renderJob->requestStop();
}

RenderStatus MainComponent::renderStatus() const
{
    // Once the job is gone, the status kept by pollRender is reported.
    return renderJob != nullptr ? renderJob->status() : lastRenderStatus;
}

void MainComponent::pollRender()
{
    if (renderJob == nullptr)
        return;
    auto status = renderJob->status();
    // A job that is still running is left alone until a later poll.
    if (!status.finished)
        return;
    // The status is copied out before reset, because it lives in the job.
    lastRenderStatus = std::move(status);
    renderJob.reset(); // joins its thread
    // Stops the recorder whenever it exists, including after an internal render that never used
    // it.
    if (renderEngine != nullptr)
        renderEngine->stop();
}
