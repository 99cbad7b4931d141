/*
 * Shows one of two views in the same content: a settings view and a progress view, both created up
 * front as hidden children and switched by updateView. Every edit to a control writes into the
 * local copy of the preferences and pushes it to the application at once through prefsChanged. A 4
 * Hz timer refreshes the device lists and the delay field while settings are shown, or polls the
 * job's status while progress is shown. Start runs through startRender's checks and an optional
 * overwrite question before beginRender passes the options to context.start, and the window's
 * close button asks before stopping a running job.
 */
#include "ui/RenderWindow.h"

#include "render/RenderEngine.h"
#include "ui/TolvaLookAndFeel.h"
#include "ui/Widgets.h"

#include <cmath>

namespace
{
const juce::Colour messageColour{255, 120, 120};
const juce::Colour stopColour{150, 40, 40};
constexpr int contentWidth = 660;
constexpr int contentHeight = 590;
// The y of the MIDI files row: with the SoundFont it sits right under the source row (98 + 38),
// and when live it sits under the levels row (250 + 38 = 288).
constexpr int internalFilesRow = 136;
constexpr int liveFilesRow = 288;
// Joins device names into the signatures fillDevices compares, so a change in any single name
// changes the signature.
const juce::String separator = "\n";

// The chosen output folder; none when the setting is empty or not a full path.
juce::File folderOf(const RenderPrefs& prefs)
{
    // A relative or empty setting gives a default juce::File, which is not a directory, so
    // startRender then asks for an output folder.
    return juce::File::isAbsolutePath(prefs.folder) ? juce::File(prefs.folder) : juce::File();
}

// Right-justified so that each row's text ends next to its control, which starts at x 170.
void styleRowLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getMediumFont(15.0f));
    label.setColour(juce::Label::textColourId, textColour);
    label.setJustificationType(juce::Justification::centredRight);
}

void styleLabel(juce::Label& label, const juce::Font& font, juce::Colour colour,
                juce::Justification justification = juce::Justification::centredLeft)
{
    label.setFont(font);
    label.setColour(juce::Label::textColourId, colour);
    label.setJustificationType(justification);
    // A scale of 1 means the text is never squeezed horizontally to fit the label's width.
    label.setMinimumHorizontalScale(1.0f);
}
} // namespace

// prefs is read from context.prefs after context has been moved in; this works because context is
// declared before prefs.
RenderContent::RenderContent(RenderContext renderContext)
    : context(std::move(renderContext)),
      prefs(context.prefs)
{
    title.setText("Render MIDI files to audio", juce::dontSendNotification);
    styleLabel(title, getBoldFont(19.0f), textColour);
    description.setText("Renders each MIDI file one family at a time (drums, bass, ...) and saves a .tolva per song "
                        "with real audio stems. Use Tolva Studio's own SoundFont, or record a sound module or software "
                        "synth live.",
                        juce::dontSendNotification);
    styleLabel(description, getMediumFont(13.0f), secondaryTextColour, juce::Justification::topLeft);

    styleRowLabel(sourceLabel, "Sound source");
    styleRowLabel(midiOutLabel, "MIDI output");
    styleRowLabel(inputDeviceLabel, "Audio input device");
    styleRowLabel(inputChannelsLabel, "Input channels");
    styleRowLabel(levelsLabel, "Levels and delay");
    styleRowLabel(delayLabel, "Delay (ms)");
    styleRowLabel(filesRowLabel, "MIDI files");
    styleRowLabel(folderRowLabel, "Output folder");

    sourceCombo.addItem("External module or software synth (records live)", 1);
    sourceCombo.addItem("Tolva Studio's SoundFont (fast, no hardware needed)", 2);
    // Id 2 means the SoundFont and id 1 means live, matching the test in the onChange handler
    // below.
    sourceCombo.setSelectedId(prefs.internal ? 2 : 1, juce::dontSendNotification);

    delayField.setFont(getMediumFont(17.0f));
    delayField.setIndents(10, 6);
    delayField.setJustification(juce::Justification::centredLeft);
    delayField.setColour(juce::TextEditor::backgroundColourId, panelLightColour);
    delayField.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    delayField.setColour(juce::TextEditor::focusedOutlineColourId, tolvaBlue);
    delayField.setColour(juce::TextEditor::textColourId, textColour);
    // At most 8 characters of digits, dot and minus, so a negative delay can be typed.
    delayField.setInputRestrictions(8, "0123456789.-");
    delayField.setText(juce::String(prefs.delayMs, 1), false);

    styleLabel(filesLabel, getMediumFont(14.0f), secondaryTextColour);
    filesLabel.setText("No files chosen", juce::dontSendNotification);
    styleLabel(folderLabel, getMediumFont(14.0f), secondaryTextColour);
    folderLabel.setText(prefs.folder.isNotEmpty() ? prefs.folder : juce::String("No folder chosen"),
                        juce::dontSendNotification);
    styleLabel(messageLabel, getMediumFont(14.0f), messageColour);

    keepWavToggle.setToggleState(prefs.keepWav, juce::dontSendNotification);
    flacToggle.setToggleState(prefs.flac, juce::dontSendNotification);
    gmResetToggle.setToggleState(prefs.gmReset, juce::dontSendNotification);
    demoToggle.setToggleState(prefs.demo, juce::dontSendNotification);
    startButton.setColour(juce::TextButton::buttonColourId, tolvaBlue);

    styleLabel(phaseLabel, getBoldFont(22.0f), textColour);
    styleLabel(songLabel, getMediumFont(16.0f), secondaryTextColour);
    styleLabel(passLabel, getMediumFont(16.0f), textColour);
    styleLabel(timeLabel, getMediumFont(16.0f), secondaryTextColour);
    progressBar.setPercentageDisplay(true);
    logView.setMultiLine(true, true);
    logView.setReadOnly(true);
    logView.setScrollbarsShown(true);
    logView.setCaretVisible(false);
    logView.setFont(getMediumFont(13.0f));
    logView.setIndents(8, 6);
    logView.setColour(juce::TextEditor::backgroundColourId, panelDarkColour);
    logView.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    logView.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    stopButton.setColour(juce::TextButton::buttonColourId, stopColour);
    backButton.setColour(juce::TextButton::buttonColourId, panelLightColour);

    // addChildComponent adds them invisible; updateView then decides which set is shown.
    for (auto* c : settingsControls())
        addChildComponent(c);
    for (auto* c : progressControls())
        addChildComponent(c);

    sourceCombo.onChange = [this]
    {
        prefs.internal = sourceCombo.getSelectedId() == 2;
        applySource();
        prefsChanged();
    };
    midiOutCombo.onChange = [this]
    {
        // Item 1 is the placeholder and outputs start at id 2, so the placeholder gives index -1
        // and an empty identifier, which startRender rejects.
        const int index = midiOutCombo.getSelectedId() - 2;
        prefs.midiOut = index >= 0 && index < static_cast<int>(midiOutIdentifiers.size())
                            ? midiOutIdentifiers[static_cast<size_t>(index)]
                            : juce::String();
        prefsChanged();
    };
    inputDeviceCombo.onChange = [this]
    {
        // Id 1, "Same device as the audio output", maps to an empty device name in the same way.
        const int index = inputDeviceCombo.getSelectedId() - 2;
        prefs.inputDevice = index >= 0 && index < inputDeviceNames.size() ? inputDeviceNames[index] : juce::String();
        // The old channel selection may not exist on the new device, so it is reset to "none".
        prefs.input = 0;
        inputChannelsSignature.clear(); // rebuilt at the next tick
        prefsChanged();
    };
    inputChannelsCombo.onChange = [this]
    {
        const int id = inputChannelsCombo.getSelectedId();
        // Channel ids are 1000 + index for mono and 2000 + first index for a stereo pair, so the
        // placeholder (id 1) stores 0.
        prefs.input = id >= 1000 ? id : 0;
        prefsChanged();
    };
    calibrateButton.onClick = [this]
    {
        if (context.openCalibration)
            context.openCalibration();
    };
    delayField.onTextChange = [this]
    {
        // Text that does not parse, such as a lone "-", yields 0, and that value is stored until
        // the typing goes on.
        prefs.delayMs = delayField.getText().getDoubleValue();
        prefsChanged();
    };
    keepWavToggle.onClick = [this]
    {
        prefs.keepWav = keepWavToggle.getToggleState();
        prefsChanged();
    };
    flacToggle.onClick = [this]
    {
        prefs.flac = flacToggle.getToggleState();
        prefsChanged();
    };
    gmResetToggle.onClick = [this]
    {
        prefs.gmReset = gmResetToggle.getToggleState();
        prefsChanged();
    };
    demoToggle.onClick = [this]
    {
        prefs.demo = demoToggle.getToggleState();
        // Demo mode shortens every track, so the files estimate is recomputed.
        updateEstimate();
        prefsChanged();
    };
    chooseFilesButton.onClick = [this] { chooseFiles(); };
    chooseFolderButton.onClick = [this] { chooseFolder(); };
    startButton.onClick = [this] { startRender(); };
    stopButton.onClick = [this]
    {
        context.stop();
        // Disabled so that it is not pressed twice; updateProgress swaps it for Back once the job
        // has stopped.
        stopButton.setEnabled(false);
    };
    backButton.onClick = [this]
    {
        // Back is only visible when no render is running, so this only ever leaves a finished or
        // stopped job's view.
        showingProgress = false;
        updateView();
    };

    fillDevices();
    // Reopening the window during a render shows that render's progress right away.
    showingProgress = context.isRendering();
    updateView();
    // setSize triggers resized, which lays out both views.
    setSize(contentWidth, contentHeight);
    startTimerHz(4);
}

RenderContent::~RenderContent()
{
    stopTimer();
}

std::vector<juce::Component*> RenderContent::settingsControls()
{
    return {&title,
            &description,
            &sourceLabel,
            &sourceCombo,
            &midiOutLabel,
            &midiOutCombo,
            &inputDeviceLabel,
            &inputDeviceCombo,
            &inputChannelsLabel,
            &inputChannelsCombo,
            &levelsLabel,
            &calibrateButton,
            &delayLabel,
            &delayField,
            &filesRowLabel,
            &chooseFilesButton,
            &filesLabel,
            &folderRowLabel,
            &chooseFolderButton,
            &folderLabel,
            &keepWavToggle,
            &flacToggle,
            &gmResetToggle,
            &demoToggle,
            &messageLabel,
            &startButton};
}

// These also belong to settingsControls; applySource hides them again after updateView has shown
// every settings control.
std::vector<juce::Component*> RenderContent::liveOnlyControls()
{
    return {&midiOutLabel,       &midiOutCombo,       &inputDeviceLabel, &inputDeviceCombo,
            &inputChannelsLabel, &inputChannelsCombo, &levelsLabel,      &calibrateButton,
            &delayLabel,         &delayField,         &gmResetToggle};
}

std::vector<juce::Component*> RenderContent::progressControls()
{
    return {&phaseLabel, &songLabel, &passLabel, &progressBar, &timeLabel, &logView, &stopButton, &backButton};
}

// Examples: 90 s is 1.5 min and rounds to 2 min; 150 s is 2.5 and rounds to 2 min; 20 s rounds to
// 0 and shows as "1 min"; 3720 s gives "1 h 02 min".
juce::String RenderContent::formatDuration(double seconds)
{
    // Whole minutes, halves to even.
    const auto minutes = static_cast<long long>(std::nearbyint(seconds / 60.0));
    if (minutes < 60)
        return juce::String(std::max(1LL, minutes)) + " min";
    return juce::String(minutes / 60) + " h " + juce::String(minutes % 60).paddedLeft('0', 2) + " min";
}

void RenderContent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void RenderContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // d is the files row; e is the demo toggle: live it is 288 + 164 = 452, under the GM reset
    // toggle, and with the SoundFont it is 136 + 136 = 272, taking the hidden GM reset toggle's
    // slot.
    const int d = isLive() ? liveFilesRow : internalFilesRow;
    const int e = isLive() ? d + 164 : d + 136;

    title.setBounds(24, 16, w - 48, 28);
    description.setBounds(24, 46, w - 48, 38);
    // Labels are 160 wide, and controls start at 170 and end 24 px from the right edge (170 + w -
    // 194 = w - 24).
    auto row = [w](juce::Label& label, juce::Component& control, int y)
    {
        label.setBounds(0, y, 160, 30);
        control.setBounds(170, y, w - 194, 30);
    };
    row(sourceLabel, sourceCombo, 98);
    row(midiOutLabel, midiOutCombo, 136);
    row(inputDeviceLabel, inputDeviceCombo, 174);
    row(inputChannelsLabel, inputChannelsCombo, 212);
    levelsLabel.setBounds(0, 250, 160, 30);
    calibrateButton.setBounds(170, 250, 270, 30);
    delayLabel.setBounds(440, 250, 90, 30);
    delayField.setBounds(536, 250, 80, 30);
    filesRowLabel.setBounds(0, d, 160, 30);
    chooseFilesButton.setBounds(170, d, 190, 30);
    filesLabel.setBounds(370, d, w - 394, 30);
    folderRowLabel.setBounds(0, d + 38, 160, 30);
    chooseFolderButton.setBounds(170, d + 38, 190, 30);
    folderLabel.setBounds(370, d + 38, w - 394, 30);
    keepWavToggle.setBounds(170, d + 80, w - 194, 26);
    flacToggle.setBounds(170, d + 108, w - 194, 26);
    gmResetToggle.setBounds(170, d + 136, w - 194, 26);
    demoToggle.setBounds(170, e, w - 194, 26);
    messageLabel.setBounds(24, e + 36, w - 48, 22);
    startButton.setBounds(w - 194, h - 60, 170, 36);

    // The progress view uses the same area as the settings view; only one of the two sets is
    // visible at a time.
    phaseLabel.setBounds(28, 24, w - 56, 34);
    songLabel.setBounds(28, 66, w - 56, 24);
    passLabel.setBounds(28, 92, w - 56, 24);
    progressBar.setBounds(28, 130, w - 56, 28);
    timeLabel.setBounds(28, 166, w - 56, 24);
    logView.setBounds(28, 204, w - 56, h - 280);
    // Stop and Back share one place; updateView and updateProgress show only one of them.
    stopButton.setBounds(w - 158, h - 60, 130, 36);
    backButton.setBounds(w - 158, h - 60, 130, 36);
}

void RenderContent::fillDevices()
{
    // MIDI outputs.
    const auto outputs = context.midiOutputs ? context.midiOutputs() : std::vector<MidiDevices::Port>{};
    juce::String signature;
    for (const auto& port : outputs)
        signature << port.name << separator;
    // Rebuilding only when the list changes keeps the 4 Hz refresh from clearing the user's
    // choice; an empty combo forces the first fill.
    if (signature != midiOutSignature || midiOutCombo.getNumItems() == 0)
    {
        midiOutSignature = signature;
        midiOutCombo.clear(juce::dontSendNotification);
        midiOutIdentifiers.clear();
        midiOutCombo.addItem("Choose a MIDI output...", 1);
        int selected = 1;
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            const int id = static_cast<int>(i) + 2;
            midiOutCombo.addItem(outputs[i].name, id);
            midiOutIdentifiers.push_back(outputs[i].identifier);
            // Matched by identifier, not name; a saved output that is no longer present leaves the
            // placeholder selected.
            if (prefs.midiOut.isNotEmpty() && outputs[i].identifier == prefs.midiOut)
                selected = id;
        }
        midiOutCombo.setSelectedId(selected, juce::dontSendNotification);
    }

    // Audio input devices.
    const auto names = RenderEngine::inputDeviceNames(context.devices);
    // Including the chosen device means a change of choice also rebuilds the list.
    signature = names.joinIntoString(separator) + separator + prefs.inputDevice;
    if (signature != inputDeviceSignature || inputDeviceCombo.getNumItems() == 0)
    {
        inputDeviceSignature = signature;
        inputDeviceNames = names;
        inputDeviceCombo.clear(juce::dontSendNotification);
        inputDeviceCombo.addItem("Same device as the audio output", 1);
        int selected = 1;
        for (int i = 0; i < names.size(); ++i)
        {
            inputDeviceCombo.addItem(names[i], i + 2);
            if (prefs.inputDevice.isNotEmpty() && names[i] == prefs.inputDevice)
                selected = i + 2;
        }
        inputDeviceCombo.setSelectedId(selected, juce::dontSendNotification);
    }

    // Input channels of that device.
    const auto channels = RenderEngine::availableInputChannels(context.devices, prefs.inputDevice);
    // The selected channel id and the device are part of the signature, so a change of either
    // rebuilds the list.
    signature =
        channels.joinIntoString(separator) + separator + juce::String(prefs.input) + separator + prefs.inputDevice;
    if (signature != inputChannelsSignature || inputChannelsCombo.getNumItems() == 0)
    {
        inputChannelsSignature = signature;
        inputChannelsCombo.clear(juce::dontSendNotification);
        if (channels.isEmpty())
        {
            inputChannelsCombo.addItem("This device has no inputs", 1);
            inputChannelsCombo.setSelectedId(1, juce::dontSendNotification);
        }
        else
        {
            inputChannelsCombo.addItem("Choose the input channels...", 1);
            // Consecutive pairs 0+1, 2+3 and so on; with 3 channels there is one stereo item (id
            // 2000) and mono ids 1000 to 1002, so an odd last channel appears only as mono.
            for (int i = 0; i + 1 < channels.size(); i += 2)
                inputChannelsCombo.addItem(channels[i] + " + " + channels[i + 1] + " (stereo)", 2000 + i);
            for (int j = 0; j < channels.size(); ++j)
                inputChannelsCombo.addItem(channels[j] + " (mono)", 1000 + j);
            // A saved selection that this device does not offer falls back to the placeholder.
            const bool known = prefs.input > 0 && inputChannelsCombo.indexOfItemId(prefs.input) >= 0;
            inputChannelsCombo.setSelectedId(known ? prefs.input : 1, juce::dontSendNotification);
        }
    }
}

void RenderContent::applySource()
{
    // Live-only controls are visible only for a live source and only on the settings view.
    const bool show = isLive() && !showingProgress;
    for (auto* c : liveOnlyControls())
        c->setVisible(show);
    updateEstimate();
    // Relayout is needed because the files row moves between y 136 and 288.
    resized();
}

void RenderContent::updateEstimate()
{
    // With no files chosen, "No files chosen" and the message line stay as they are.
    if (files.empty())
        return;
    const auto estimate = RenderJob::estimate(files, prefs.demo, prefs.internal);
    filesLabel.setText(juce::String(estimate.songs) + (estimate.songs == 1 ? " song, " : " songs, ")
                           + juce::String(estimate.passes) + " passes, about " + formatDuration(estimate.seconds),
                       juce::dontSendNotification);
    // Replaces any earlier problem text with the estimate's notes, joined into one line.
    messageLabel.setText(estimate.messages.joinIntoString("  "), juce::dontSendNotification);
}

void RenderContent::chooseFiles()
{
    // Held in a member because an async FileChooser must stay alive until its callback runs; it
    // opens in the current output folder.
    filesChooser = std::make_shared<juce::FileChooser>("Choose the MIDI files to render", folderOf(prefs),
                                                       "*.mid;*.midi;*.kar;*.MID;*.MIDI;*.KAR");
    // The callback may run after this content is deleted; the SafePointer is then null and the
    // result is ignored.
    juce::Component::SafePointer<RenderContent> self(this);
    filesChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectMultipleItems,
                              [self](const juce::FileChooser& chooser)
                              {
                                  const auto results = chooser.getResults();
                                  // Cancelling gives no results, which keeps the previous
                                  // selection.
                                  if (self != nullptr && !results.isEmpty())
                                      self->useFiles({results.begin(), results.end()});
                              });
}

void RenderContent::useFiles(std::vector<juce::File> chosen)
{
    // An empty list keeps the files chosen earlier.
    if (chosen.empty())
        return;
    files = std::move(chosen);
    updateEstimate();
}

void RenderContent::chooseFolder()
{
    folderChooser = std::make_shared<juce::FileChooser>("Choose the folder for the .tolva files", folderOf(prefs));
    juce::Component::SafePointer<RenderContent> self(this);
    folderChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                               [self](const juce::FileChooser& chooser)
                               {
                                   // On cancel the result is not a directory, and useFolder
                                   // ignores it.
                                   if (self != nullptr)
                                       self->useFolder(chooser.getResult());
                               });
}

void RenderContent::useFolder(const juce::File& chosen)
{
    if (!chosen.isDirectory())
        return;
    prefs.folder = chosen.getFullPathName();
    folderLabel.setText(prefs.folder, juce::dontSendNotification);
    prefsChanged();
}

void RenderContent::startRender()
{
    const auto folder = folderOf(prefs);
    juce::String problem;
    // Checks run in this order and only the first problem is shown; the MIDI output and channel
    // checks apply only to live recording.
    if (files.empty())
        problem = "Choose one or more MIDI files.";
    else if (!folder.isDirectory())
        problem = "Choose an output folder.";
    else if (isLive() && prefs.midiOut.isEmpty())
        problem = "Choose the MIDI output.";
    else if (isLive() && prefs.input == 0)
        problem = "Choose the input channels.";
    if (problem.isNotEmpty())
    {
        messageLabel.setText(problem, juce::dontSendNotification);
        return;
    }

    juce::StringArray existing;
    for (const auto& file : files)
    {
        // The base name depends on demo mode, so a demo render and a full render of one file are
        // checked under their own names.
        const auto base = RenderJob::outputBaseName(file, prefs.demo);
        if (folder.getChildFile(base + ".tolva").exists())
            existing.add(base + ".tolva");
        // The WAV folder only counts as a clash when WAV files are to be kept.
        if (prefs.keepWav && folder.getChildFile(base + "_wav").exists())
            existing.add(base + "_wav (folder)");
    }
    if (existing.isEmpty())
    {
        beginRender();
        return;
    }

    juce::String list;
    // The list is capped at six names: with 9 clashes it shows six and then "... and 3 more".
    if (existing.size() <= 6)
    {
        list = existing.joinIntoString("\n");
    }
    else
    {
        juce::StringArray first;
        for (int i = 0; i < 6; ++i)
            first.add(existing[i]);
        list = first.joinIntoString("\n") + "\n... and " + juce::String(existing.size() - 6) + " more";
    }
    juce::Component::SafePointer<RenderContent> self(this);
    // The callback given with the "Overwrite" button starts the render, but only if this content
    // still exists.
    auto dialog = std::make_unique<StyledDialog>("These already exist in " + folder.getFileName() + ":\n\n" + list
                                                     + "\n\nOverwrite them?",
                                                 std::nullopt, "Overwrite", true,
                                                 [self](const juce::String&)
                                                 {
                                                     if (self != nullptr)
                                                         self->beginRender();
                                                 });
    StyledDialog::show("Overwrite existing files?", std::move(dialog), this);
}

void RenderContent::beginRender()
{
    RenderOptions options;
    options.midiOut = prefs.midiOut;
    options.inputDevice = prefs.inputDevice;
    options.inputChannel = prefs.input;
    options.delayMs = prefs.delayMs;
    options.outputFolder = folderOf(prefs);
    options.keepWav = prefs.keepWav;
    options.flac = prefs.flac;
    options.gmReset = prefs.gmReset;
    options.demo = prefs.demo;
    options.files = files;
    options.internal = prefs.internal;
    // These two are fixed here rather than taken from the preferences.
    options.synthSettings = SynthSettings{};
    options.normalize = false;

    const auto result = context.start(std::move(options));
    // A non-empty result is the reason the job did not start; the view then stays on settings.
    if (result.isNotEmpty())
    {
        messageLabel.setText(result, juce::dontSendNotification);
        return;
    }
    messageLabel.setText({}, juce::dontSendNotification);
    // Clearing lastLogShown makes the first update write the new job's log even if it matches the
    // previous run's text.
    lastLogShown.clear();
    logView.clear();
    stopButton.setEnabled(true);
    showingProgress = true;
    updateView();
    // Fills the progress view at once instead of after the next 250 ms tick.
    updateProgress();
}

void RenderContent::updateView()
{
    for (auto* c : settingsControls())
        c->setVisible(!showingProgress);
    for (auto* c : progressControls())
        c->setVisible(showingProgress);
    const bool rendering = context.isRendering();
    stopButton.setVisible(showingProgress && rendering);
    stopButton.setEnabled(showingProgress && rendering);
    backButton.setVisible(showingProgress && !rendering);
    // applySource hides the live-only controls again for the SoundFont and moves the rows.
    if (!showingProgress)
        applySource();
}

void RenderContent::updateProgress()
{
    const auto status = context.status();
    // For example, 30 of 120 seconds done gives 0.25; a total of 0 gives 0 rather than dividing by
    // zero.
    progressValue = status.totalSeconds > 0.0 ? juce::jlimit(0.0, 1.0, status.doneSeconds / status.totalSeconds) : 0.0;

    if (!status.finished)
        phaseLabel.setText("Rendering...", juce::dontSendNotification);
    else
        phaseLabel.setText(status.stopped ? "Stopped" : "Done", juce::dontSendNotification);

    songLabel.setText(status.songCount < 1 ? juce::String()
                                           : "Song " + juce::String(status.songIndex) + " of "
                                                 + juce::String(status.songCount) + ":  " + status.songName,
                      juce::dontSendNotification);

    if (status.finished)
        passLabel.setText(status.phase, juce::dontSendNotification);
    else if (status.passCount < 1)
        passLabel.setText("Preparing...", juce::dontSendNotification);
    else
        passLabel.setText("Pass " + juce::String(status.passIndex) + " of " + juce::String(status.passCount) + ":  "
                              + status.passName + "   (" + status.phase + ")",
                          juce::dontSendNotification);

    if (status.finished)
    {
        // A failure also shows here, where the user is looking, not only in the log.
        timeLabel.setText(status.error, juce::dontSendNotification);
        timeLabel.setColour(juce::Label::textColourId, messageColour);
    }
    else
    {
        // Time is measured in song seconds: a SoundFont render is counted as 15 times real time,
        // and live recording runs in real time, so 600 s left shows "1 min" or "10 min".
        const double rate = prefs.internal ? 15.0 : 1.0;
        timeLabel.setText("About " + formatDuration(std::max(0.0, status.totalSeconds - status.doneSeconds) / rate)
                              + " left",
                          juce::dontSendNotification);
        timeLabel.setColour(juce::Label::textColourId, secondaryTextColour);
    }

    const auto log = status.log.joinIntoString("\n");
    // Rewriting only on change keeps the log from resetting its scroll every tick; moving the
    // caret to the end shows the newest lines.
    if (log != lastLogShown)
    {
        lastLogShown = log;
        logView.setText(log, false);
        logView.moveCaretToEnd();
    }
    // The error is copied only into an empty message line, so it does not replace a message
    // already shown and is still there after Back.
    if (status.error.isNotEmpty() && messageLabel.getText().isEmpty())
        messageLabel.setText(status.error, juce::dontSendNotification);

    const bool rendering = context.isRendering();
    // Follows isRendering directly, so Back appears as soon as the job ends.
    stopButton.setVisible(rendering);
    backButton.setVisible(!rendering);
    progressBar.repaint();
}

void RenderContent::syncDelayFromApplication()
{
    // Leaves the field alone while the user is editing it, or when the application gives no way to
    // read the preferences.
    if (delayField.hasKeyboardFocus(true) || !context.getPrefs)
        return;
    const double delay = context.getPrefs().delayMs;
    const auto text = juce::String(delay, 1);
    if (delayField.getText() != text)
        delayField.setText(text, false);
    // Keeps the local copy in step so the next prefsChanged does not push the old delay back.
    prefs.delayMs = delay;
}

void RenderContent::timerCallback()
{
    // While progress is shown only the status is polled; the device lists are refreshed only on
    // the settings view.
    if (showingProgress)
    {
        updateProgress();
        return;
    }
    fillDevices();
    syncDelayFromApplication();
}

void RenderContent::askToStop(std::function<void()> continuation)
{
    juce::Component::SafePointer<RenderContent> self(this);
    auto dialog = std::make_unique<StyledDialog>(
        "The song that is being recorded will be discarded. Finished songs stay.", std::nullopt, "Stop and close", true,
        [self, continuation = std::move(continuation)](const juce::String&)
        {
            // The content may be gone by the time the answer comes; then nothing is stopped.
            if (self == nullptr)
                return;
            self->context.stop();
            if (continuation)
                continuation();
        },
        "Keep rendering");
    StyledDialog::show("Stop rendering?", std::move(dialog), this);
}

//==============================================================================
RenderWindow::RenderWindow(RenderContent* content, juce::Component* around)
    : ToolWindow("Render MIDI files", content, around)
{
}

RenderContent& RenderWindow::getContent()
{
    // The content passed to the constructor is a RenderContent, so the cast is dereferenced
    // without a check.
    return *dynamic_cast<RenderContent*>(getContentComponent());
}

void RenderWindow::closeButtonPressed()
{
    // With no render running, the window deletes itself at once and returns, since nothing of it
    // may be used afterwards.
    if (!getContent().renderRunning())
    {
        delete this;
        return;
    }
    // The window may be deleted before the question is answered; the SafePointer then turns the
    // continuation into nothing.
    juce::Component::SafePointer<RenderWindow> self(this);
    getContent().askToStop(
        [self]
        {
            if (self != nullptr)
                delete self.getComponent();
        });
}
