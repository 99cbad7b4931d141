#pragma once

#include "engine/FluidSynthEngine.h"
#include "library/ControllerInput.h"
#include "ui/QrCodeView.h"

#include "ui/ToolWindow.h"
#include <juce_audio_devices/juce_audio_devices.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

// What the settings window may see and change of the application. The state lives in the main
// component; the window edits it through these references and calls, never the settings file.
struct SettingsContext
{
    SettingsContext(juce::AudioDeviceManager& deviceManager, juce::ComboBox& midiIn, juce::ComboBox& midiOut,
                    juce::ComboBox& ledOut, juce::TextButton& soundFont, std::array<juce::ToggleButton*, 4> toggles,
                    ControllerInput& input)
        : devices(deviceManager),
          midiInBox(midiIn),
          midiOutBox(midiOut),
          ledOutBox(ledOut),
          soundFontButton(soundFont),
          mainToggles(toggles),
          controller(input)
    {
    }

    juce::AudioDeviceManager& devices;
    juce::ComboBox& midiInBox;
    juce::ComboBox& midiOutBox;
    juce::ComboBox& ledOutBox;
    juce::TextButton& soundFontButton;
    std::array<juce::ToggleButton*, 4> mainToggles; // Direct Play, Normalize, Auto Next, update check
    ControllerInput& controller;

    juce::String controlKey;
    SynthSettings synth;
    int mainRoute = 200;
    int clickRoute = 0;
    int clickOffsetMs = 0;
    std::array<int, 7> stemRoutes{};
    bool clickOnAtStart = true;
    int webPort = 80;
    juce::String webHostName;

    std::function<void()> checkForUpdatesNow;
    std::function<void()> openPackageMaker;
    std::function<juce::String()> lastReceived;
    std::function<void(const juce::String&)> setControlKey;
    std::function<void()> saveMapping;
    std::function<void(const SynthSettings&)> setSynthSettings;
    std::function<void(int)> setMainRoute;
    std::function<void(int route, int offsetMs)> setClickSettings;
    std::function<void(int family, int route)> setStemRoute;
    std::function<void()> openRenderWindow;
    std::function<void(bool)> setClickOnAtStart;
    std::function<void()> backUp;
    std::function<void()> restore;
};

class SettingsPage;

// The tabbed content: General, Soundfont, Audio, Midi and Tools.
class SettingsContent : public juce::Component, private juce::Timer
{
public:
    explicit SettingsContent(SettingsContext context);
    ~SettingsContent() override;

    // The main toggles changed: their mirrors follow.
    void refresh();
    void updateWebHint();
    void updateInfo();
    void fillDeviceControls();
    // One tick of the 300 ms timer (tests drive it).
    void tick() { timerCallback(); }

    // The page texts of the web hint and the information label, for a key, port and address.
    static juce::String webHint(const juce::String& key, const juce::String& hostName, int port,
                                const juce::String& address);
    static juce::String memoryText(int64_t bytes);
    // The first IPv4 address that is not the loopback one, else "".
    static juce::String localAddress();
    // The items of a route combo for these output names: (id, text).
    static std::vector<std::pair<int, juce::String>> routeItems(const juce::StringArray& outputs);

    void resized() override;
    void paint(juce::Graphics&) override;

    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};

    // General.
    juce::Label keyLabel, webHintLabel, infoLabel;
    juce::TextEditor keyField;
    std::array<juce::ToggleButton, 4> toggles;
    juce::ToggleButton clickAtStartToggle{"Click track on at startup"};
    juce::TextButton checkUpdatesButton{"Check for updates now"};
    // The page's address for the band (view only) and with the control key, for phones to scan.
    QrCodeView bandCode, keyCode;
    static juce::String pageAddress(const juce::String& hostName, int port, const juce::String& address,
                                    const juce::String& key);
    // Soundfont.
    juce::TextButton soundFontButton;
    std::array<juce::Slider, 5> synthSliders;
    // Audio.
    juce::ComboBox driverBox, deviceBox, rateBox, bufferBox, mainRouteBox, clickRouteBox;
    std::array<juce::ComboBox, 7> stemRouteBoxes;
    juce::Slider clickDelaySlider;
    // Midi.
    juce::ComboBox midiInCopy, midiOutCopy, ledOutCopy;
    juce::Label lastReceivedLabel;
    std::array<juce::Slider, 8> faderCcs, enableCcs;
    std::array<juce::Slider, 4> transportCcs;
    juce::TextButton resetMappingButton{"Reset to nanoKONTROL2 defaults"};
    // Tools.
    juce::TextButton makerButton{"Create a .tolva file from a folder..."}, renderButton{"Render MIDI files..."},
        backupButton{"Back up all setlists..."}, restoreButton{"Restore from a backup..."};

    SettingsPage& page(int index) { return *pages[static_cast<size_t>(index)]; }

private:
    void timerCallback() override;
    void buildGeneral();
    void buildSoundfont();
    void buildAudio();
    void buildMidi();
    void buildTools();
    void copyCombo(const juce::ComboBox& from, juce::ComboBox& to);
    void selectRoute(juce::ComboBox& box, int value, int kind);
    void applyDeviceSetup(const std::function<void(juce::AudioDeviceManager::AudioDeviceSetup&)>& change);

    SettingsContext context;
    std::array<std::unique_ptr<SettingsPage>, 5> pages;
    std::array<std::unique_ptr<juce::Viewport>, 4> viewports;
    bool silenced = false;
    juce::String deviceSignature;
    juce::String lastInfo;
};

// A page: labels in the left column (right-aligned), controls from 0.3 of the width on.
class SettingsPage : public juce::Component
{
public:
    explicit SettingsPage(int contentHeight)
        : height(contentHeight)
    {
    }

    struct Row
    {
        juce::Component* control = nullptr;
        int y = 0, height = 28;
        double widthFraction = 0.62; // of the page; 0: `fixedWidth`
        int fixedWidth = 0;
        int xOffset = 0;       // from 0.3 W
        bool fromLeft = false; // x from 0 + xOffset instead of 0.3 W + xOffset
    };

    // A control in the controls column, with an optional label in the left column.
    void add(juce::Component& control, int y, int rowHeight, double widthFraction, const juce::String& label = {});
    void addFixed(juce::Component& control, int y, int rowHeight, int width, int xOffset = 0,
                  const juce::String& label = {});
    void addAt(juce::Component& control, int x, int y, int width, int rowHeight);
    juce::Label& heading(const juce::String& text, int y, int xOffset = 0);
    juce::Label& hint(const juce::String& text, int y, int rowHeight, double widthFraction);

    void resized() override;
    const int height;
    // Places what the rows above cannot (called at the end of `resized` with the page width).
    std::function<void(int width)> extraLayout;

private:
    struct Placed
    {
        juce::Component* control;
        int y, rowHeight;
        double widthFraction;
        int fixedWidth, xOffset;
        bool absolute;
        int x;
    };
    std::vector<Placed> placed;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::pair<juce::Label*, int>> rowLabels; // label, y (height 28)
};

// The window: one at a time, deleted when closed.
class SettingsWindow : public ToolWindow
{
public:
    SettingsWindow(SettingsContent* content, juce::Component* around);
    void closeButtonPressed() override;
    SettingsContent& getContent();
};
