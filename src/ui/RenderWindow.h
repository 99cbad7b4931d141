#pragma once

#include "engine/MidiDevices.h"
#include "render/RenderJob.h"

#include "ui/ToolWindow.h"
#include <juce_audio_devices/juce_audio_devices.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// What the render window may use of the application. The main component owns the job and the
// recording engine; the window only calls these, so a render outlives the window that started it.
struct RenderContext
{
    juce::AudioDeviceManager& devices;
    RenderPrefs prefs;
    std::function<void(const RenderPrefs&)> setPrefs;
    std::function<RenderPrefs()> getPrefs;
    // "" when the job started, else the message to show.
    std::function<juce::String(RenderOptions)> start;
    std::function<void()> stop;
    std::function<RenderStatus()> status;
    std::function<bool()> isRendering;
    std::function<void()> openCalibration;
    // The MIDI outputs, in the system's order (the application's device layer).
    std::function<std::vector<MidiDevices::Port>()> midiOutputs;
};

// The render window's content: the settings view (sound source, devices, files, folder, options,
// estimate and checks) and the progress view (phase, song, pass, bar, time left, log, stop).
class RenderContent : public juce::Component, private juce::Timer
{
public:
    explicit RenderContent(RenderContext context);
    ~RenderContent() override;

    static juce::String formatDuration(double seconds);

    // The file choosers' results (tests call these directly).
    void useFiles(std::vector<juce::File> chosen);
    void useFolder(const juce::File& chosen);
    // The Start button: checks, the overwrite question, then the job.
    void startRender();
    // Asks whether to stop a running render; `continuation` runs after "Stop and close".
    void askToStop(std::function<void()> continuation);
    bool renderRunning() const { return context.isRendering(); }
    bool isShowingProgress() const { return showingProgress; }
    const RenderPrefs& workingPrefs() const { return prefs; }
    const std::vector<juce::File>& chosenFiles() const { return files; }
    // One tick of the 4 Hz timer (tests drive it without waiting).
    void tick() { timerCallback(); }

    void paint(juce::Graphics&) override;
    void resized() override;

    // Settings view.
    juce::Label title, description, sourceLabel, midiOutLabel, inputDeviceLabel, inputChannelsLabel, levelsLabel,
        delayLabel, filesRowLabel, filesLabel, folderRowLabel, folderLabel, messageLabel;
    juce::ComboBox sourceCombo, midiOutCombo, inputDeviceCombo, inputChannelsCombo;
    juce::TextButton calibrateButton{"Test levels and measure delay..."}, chooseFilesButton{"Choose MIDI files..."},
        chooseFolderButton{"Choose output folder..."}, startButton{"Start rendering"};
    juce::TextEditor delayField;
    juce::ToggleButton keepWavToggle{"Keep the WAV files in a folder next to the .tolva"},
        flacToggle{"Convert to FLAC inside the .tolva (about half the size)"},
        gmResetToggle{"Send a General MIDI reset before every pass"},
        demoToggle{"Demo: only the first 30 seconds of every track (the file name gets \"(demo 30s)\")"};

    // Progress view.
    juce::Label phaseLabel, songLabel, passLabel, timeLabel;
    double progressValue = 0.0;
    juce::ProgressBar progressBar{progressValue};
    juce::TextEditor logView;
    juce::TextButton stopButton{"Stop"}, backButton{"Back"};

private:
    void timerCallback() override;
    void fillDevices();
    void applySource();
    void updateEstimate();
    void chooseFiles();
    void chooseFolder();
    void beginRender();
    void updateView();
    void updateProgress();
    void syncDelayFromApplication();
    void prefsChanged() { context.setPrefs(prefs); }
    bool isLive() const { return !prefs.internal; }
    std::vector<juce::Component*> settingsControls();
    std::vector<juce::Component*> liveOnlyControls();
    std::vector<juce::Component*> progressControls();

    RenderContext context;
    RenderPrefs prefs;
    std::vector<juce::File> files;
    bool showingProgress = false;
    std::vector<juce::String> midiOutIdentifiers;
    juce::StringArray inputDeviceNames;
    juce::String midiOutSignature, inputDeviceSignature, inputChannelsSignature;
    juce::String lastLogShown;
    std::shared_ptr<juce::FileChooser> filesChooser, folderChooser;
};

// The window around it. Closing it during a render asks first; the render goes on either way
// unless the answer is to stop.
class RenderWindow : public ToolWindow
{
public:
    RenderWindow(RenderContent* content, juce::Component* around);
    void closeButtonPressed() override;
    RenderContent& getContent();
};
