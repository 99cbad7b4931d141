// The main component's side of rendering MIDI files into packages: the render preferences, the one
// render job it owns (which outlives any window that started it), and the recording engine for
// live renders, made on first need and kept.

#include "ui/MainComponent.h"

#include "render/RenderEngine.h"

void MainComponent::loadRenderPrefs()
{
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
    settingsStore->saveInBackground();
}

void MainComponent::setRenderPrefs(const RenderPrefs& prefs)
{
    renderPrefs = prefs;
    saveRenderPrefs();
}

juce::String MainComponent::startRender(RenderOptions options)
{
    transportRequest("startRender");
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
    lastRenderStatus = RenderStatus{};

    if (options.internal)
    {
        options.soundFontPath = engine != nullptr ? engine->soundFontPath() : std::string();
        if (engine != nullptr)
            options.synthSettings = engine->getSynthSettings();
        options.normalize = normalizeToggle.getToggleState();
        if (options.soundFontPath.empty())
            return "Choose a SoundFont first (Settings, Soundfont).";
        renderJob = std::make_unique<RenderJob>(nullptr, std::move(options));
        return {};
    }

    if (renderEngine == nullptr)
        renderEngine = std::make_unique<RenderEngine>(deviceManager);
    juce::String error;
    if (!renderEngine->start(options.midiOut, options.inputDevice, options.inputChannel, error))
        return error;
    renderJob = std::make_unique<RenderJob>(renderEngine.get(), std::move(options));
    return {};
}

void MainComponent::stopRender()
{
    transportRequest("stopRender");
    if (renderJob != nullptr)
        renderJob->requestStop();
}

RenderStatus MainComponent::renderStatus() const
{
    return renderJob != nullptr ? renderJob->status() : lastRenderStatus;
}

void MainComponent::pollRender()
{
    if (renderJob == nullptr)
        return;
    auto status = renderJob->status();
    if (!status.finished)
        return;
    lastRenderStatus = std::move(status);
    renderJob.reset(); // joins its thread
    if (renderEngine != nullptr)
        renderEngine->stop();
}
