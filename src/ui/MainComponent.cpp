/*
 * Builds and lays out the player's main window and wires every widget, list and window to the
 * synth engine, the output routing, the setlist library and the web remote. The constructor
 * creates the parts in a fixed order: engine, family controls, settings and web remote, widgets,
 * stored state, lists, MIDI, scanner, overlay, then audio and a 20 Hz timer. The list models read
 * `library.setlists` by reference and report clicks and keys through callbacks set in setUpLists.
 * State goes through `library.load`/`library.save` into the settings store, and each save that
 * reaches the settings also pushes a fresh snapshot to the web server. resized stacks four bands:
 * family strips on top, then the transport, then the lists, with the optional channel table along
 * the bottom.
 */
#include "ui/MainComponent.h"

#include "library/RemoteCommand.h"
#include "render/RenderEngine.h"
#include "ui/DevFrameRecorder.h"
#include "ui/SongSearchWindow.h"
#include "ui/TolvaMakerWindow.h"
#include "ui/ToolWindow.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{

// Track background of the position slider and outline of the channel table header.
const juce::Colour sliderBackground{52, 55, 62};
// Background of the two list headers and of the channel table header.
const juce::Colour headerBackground{38, 41, 47};
const juce::Colour tableOutline{48, 51, 58};

// Caps the height of the family band at the top; resized also caps the transport band below it
// with the next constant.
constexpr int familyBandMax = 86;
constexpr int transportBandMax = 164;

// Text of the transpose and volume down buttons, built from UTF-8 bytes.
const juce::String minusSign = juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));

// True only when the startup-trace environment variable is set to a non-empty value; paint checks
// it once, at the first paint.
bool startupTraceWanted()
{
    const char* value = std::getenv("TOLVA_STARTUP_TRACE");
    return value != nullptr && *value != '\0';
}

} // namespace

//==============================================================================
MainComponent::MainComponent(bool startDevices, std::shared_ptr<MidiDevices> midi)
    : channelTable("Channels")
{
    // 1. Parts: the engine first (a synth at 48000 Hz, silent until a SoundFont loads).
    try
    {
        // The engine's constructor may throw; then `engine` stays null and `routing` is never
        // made, so later code tests both for null and the audio devices are not started.
        engine = std::make_unique<FluidSynthEngine>();
        routing = std::make_unique<OutputRouting>(*engine);
    }
    catch (const std::exception& e)
    {
        std::cerr << "[FluidSynth] " << e.what() << "\n";
    }
    // Eight family controls, each given its index so its callbacks can say which family changed,
    // and its default label.
    for (int i = 0; i < 8; ++i)
        families[static_cast<size_t>(i)] =
            std::make_unique<FamilyControl>(i, defaultFamilyLabels()[static_cast<size_t>(i)]);

    // 2. Look and feel and the settings file.
    setLookAndFeel(&lookAndFeel.get());
    // `settings()` can return null, so every use of the store below checks it first.
    settingsStore = std::make_unique<SettingsStore>();

    // The web remote: its key (a fresh one for a new installation), and the server with its mDNS
    // name when the devices start.
    if (auto* settings = settingsStore->settings())
    {
        // The key is saved at once, so a key made for a new installation survives even if nothing
        // else is saved.
        webControlKey = ensureWebControlKey(*settings);
        settingsStore->saveIfNeeded();
    }
    if (startDevices)
        startWebRemote();

    // 3. The player's stored settings. 4. Widgets.
    applyStoredPlayerSettings();
    // setUpWidgets must come before loadPersistentState, which sets the toggles it creates; the
    // stored toggle values then replace the defaults set there.
    setUpWidgets();

    // 5. The library and the lists.
    loadPersistentState();
    // The web server gets the loaded library before the lists are built.
    syncLibraryToWebServer();
    // The list models keep references into `library`, so they are made only once the library is
    // loaded.
    setUpLists();

    // The MIDI controller, the external MIDI output and the LEDs; the render preferences.
    setUpMidi(std::move(midi));
    loadRenderPrefs();

    // Back where the band was when the program ended without a clean quit.
    restorePlayingSession();

    // 7. The song-info scanner.
    juce::WeakReference<MainComponent> weakThis(this);
    // The callback holds a weak reference, so scan results that arrive after this component is
    // gone are dropped instead of calling into freed memory.
    scanner = std::make_unique<SongInfoScanner>(songReadMutex,
                                                [weakThis](const juce::File& file, const SetlistLibrary::Info& info)
                                                {
                                                    if (auto* self = weakThis.get())
                                                        self->applySongInfo(file, info);
                                                });
    updateMissingFlags();
    scanSongInfo();

    // 9. The loading overlay, focus and the main timer.
    loadingOverlay = std::make_unique<LoadingOverlay>();
    loadingOverlay->onCancel = [this] { cancelPackageLoad(); };
    // Added hidden; it covers the whole window once shown.
    addChildComponent(*loadingOverlay);

    // Buttons never take keyboard focus, so Space and the shortcuts keep reaching keyPressed here
    // instead of pressing the focused button.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::Button*>(child) != nullptr)
            child->setWantsKeyboardFocus(false);
    setWantsKeyboardFocus(true);

    // Setting the size runs resized, which now finds the loading overlay and gives it the full
    // bounds.
    setSize(900, 810);

    // 6. Audio: the stored device (the default one otherwise), then the SoundFont.
    if (startDevices && routing != nullptr)
    {
        // The stored device state as XML; when it is missing the pointer stays null and the device
        // manager opens the default device.
        std::unique_ptr<juce::XmlElement> state;
        if (auto* settings = settingsStore->settings())
            state = settings->getXmlValue("audioDeviceState");
        // No inputs and 64 output channels.
        setAudioChannels(0, 64, state.get());
        deviceManager.addChangeListener(this);
        devicesStarted = true;
        // The SoundFont loads from the message loop after the constructor returns; the weak
        // reference skips the load if the window is already gone.
        juce::MessageManager::callAsync(
            [weakThis]
            {
                if (auto* self = weakThis.get())
                    self->loadStartingSoundFont();
            });
    }
    // The main timer runs at 20 Hz. The update check after it runs once, 4 s after start, only
    // when its toggle is on and an endpoint exists.
    startTimerHz(20);

    // The update check, once, a little after start (with nowhere to ask, not at all).
    if (updateCheckToggle.getToggleState() && UpdateChecker::endpoint().isNotEmpty())
        juce::Timer::callAfterDelay(4000,
                                    [weakThis]
                                    {
                                        if (auto* self = weakThis.get())
                                            self->checkForUpdates(false);
                                    });

    // A non-empty moved-aside file means the settings could not be read; the notice waits for the
    // message loop so it opens over a window that exists.
    if (settingsStore->movedAsideFile() != juce::File())
        juce::MessageManager::callAsync(
            [weakThis]
            {
                if (auto* self = weakThis.get())
                    self->showMovedAsideSettings();
            });
}

MainComponent::~MainComponent()
{
    // The timer stops first, so no timer callback runs during teardown.
    stopTimer();
    frameRecorder.reset(); // writes its list of frames
    // The windows that use the render engine and the device manager go first.
    if (auto* window = settingsWindow.getComponent())
        delete window;
    if (auto* window = renderCalibrationWindow.getComponent())
        delete window;
    if (auto* window = renderWindow.getComponent())
        delete window;
    if (renderJob != nullptr)
    {
        // The render job is asked to stop before it is destroyed, and both happen before the
        // render engine goes away.
        renderJob->requestStop();
        renderJob.reset();
    }
    renderEngine.reset();
    shutDownMidi();
    if (auto* window = songSearchWindow.getComponent())
        delete window;
    if (auto* window = tolvaMakerWindow.getComponent())
        delete window;
    // Running and readied loads are dropped before the scanner and the web server stop.
    cancelRunningLoad();
    dropReadiedNext();
    scanner.reset();
    markPlayingSession(false); // a clean quit
    mdnsResponder.reset();     // says goodbye
    // The web server stops after the mDNS responder is gone.
    webServer->stop();
    // Saves only when the library has unsaved changes.
    if (library.isDirty())
        savePersistentState();
    // The change listener is removed and the engine stopped before the audio shuts down.
    deviceManager.removeChangeListener(this);
    if (engine != nullptr)
        engine->stop();
    shutdownAudio();

    // The list boxes and table let go of their models here, so none holds a pointer to a model
    // while the members are destroyed.
    setlistList.setModel(nullptr);
    songList.setModel(nullptr);
    channelTable.setModel(nullptr);
    // The look and feel is detached before the member that owns it is destroyed.
    setLookAndFeel(nullptr);
}

void MainComponent::setUpWidgets()
{
    for (auto& family : families)
    {
        family->addTo(*this);
        // Family changes go straight to the engine; without an engine they are ignored.
        family->onEnabledChanged = [this](int index, bool enabled)
        {
            if (engine != nullptr)
                engine->setFamilyEnabled(index, enabled);
        };
        family->onVolumeChanged = [this](int index, int value)
        {
            if (engine != nullptr)
                engine->setFamilyVolume(index, value);
        };
    }

    titleLabel.setText("No MIDI loaded", juce::dontSendNotification);
    titleLabel.setFont(getBoldFont(36.0f));
    titleLabel.setColour(juce::Label::textColourId, textColour);
    titleLabel.setJustificationType(juce::Justification::centred);
    // A scale of 1.0 means the title is never squashed horizontally to fit.
    titleLabel.setMinimumHorizontalScale(1.0f);

    setlistStatusLabel.setFont(makeNotoFont(18.0f));
    setlistStatusLabel.setColour(juce::Label::textColourId, secondaryTextColour);
    setlistStatusLabel.setJustificationType(juce::Justification::centredRight);

    nextLabel.setText("Next: -", juce::dontSendNotification);
    nextLabel.setFont(makeNotoFont(26.0f));
    nextLabel.setColour(juce::Label::textColourId, secondaryTextColour);
    nextLabel.setJustificationType(juce::Justification::centred);

    for (auto* label : {&positionLabel, &lengthLabel})
    {
        label->setText("00:00", juce::dontSendNotification);
        label->setFont(makeNotoFont(20.0f));
        label->setColour(juce::Label::textColourId, secondaryTextColour);
    }
    lengthLabel.setJustificationType(juce::Justification::centredRight);

    for (auto* c : std::initializer_list<juce::Component*>{&titleLabel, &setlistStatusLabel, &nextLabel, &beatIndicator,
                                                           &positionLabel, &lengthLabel, &positionSlider})
        addAndMakeVisible(c);
    // Hidden until an update is found; a click opens the update dialog.
    addChildComponent(updatePill);
    updatePill.onClick = [this] { showUpdateDialog(); };

    // The beat follows the engine's playing position (seconds), nothing while it does not play.
    beatIndicator.setPositionSource(
        [this]
        {
            if (engine == nullptr || !engine->isPlaying())
                return -1.0;
            // Samples divided by the sample rate give seconds: 96000 samples at 48000 Hz is 2.0 s.
            return static_cast<double>(engine->positionSamples()) / engine->getSampleRate();
        });

    positionSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // The slider value is a fraction of the song's length, in steps of 0.001.
    positionSlider.setRange(0.0, 1.0, 0.001);
    positionSlider.setValue(0.0, juce::dontSendNotification);
    positionSlider.setColour(juce::Slider::trackColourId, tolvaBlue);
    positionSlider.setColour(juce::Slider::thumbColourId, juce::Colours::white);
    positionSlider.setColour(juce::Slider::backgroundColourId, sliderBackground);
    positionSlider.setWantsKeyboardFocus(false);
    // Dragging stops playback and the transport, remembering whether the song was playing so the
    // drop can resume it.
    positionSlider.onDragStart = [this]
    {
        sliderDragging = true;
        resumeAfterDrag = engine != nullptr && engine->isPlaying();
        if (engine != nullptr)
            engine->stop();
        if (routing != nullptr)
            routing->transportRunning = false;
    };
    positionSlider.onDragEnd = [this]
    {
        sliderDragging = false;
        // Seeking needs a current song and a known length. With a length of 4,800,000 samples and
        // the slider at 0.25, the target is 1,200,000.
        if (currentSong != nullptr && engine != nullptr && engine->lengthSamples() > 0)
        {
            const auto length = engine->lengthSamples();
            const auto target = static_cast<int64_t>(
                std::llround(static_cast<double>(length) * juce::jlimit(0.0, 1.0, positionSlider.getValue())));
            engine->seekSamples(target);
            // Playback resumes only if the song was playing and the target is before the end;
            // dropping at 1.0 leaves it stopped.
            if (target < length && resumeAfterDrag)
            {
                engine->start();
                routing->transportRunning = true;
            }
            else
                routing->transportRunning = false;
        }
        resumeAfterDrag = false;
        // Runs on every drop, even with no song, so the labels and slider match the engine again.
        updateTransportDisplay();
    };

    playButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    settingsButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    settingsButton.setTooltip("Audio Settings");
    panicButton.setTooltip("Stop all sounding notes immediately");
    channelsButton.setClickingTogglesState(true);
    // Starts on, matching the channel table, which starts visible.
    channelsButton.setToggleState(true, juce::dontSendNotification);
    channelsButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);

    playButton.onClick = [this] { play(); };
    stopButton.onClick = [this] { stop(); };
    nextButton.onClick = [this] { skipToNextSong(); };
    settingsButton.onClick = [this] { showAudioSettings(); };
    panicButton.onClick = [this] { panic(); };
    lyricsButton.onClick = [this]
    {
        const auto mods = juce::ModifierKeys::getCurrentModifiers();
        // With Alt or Command held, the page opens with the web control key.
        openWebPage(mods.isAltDown() || mods.isCommandDown());
    };
    channelsButton.onClick = [this]
    {
        // Showing or hiding the table changes the space left for the lists, so the layout is
        // redone.
        channelTable.setVisible(channelsButton.getToggleState());
        resized();
    };
    for (auto* b :
         {&playButton, &stopButton, &nextButton, &settingsButton, &panicButton, &lyricsButton, &channelsButton})
        addAndMakeVisible(b);

    // The transpose and volume capsules.
    addAndMakeVisible(transposeCapsule);
    addAndMakeVisible(volumeCapsule);
    for (auto* b : {&transposeDown, &transposeUp, &volumeDown, &volumeUp})
    {
        b->getProperties().set("flat", true);
        addAndMakeVisible(b);
    }
    transposeDown.setButtonText(minusSign);
    volumeDown.setButtonText(minusSign);
    transposeUp.setButtonText("+");
    volumeUp.setButtonText("+");
    for (auto* c : std::initializer_list<juce::SettableTooltipClient*>{&transposeDown, &transposeUp, &transposeLabel})
        c->setTooltip("Transpose (semitones)");
    transposeLabel.setFont(getMediumFont(14.0f));
    volumeLabel.setFont(getMediumFont(12.0f));
    for (auto* label : {&transposeLabel, &volumeLabel})
    {
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, textColour);
        addAndMakeVisible(label);
    }
    // Each button steps the value in the flow by one.
    transposeDown.onClick = [this] { setTranspose(flow.getTranspose() - 1, true); };
    transposeUp.onClick = [this] { setTranspose(flow.getTranspose() + 1, true); };
    volumeDown.onClick = [this] { setSongVolume(flow.getSongVolume() - 1, true); };
    volumeUp.onClick = [this] { setSongVolume(flow.getSongVolume() + 1, true); };

    // List headers and their buttons.
    setlistsHeader.setText("Setlists", juce::dontSendNotification);
    songsHeader.setText("Songs", juce::dontSendNotification);
    for (auto* header : {&setlistsHeader, &songsHeader})
    {
        header->setFont(getMediumFont(17.0f));
        header->setColour(juce::Label::backgroundColourId, headerBackground);
        header->setColour(juce::Label::textColourId, textColour);
        header->setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(header);
    }
    newSetlistButton.setTooltip("New setlist");
    addSongsButton.setTooltip("Add songs");
    playOnceButton.setTooltip("Open a MIDI file and play it once (it is not added to a setlist)");
    searchButton.setTooltip("Search songs in the setlists (Ctrl/Cmd+F)");
    newSetlistButton.onClick = [this] { addSetlist(); };
    addSongsButton.onClick = [this] { chooseSongsToAdd(); };
    playOnceButton.onClick = [this] { loadMidi(); };
    searchButton.onClick = [this] { showSongSearch(); };
    for (auto* b :
         std::initializer_list<juce::Button*>{&newSetlistButton, &addSongsButton, &playOnceButton, &searchButton})
        addAndMakeVisible(b);

    // The settings window's toggles live here.
    for (auto* toggle : {&doubleClickPlaysToggle, &normalizeToggle, &continuousPlayToggle, &updateCheckToggle})
    {
        toggle->setClickingTogglesState(true);
        // Every toggle saves the state and tells the settings listener; the normalize toggle also
        // sets the engine and repaints the channel table.
        toggle->onClick = [this, toggle]
        {
            if (toggle == &normalizeToggle)
            {
                if (engine != nullptr)
                    engine->setNormalizeEnabled(normalizeToggle.getToggleState());
                channelTable.repaint();
            }
            savePersistentState();
            if (onSettingsChanged)
                onSettingsChanged();
        };
    }
    // Default on until loadPersistentState sets the stored value.
    updateCheckToggle.setToggleState(true, juce::dontSendNotification);
    midiOutBox.setTooltip("Soundfont player = interne FluidSynth; anders gaat de MIDI naar het gekozen apparaat");
    soundFontButton.onClick = [this] { selectSoundFont(); };

    // Moving the splitter only changes the ratio; resized turns that into widths.
    listSplitter.onMoved = [this] { resized(); };
    addAndMakeVisible(listSplitter);

    // The capsules and header buttons sit on the list headers.
    for (auto* c : std::initializer_list<juce::Component*>{
             &transposeCapsule, &volumeCapsule, &transposeDown, &transposeUp, &transposeLabel, &volumeDown, &volumeUp,
             &volumeLabel, &newSetlistButton, &addSongsButton, &playOnceButton, &searchButton})
        c->toFront(false);
}

void MainComponent::setUpLists()
{
    // Both models read the library live by reference, so they must not outlive `library`.
    setlistModel = std::make_unique<SetlistModel>(library.setlists);
    songModel = std::make_unique<SongModel>(library.setlists, library.selectedSetlist);

    setlistList.setModel(setlistModel.get());
    songList.setModel(songModel.get());
    for (auto* list : {&setlistList, &songList})
    {
        list->setRowHeight(19);
        list->setColour(juce::ListBox::backgroundColourId, panelDarkColour);
        list->setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        // Keys pressed in the lists reach this component's keyPressed through the key-listener
        // overload.
        list->addKeyListener(this);
        addAndMakeVisible(list);
    }
    // One setlist at a time, several songs at a time.
    setlistList.setMultipleSelectionEnabled(false);
    songList.setMultipleSelectionEnabled(true);

    // The stored index is clamped into range: with 5 setlists and a stored 7 it selects row 4.
    // onSelectionChanged is assigned only below this selection.
    if (!library.setlists.empty())
        setlistList.selectRow(juce::jlimit(0, static_cast<int>(library.setlists.size()) - 1, library.selectedSetlist));
    refreshSongModel();

    setlistModel->onSelectionChanged = [this](int row)
    {
        // Reselecting the current setlist does nothing, avoiding a redundant save and rescan.
        if (row == library.selectedSetlist)
            return;
        library.selectedSetlist = row;
        refreshSongModel();
        savePersistentState();
        scanSongInfo();
    };
    setlistModel->onDeleteKey = [this](int row) { removeSetlistAt(row); };
    setlistModel->onRowMenu = [this](int row, const juce::MouseEvent&) { showSetlistMenu(row); };
    setlistModel->onBackgroundMenu = [this](const juce::MouseEvent&)
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel(&lookAndFeel.get());
        menu.addItem(1, "New setlist");
        juce::WeakReference<MainComponent> weakThis(this);
        menu.showMenuAsync(juce::PopupMenu::Options(),
                           [weakThis](int result)
                           {
                               // Item 1 is "New setlist"; 0 means the menu was dismissed.
                               if (auto* self = weakThis.get(); self != nullptr && result == 1)
                                   self->addSetlist();
                           });
    };
    setlistModel->isPlayingSetlist = [this](int setlist)
    { return flow.isFromSetlist() && flow.getPlayingSetlist() == setlist; };
    wireDragAndDrop();

    // The flow picks the row, and the load starts playing only when the double-click-plays toggle
    // is on.
    songModel->onDoubleClick = [this](int row)
    { startLoad(flow.loadSelectedRow(row), doubleClickPlaysToggle.getToggleState()); };
    songModel->onDeleteKey = [this] { removeSongs(selectedSongRows()); };
    songModel->onRowMenu = [this](int row, const juce::MouseEvent&) { showSongMenu(row); };
    // A row is marked only while the selected setlist is the one playing.
    songModel->isPlayingRow = [this](int row)
    { return flow.getPlayingSetlist() == library.selectedSetlist && flow.currentRowInPlayingSetlist() == row; };

    // Mute clicks in the table go to the engine when one exists.
    channelModel = std::make_unique<ChannelModel>(engine.get(),
                                                  [this](int channel, bool muted)
                                                  {
                                                      if (engine != nullptr)
                                                          engine->setChannelMuted(channel, muted);
                                                  });
    channelTable.setModel(channelModel.get());
    channelTable.setRowHeight(14);
    channelTable.setHeaderHeight(20);
    // Stretching is off so the columns keep their widths; resized sets the width of column 6.
    channelTable.getHeader().setStretchToFitActive(false);
    channelTable.setColour(juce::ListBox::backgroundColourId, panelColour);
    channelTable.setColour(juce::ListBox::outlineColourId, tableOutline);
    channelTable.setOutlineThickness(1);
    channelTable.getHeader().setColour(juce::TableHeaderComponent::backgroundColourId, headerBackground);
    channelTable.getHeader().setColour(juce::TableHeaderComponent::textColourId, juce::Colours::white);
    channelTable.getHeader().setColour(juce::TableHeaderComponent::outlineColourId, sliderBackground);
    ChannelModel::addColumns(channelTable.getHeader());
    // Keys pressed in the channel table also reach keyPressed.
    channelTable.addKeyListener(this);
    addAndMakeVisible(channelTable);
}

//==============================================================================
void MainComponent::loadPersistentState()
{
    auto* settings = settingsStore->settings();
    // Without settings nothing loads and the toggles keep their widget defaults.
    if (settings == nullptr)
        return;
    const auto toggles = library.load(*settings);
    editor->clearHistory(); // a whole new library: nothing of the one before can be undone
    doubleClickPlaysToggle.setToggleState(toggles.doubleClickPlays, juce::dontSendNotification);
    normalizeToggle.setToggleState(toggles.normalize, juce::dontSendNotification);
    // The normalize state goes to the engine directly, since setting the toggle without
    // notification runs no onClick.
    if (engine != nullptr)
        engine->setNormalizeEnabled(toggles.normalize);
    continuousPlayToggle.setToggleState(toggles.continuousPlay, juce::dontSendNotification);
    updateCheckToggle.setToggleState(toggles.checkForUpdates, juce::dontSendNotification);
}

// The four toggle states, in the form `library.save` takes.
SetlistLibrary::Toggles MainComponent::toggleStates() const
{
    SetlistLibrary::Toggles toggles;
    toggles.doubleClickPlays = doubleClickPlaysToggle.getToggleState();
    toggles.normalize = normalizeToggle.getToggleState();
    toggles.continuousPlay = continuousPlayToggle.getToggleState();
    toggles.checkForUpdates = updateCheckToggle.getToggleState();
    return toggles;
}

void MainComponent::savePersistentState()
{
    auto* settings = settingsStore->settings();
    // Without settings nothing is saved and the web server is not updated.
    if (settings == nullptr)
        return;
    library.save(*settings, toggleStates());
    // Written atomically on the store's thread: the message thread never waits for the disk.
    settingsStore->saveInBackground();
    // The web server gets the library as just saved.
    syncLibraryToWebServer();
}

void MainComponent::updateMissingFlags()
{
    library.updateMissingFlags();
}

void MainComponent::scanSongInfo()
{
    // The scanner is null until the constructor creates it; requests before then are skipped.
    if (scanner != nullptr)
        scanner->request(library.filesToScan());
}

void MainComponent::applySongInfo(const juce::File& file, const SetlistLibrary::Info& info)
{
    // Lists repaint only when the library reports that the info changed something.
    if (library.applySongInfo(file, info))
    {
        setlistList.repaint();
        songList.repaint();
    }
}

std::vector<SetlistSnapshot> MainComponent::librarySnapshot() const
{
    return library.snapshot();
}

void MainComponent::syncLibraryToWebServer()
{
    webServer->setLibrary(librarySnapshot());
}

void MainComponent::showMovedAsideSettings()
{
    const auto moved = settingsStore->movedAsideFile();
    // An informational dialog with only an OK button and a callback that does nothing.
    auto dialog =
        std::make_unique<StyledDialog>("The settings file could not be read. It was kept unchanged as:\n"
                                           + moved.getFullPathName() + "\nTolva Studio starts with an empty library.",
                                       std::nullopt, "OK", false, [](const juce::String&) {});
    StyledDialog::show("Settings file", std::move(dialog), this);
}

//==============================================================================
void MainComponent::refreshSetlistModel()
{
    // The row count may have changed, so the stored selection is clamped again before selecting.
    setlistList.updateContent();
    if (!library.setlists.empty())
        setlistList.selectRow(juce::jlimit(0, static_cast<int>(library.setlists.size()) - 1, library.selectedSetlist));
    setlistList.repaint();
}

void MainComponent::refreshSongModel()
{
    // Missing flags are refreshed first, so the new rows paint with current flags; the selection
    // is cleared because the rows may now belong to another setlist.
    updateMissingFlags();
    songList.updateContent();
    songList.deselectAllRows();
    songList.repaint();

    int count = 0;
    // An out-of-range selection counts as 0 songs, giving the header "Songs"; 12 songs give "Songs
    // (12)".
    if (library.selectedSetlist >= 0 && library.selectedSetlist < static_cast<int32_t>(library.setlists.size()))
        count = static_cast<int>(library.setlists[static_cast<size_t>(library.selectedSetlist)].songs.size());
    songsHeader.setText(count > 0 ? "Songs (" + juce::String(count) + ")" : juce::String("Songs"),
                        juce::dontSendNotification);
}

const std::array<juce::String, 8>& MainComponent::defaultFamilyLabels()
{
    // Made once on first call and shared; index 0 to 7 match the eight families.
    static const std::array<juce::String, 8> labels{"1 Drums CH10", "2 Bass",  "3 Guitars", "4 Keys",
                                                    "5 Strings",    "6 Winds", "7 Others",  "8 Click"};
    return labels;
}

void MainComponent::showFamilyNames(const std::array<std::string, 8>& names)
{
    // An empty name keeps the default label; otherwise the family's number is put first, so
    // "Brass" for index 5 shows "6 Brass".
    for (size_t i = 0; i < 8; ++i)
        families[i]->button.setButtonText(names[i].empty() ? defaultFamilyLabels()[i]
                                                           : juce::String(static_cast<int>(i) + 1) + " "
                                                                 + juce::String::fromUTF8(names[i].c_str()));
    webServer->setFamilyNames(names);
}

void MainComponent::updateChannelModel()
{
    // The song is set before the per-song state is reset, then the table is refreshed.
    channelModel->setSong(currentSong);
    channelModel->resetThisSongOnly();
    channelTable.updateContent();
    channelTable.repaint();
}

std::vector<int> MainComponent::selectedSongRows() const
{
    std::vector<int> rows;
    // Copies the selected rows in the sparse set's order.
    const auto selected = songList.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.push_back(selected[i]);
    return rows;
}

//==============================================================================
void MainComponent::transportRequest(const juce::String& request)
{
    if (onTransportRequest)
        onTransportRequest(request);
}

void MainComponent::openWebPage(bool withKey)
{
    // Reports "openWebPage", with " key" appended when the key is wanted, to the transport request
    // listener.
    transportRequest(juce::String("openWebPage") + (withKey ? " key" : ""));
    juce::String address = "http://localhost";
    const int port = WebServer::activePort();
    if (port > 0 && port != 80)
        address << ":" << port;
    address << "/";
    // The key is URL-escaped and added only when it is wanted and not empty.
    if (withKey && webControlKey.isNotEmpty())
        address << "?key=" << juce::URL::addEscapeChars(webControlKey, true);
    juce::URL(address).launchInDefaultBrowser();
}

void MainComponent::chooseSongsToAdd()
{
    // The chooser opens in the current file's folder, or at its default place when no file exists.
    auto start = currentFile.existsAsFile() ? currentFile.getParentDirectory() : juce::File();
    fileChooser = std::make_unique<juce::FileChooser>("Add MIDI files", start,
                                                      "*.mid;*.midi;*.kar;*.tolva;*.MID;*.MIDI;*.KAR;*.TOLVA");
    juce::WeakReference<MainComponent> weakThis(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::canSelectMultipleItems,
                             [weakThis](const juce::FileChooser& chooser)
                             {
                                 auto* self = weakThis.get();
                                 if (self == nullptr)
                                     return;
                                 // The scan runs only when at least one file was added.
                                 if (self->editor->addFiles(chooser.getResults()) > 0)
                                     self->scanSongInfo();
                             });
}

//==============================================================================
juce::Component* MainComponent::getSongSearchWindow() const
{
    return songSearchWindow.getComponent();
}

void MainComponent::showSongSearch()
{
    // Only one search window: a second request brings the open one to the front.
    if (auto* window = songSearchWindow.getComponent())
    {
        window->toFront(true);
        return;
    }

    bool all = true;
    if (auto* settings = settingsStore->settings())
        all = settings->getBoolValue("search.all", true);

    SongSearchContent::Callbacks callbacks;
    callbacks.library = [this] { return librarySnapshot(); };
    callbacks.selectedSetlist = [this] { return static_cast<int>(library.selectedSetlist); };
    callbacks.resumeLabel = [this] { return resumeLabel(); };
    callbacks.isPlaying = [this] { return isEnginePlaying(); };
    callbacks.playNow = [this](int setlist, int song) { playFromSearch(setlist, song, SearchAction::PlayNow); };
    callbacks.playNext = [this](int setlist, int song) { playFromSearch(setlist, song, SearchAction::Queue); };
    callbacks.continueSet = [this] { resumeSetlistPosition(); };
    callbacks.scopeChanged = [this](bool allSetlists)
    {
        if (auto* settings = settingsStore->settings())
        {
            settings->setValue("search.all", allSetlists);
            settingsStore->saveIfNeeded();
        }
    };
    callbacks.close = [this]
    {
        // Closing goes through the window, which closes itself shortly after.
        if (auto* window = dynamic_cast<ToolWindow*>(songSearchWindow.getComponent()))
            window->closeSoon();
    };

    auto* content = new SongSearchContent(std::move(callbacks), all);
    content->setLookAndFeel(&lookAndFeel.get());
    auto* window = new ToolWindow("Search songs", content, this);
    window->setLookAndFeel(&lookAndFeel.get());
    songSearchWindow = window;

    juce::Component::SafePointer<SongSearchContent> safeContent(content);
    // The editor gets focus after 80 ms; the SafePointer skips it if the content is gone by then.
    juce::Timer::callAfterDelay(80,
                                [safeContent]
                                {
                                    if (auto* c = safeContent.getComponent())
                                        c->getEditor().grabKeyboardFocus();
                                });
}

void MainComponent::showTolvaMaker()
{
    transportRequest("showTolvaMaker");
    if (auto* window = tolvaMakerWindow.getComponent())
    {
        window->toFront(true);
        return;
    }
    auto* content = new TolvaMakerContent(currentFile.existsAsFile() ? currentFile.getParentDirectory() : juce::File());
    content->setLookAndFeel(&lookAndFeel.get());
    juce::WeakReference<MainComponent> weakThis(this);
    content->onAddToSetlist = [weakThis](const juce::File& package)
    {
        auto* self = weakThis.get();
        // Nothing happens if this component is gone or no file was added; otherwise the last song
        // row is selected and info is scanned.
        if (self == nullptr || self->editor->addFiles({package}) == 0)
            return;
        self->songList.selectRow(self->songList.getModel()->getNumRows() - 1);
        self->scanSongInfo();
    };
    auto* window = new TolvaMakerWindow(content, this);
    window->setLookAndFeel(&lookAndFeel.get());
    tolvaMakerWindow = window;
}

//==============================================================================

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    // Space always goes to play.
    if (key == juce::KeyPress::spaceKey)
    {
        play();
        return true;
    }
    // Both letter cases with Command open the search.
    if (key == juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0)
        || key == juce::KeyPress('F', juce::ModifierKeys::commandModifier, 0))
    {
        showSongSearch();
        return true;
    }
    if (key == juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)
        || key == juce::KeyPress('Q', juce::ModifierKeys::commandModifier, 0))
    {
        // Quitting goes through the application's quit request rather than closing this window
        // directly.
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
        return true;
    }
    // Undo and redo of library edits; text fields keep their own.
    const auto modifiers = key.getModifiers();
    // The key code is lowered so Command+Shift+Z, which may arrive as 'Z', still matches.
    const int code = juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
    // Alt excludes the combination. Command+Y or Command+Shift+Z redo; Command+Z undoes.
    if (modifiers.isCommandDown() && !modifiers.isAltDown() && (code == 'z' || code == 'y'))
    {
        if (code == 'y' || modifiers.isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    // Unhandled keys return false so other handlers can take them.
    return false;
}

bool MainComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // The key-listener entry for the lists and the table, handled like keys on this component.
    return keyPressed(key);
}

//==============================================================================

//==============================================================================
void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setColour(familyBlockColour);
    // Strips with no width or height are skipped, so squeezed strips draw nothing.
    for (const auto& r : stripRects)
        if (r.getWidth() > 0 && r.getHeight() > 0)
            g.fillRoundedRectangle(r.toFloat(), 8.0f);

    // Reported once, and printed only when the startup trace is wanted.
    if (!firstPaintReported)
    {
        firstPaintReported = true;
        if (startupTraceWanted())
            std::fprintf(stderr, "first paint: %lld ms since 1970\n",
                         static_cast<long long>(juce::Time::currentTimeMillis()));
    }
}

void MainComponent::paintOverChildren(juce::Graphics& g)
{
    g.setColour(familyBorderColour);
    for (const auto& r : stripRects)
        if (r.getWidth() > 0 && r.getHeight() > 0)
            g.drawRoundedRectangle(r.toFloat().reduced(0.5f), 8.0f, 1.0f);
}

juce::MouseCursor MainComponent::getMouseCursor()
{
    // A copy cursor shows only while a song is dragged with Command held.
    if (isDragAndDropActive() && getCurrentDragDescription().toString().startsWith("song:")
        && juce::ModifierKeys::getCurrentModifiers().isCommandDown())
        return juce::MouseCursor::CopyingCursor;
    return juce::Component::getMouseCursor();
}

void MainComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // F is the width inside the 10-pixel margins on both sides, never negative.
    const int F = std::max(W - 20, 0);

    if (loadingOverlay != nullptr)
        loadingOverlay->setBounds(getLocalBounds());

    // Family band.
    const int B = std::min(H, familyBandMax);
    // Eight strips share F minus seven 6-pixel gaps. At W 900, F is 880 and S is 838/8 = 104, so
    // the last strip starts at x 780.
    const int S = (F - 42) / 8;
    // The pills show from a window width of 686 pixels.
    const bool showPills = W - 20 > 665;
    for (size_t i = 0; i < 8; ++i)
    {
        const int x = 10 + static_cast<int>(i) * (S + 6);
        const int width = std::max(0, std::min(S, W - 10 - x));
        // Strips start 6 pixels down and fill the rest of the family band.
        stripRects[i] = {x, 6, width, std::max(0, B - 6)};
        families[i]->layout(stripRects[i], showPills);
    }

    // Transport band.
    const int T = std::max(0, std::min(H - B, transportBandMax));
    const int right = W - 10;
    int y = B + 5;
    // The title row is T minus 10, between 0 and 48 pixels.
    const int row1 = std::min(std::max(T - 10, 0), 48);
    const int statusWidth = std::min(F, 190);
    setlistStatusLabel.setBounds(right - statusWidth, y, statusWidth, row1);
    titleLabel.setBounds(200, y, std::max(0, F - 380), row1);
    updatePill.setBounds(10, setlistStatusLabel.getBounds().getCentreY() - 12, 124, 24);
    y += row1;

    const int beatWidth = std::min(F, 200);
    beatIndicator.setBounds(right - beatWidth, y, beatWidth, 36);
    nextLabel.setBounds(220, y, std::max(0, F - 420), 36);
    y += 36;

    positionLabel.setBounds(10, y, 60, 35);
    lengthLabel.setBounds(right - 60, y, 60, 35);
    positionSlider.setBounds(positionLabel.getRight() + 5, y + 8,
                             std::max(0, lengthLabel.getX() - 5 - (positionLabel.getRight() + 5)), 35 - 16);
    y += 35;

    int x = 10;
    // Play, stop and next sit from the left, 70 wide with 6-pixel gaps.
    for (auto* b : {&playButton, &stopButton, &nextButton})
    {
        b->setBounds(x, y, 70, 30);
        x += 76;
    }
    // Four 80-pixel buttons with three 6-pixel gaps make 338, so the last one ends at the right
    // margin.
    x = right - 338;
    for (auto* b : {&settingsButton, &panicButton, &lyricsButton, &channelsButton})
    {
        b->setBounds(x, y, 80, 30);
        x += 86;
    }

    // Channel table.
    const int R = std::max(0, H - B - T);
    int listsHeight = R;
    if (channelsButton.getToggleState())
    {
        // Below 281 pixels of room the table gets 100, otherwise R minus 180, never more than R or
        // 265. At H 810, R is 560 and the table is 265; at R 200 it is 100.
        const int tableHeight = std::max(0, std::min({R < 281 ? 100 : R - 180, R, 265}));
        channelTable.setVisible(true);
        channelTable.setBounds(10, H - tableHeight, F, tableHeight);
        const int scrollBar =
            channelTable.getViewport() != nullptr ? channelTable.getViewport()->getScrollBarThickness() : 0;
        // Column 6 takes the width left after 545 pixels for the other columns and the scroll bar,
        // at least 110; with F 880 and no scroll bar that is 335.
        const int familyWidth = F - scrollBar - 545;
        channelTable.getHeader().setColumnWidth(6, familyWidth >= 111 ? familyWidth : 110);
        // The lists keep the rest, less an 8-pixel gap above the table.
        listsHeight = std::max(0, R - tableHeight - 8);
    }
    else
    {
        channelTable.setVisible(false);
        // Hidden and zero-height at the bottom edge, so the lists take the whole remaining height.
        channelTable.setBounds(10, H, F, 0);
    }

    // Lists.
    const juce::Rectangle<int> area(10, B + T, F, listsHeight);
    listSplitter.setArea(area);
    const int header = std::min(area.getHeight(), 22);
    // The setlist column is at least 180 pixels, or half the usable width when that is smaller.
    const int minimum = std::min(180, (F - 10) / 2);
    // At F 880 and a ratio of 0.3 this is lround(870 × 0.3) = 261; the next lines keep it at least
    // the minimum and leave 310 pixels for the songs when there is room.
    int setlistWidth = static_cast<int>(std::lround((F - 10) * listSplitter.getRatio()));
    setlistWidth = std::max(setlistWidth, minimum);
    setlistWidth = std::min(setlistWidth, std::max(minimum, F - 310));
    setlistWidth = std::max(0, std::min(setlistWidth, F));

    const juce::Rectangle<int> setlistColumn(area.getX(), area.getY(), setlistWidth, area.getHeight());
    // The 10-pixel splitter sits between the columns; the song column takes the rest.
    listSplitter.setBounds(setlistColumn.getRight(), area.getY(), 10, area.getHeight());
    const juce::Rectangle<int> songColumn(listSplitter.getRight(), area.getY(),
                                          std::max(0, area.getRight() - listSplitter.getRight()), area.getHeight());

    setlistsHeader.setBounds(setlistColumn.withHeight(header));
    newSetlistButton.setBounds(setlistColumn.getRight() - 3 - 24, area.getY() + 2, 24, std::max(0, header - 4));
    setlistList.setBounds(setlistColumn.withTrimmedTop(header));

    songsHeader.setBounds(songColumn.withHeight(header));
    int slotRight = songColumn.getRight();
    // The three header buttons run right to left, one every 30 pixels.
    for (auto* b : std::initializer_list<juce::Button*>{&addSongsButton, &playOnceButton, &searchButton})
    {
        b->setBounds(slotRight - 3 - 24, area.getY() + 2, 24, 18);
        slotRight -= 30;
    }
    slotRight -= 10;
    // The 86-pixel volume capsule sits 10 pixels left of the buttons, with 20-pixel buttons at
    // each end.
    const juce::Rectangle<int> volume(slotRight - 86, area.getY() + 1, 86, std::max(0, header - 2));
    volumeCapsule.setBounds(volume);
    volumeDown.setBounds(volume.withWidth(20));
    volumeUp.setBounds(volume.withTrimmedLeft(66));
    volumeLabel.setBounds(volume.reduced(20, 0));
    // The 66-pixel transpose capsule sits 6 pixels left of volume: a 20-pixel button, a 26-pixel
    // label and another 20-pixel button.
    const juce::Rectangle<int> transposeArea(volume.getX() - 6 - 66, volume.getY(), 66, volume.getHeight());
    transposeCapsule.setBounds(transposeArea);
    transposeDown.setBounds(transposeArea.withWidth(20));
    transposeLabel.setBounds(transposeArea.getX() + 20, transposeArea.getY(), 26, transposeArea.getHeight());
    transposeUp.setBounds(transposeArea.withTrimmedLeft(46));
    songList.setBounds(songColumn.withTrimmedTop(header));
}
