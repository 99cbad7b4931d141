// The main component's side of the settings window: the context the window edits through, and
// the setters that store and save what it changes.

#include "ui/MainComponent.h"

#include "ui/SettingsWindow.h"
#include "web/WebServer.h"

void MainComponent::showAudioSettings()
{
    // Only one settings window exists at a time. If one is open, it is raised and this returns
    // before anything is rebuilt, so the context and callbacks below are made only when a new
    // window opens.
    transportRequest("showAudioSettings");
    if (auto* window = settingsWindow.getComponent())
    {
        window->toFront(true);
        return;
    }
    auto* settings = settingsStore->settings();
    // The window can outlive this component. Every callback therefore goes through this weak
    // reference, and `call` runs an action only while the component still exists; otherwise the
    // change is silently dropped.
    juce::WeakReference<MainComponent> weakThis(this);
    auto call = [weakThis](auto&& action)
    {
        if (auto* self = weakThis.get())
            action(*self);
    };

    SettingsContext context{
        deviceManager,   midiInBox,
        midiOutBox,      ledOutBox,
        soundFontButton, {&doubleClickPlaysToggle, &normalizeToggle, &continuousPlayToggle, &updateCheckToggle},
        *controller};
    context.controlKey = webControlKey;
    // Without an engine, `context.synth` keeps the value that SettingsContext gives it.
    if (engine != nullptr)
        context.synth = engine->getSynthSettings();
    // Live routing is preferred, and stored values are read only when there is no routing. The
    // defaults are stereoBase for main, autoRoute for click and 0 for each of the seven stems,
    // read from keys "stem.route.0" to "stem.route.6". With neither source, the route fields stay
    // as the context initialises them.
    if (routing != nullptr)
    {
        context.mainRoute = routing->getMainRoute();
        context.clickRoute = routing->getClickRoute();
        for (int i = 0; i < 7; ++i)
            context.stemRoutes[static_cast<size_t>(i)] = routing->getStemRoute(i);
    }
    else if (settings != nullptr)
    {
        context.mainRoute = settings->getIntValue("main.route", OutputRouting::stereoBase);
        context.clickRoute = settings->getIntValue("click.route", OutputRouting::autoRoute);
        for (int i = 0; i < 7; ++i)
            context.stemRoutes[static_cast<size_t>(i)] = settings->getIntValue("stem.route." + juce::String(i), 0);
    }
    if (settings != nullptr)
    {
        // These three are read only from stored settings, with defaults of 0 ms, on and
        // defaultWebHostLabel.
        context.clickOffsetMs = settings->getIntValue("click.offsetMs", 0);
        context.clickOnAtStart = settings->getBoolValue("click.onAtStart", true);
        context.webHostName = settings->getValue("webHostName", defaultWebHostLabel);
    }
    const int port = WebServer::activePort();
    // A port of 0 or less falls back to 80. For example, 0 gives 80 and 8080 stays 8080.
    context.webPort = port > 0 ? port : 80;

    context.checkForUpdatesNow = [call] { call([](MainComponent& m) { m.checkForUpdates(true); }); };
    context.openPackageMaker = [call] { call([](MainComponent& m) { m.showTolvaMaker(); }); };
    // This reads the controller fresh on every call. It returns an empty string when the component
    // is gone or when no controller has arrived yet (a negative number). Number 7 with value 100
    // gives "CC07:100"; the padding only adds digits below 10.
    context.lastReceived = [weakThis]
    {
        auto* self = weakThis.get();
        if (self == nullptr)
            return juce::String();
        const int number = self->controller->lastControllerNumber();
        if (number < 0)
            return juce::String();
        return "CC" + juce::String(number).paddedLeft('0', 2) + ":"
               + juce::String(self->controller->lastControllerValue());
    };
    // The inner lambda captures `key` by reference. This holds because `call` runs the action at
    // once, while `key` is still alive.
    context.setControlKey = [call](const juce::String& key)
    { call([&](MainComponent& m) { m.setWebControlKey(key); }); };
    context.saveMapping = [call] { call([](MainComponent& m) { m.saveMidiMapping(); }); };
    context.setSynthSettings = [call](const SynthSettings& synth)
    { call([&](MainComponent& m) { m.applySynthSettings(synth); }); };
    context.setMainRoute = [call](int route) { call([&](MainComponent& m) { m.setMainRoute(route); }); };
    context.setClickSettings = [call](int route, int offsetMs)
    { call([&](MainComponent& m) { m.saveClickSettings(route, offsetMs); }); };
    context.setStemRoute = [call](int family, int route)
    { call([&](MainComponent& m) { m.setStemRoute(family, route); }); };
    context.openRenderWindow = [call] { call([](MainComponent& m) { m.showRenderWindow(); }); };
    context.setClickOnAtStart = [call](bool on) { call([&](MainComponent& m) { m.setClickOnAtStart(on); }); };
    context.backUp = [call] { call([](MainComponent& m) { m.backupSetlists(); }); };
    context.restore = [call] { call([](MainComponent& m) { m.restoreSetlists(); }); };

    auto* content = new SettingsContent(std::move(context));
    content->setLookAndFeel(&lookAndFeel.get());
    // The SafePointer turns onSettingsChanged into a no-op once the content is deleted. Each new
    // window replaces this handler.
    juce::Component::SafePointer<SettingsContent> safeContent(content);
    onSettingsChanged = [safeContent]
    {
        if (auto* c = safeContent.getComponent())
            c->refresh();
    };
    auto* window = new SettingsWindow(content, this);
    window->setLookAndFeel(&lookAndFeel.get());
    // Storing the window here is what lets the check at the top find it the next time.
    settingsWindow = window;
}

void MainComponent::setWebControlKey(const juce::String& key)
{
    // The key is applied to the running server at once. It is written to disk only when the store
    // has settings; otherwise the change lasts only for this run.
    webControlKey = key;
    webServer->setControlKey(key.toStdString());
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("webControlKey", key);
        settingsStore->saveInBackground();
    }
}

void MainComponent::applySynthSettings(const SynthSettings& synth)
{
    // The engine is updated even when there are no settings to save. The five values are then
    // written under the same keys that the engine setup reads back.
    if (engine != nullptr)
        engine->setSynthSettings(synth);
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("synth.gain", synth.gain);
        settings->setValue("synth.reverbRoom", synth.reverbRoom);
        settings->setValue("synth.reverbDamp", synth.reverbDamp);
        settings->setValue("synth.reverbWidth", synth.reverbWidth);
        settings->setValue("synth.reverbLevel", synth.reverbLevel);
        settingsStore->saveInBackground();
    }
}

void MainComponent::setMainRoute(int route)
{
    // The same pattern as the other setters: apply to the live object if present, then persist and
    // save in the background.
    if (routing != nullptr)
        routing->setMainRoute(route);
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("main.route", route);
        settingsStore->saveInBackground();
    }
}

void MainComponent::saveClickSettings(int route, int offsetMs)
{
    // The route goes to routing and the offset goes to the engine, but both are persisted together
    // in one save.
    if (routing != nullptr)
        routing->setClickRoute(route);
    if (engine != nullptr)
        engine->setClickOffsetMs(offsetMs);
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("click.route", route);
        settings->setValue("click.offsetMs", offsetMs);
        settingsStore->saveInBackground();
    }
}

void MainComponent::setStemRoute(int family, int route)
{
    if (routing != nullptr)
        routing->setStemRoute(family, route);
    if (auto* settings = settingsStore->settings())
    {
        // The key is built from the family index, so family 3 saves to "stem.route.3". This
        // matches the key that showAudioSettings reads back when there is no live routing.
        settings->setValue("stem.route." + juce::String(family), route);
        settingsStore->saveInBackground();
    }
}

void MainComponent::setClickOnAtStart(bool on)
{
    // Only persisted; no live object is touched here.
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("click.onAtStart", on);
        settingsStore->saveInBackground();
    }
}
