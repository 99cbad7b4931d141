/*
 * Builds the settings window: a tabbed component whose five pages edit application state held in a
 * SettingsContext of references, copied values and callbacks. SettingsPage records each control
 * with its row data and places it in resized, relative to a left label column at 0.3 of the page
 * width. SettingsContent fills all five pages once in its constructor, and the last four scroll
 * inside viewports. User edits are written into the context and passed on through its callbacks,
 * while a 300 ms timer pulls the other way: it rebuilds the audio combos when a signature of the
 * device state changes, refreshes the info label and mirrors the main window's MIDI combos and
 * sound font button text. A silenced flag keeps the combo handlers from acting on these
 * programmatic updates.
 */
#include "ui/SettingsWindow.h"

#include "app/BuildInfo.h"
#include "ui/TolvaLookAndFeel.h"

#include <fstream>
#include <unistd.h>

namespace
{
// Initial size of the whole content, set at the end of the constructor; the tab component fills it
// less a 10 by 8 pixel margin.
constexpr int contentWidth = 700;
constexpr int contentHeight = 640;
// Characters allowed in the web control key, which ends up in a URL query (?key=...), so it is
// limited to letters, digits, '-' and '_'.
const char* const keyCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

// Section title style: bold 16 pt text, left aligned and vertically centred in its row.
void styleHeading(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getBoldFont(16.0f));
    label.setColour(juce::Label::textColourId, textColour);
    label.setJustificationType(juce::Justification::centredLeft);
}

// Explanatory text style: smaller and in the secondary colour, anchored top left so multi-line
// text starts at the row's top; a minimum horizontal scale of 1 keeps the font from being
// squeezed.
void styleHint(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getMediumFont(13.0f));
    label.setColour(juce::Label::textColourId, secondaryTextColour);
    label.setJustificationType(juce::Justification::topLeft);
    label.setMinimumHorizontalScale(1.0f);
}

// The resident memory of this process in bytes, 0 when it cannot be read.
int64_t residentBytes()
{
    // /proc/self/statm holds sizes in pages; the second field is the resident set, and the first
    // is read only to reach it. Any failure to open or parse gives 0.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    // Pages times the system page size; for example 50000 pages of 4096 bytes give 204800000
    // bytes.
    return static_cast<int64_t>(resident) * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// Tells selectRoute which fallback and which low values apply: main falls back to its first item,
// click maps its special routes 0 to 2, and stems fall back to 'Main output'.
enum RouteKind
{
    mainKind,
    clickKind,
    stemKind
};
} // namespace

//==============================================================================
void SettingsPage::add(juce::Component& control, int y, int rowHeight, double widthFraction, const juce::String& label)
{
    addAndMakeVisible(control);
    // A flowing row: fixed width 0 means the width comes from widthFraction, the x offset is 0 and
    // the entry is not absolute.
    placed.push_back({&control, y, rowHeight, widthFraction, 0, 0, false, 0});
    if (label.isNotEmpty())
    {
        // The page owns the label; it is vertically centred on the control row, e.g. a 30 pixel
        // row at y 238 puts the 28 pixel label at y 239.
        auto& l = *labels.emplace_back(std::make_unique<juce::Label>(label, label));
        l.setFont(getMediumFont(15.0f));
        l.setColour(juce::Label::textColourId, textColour);
        l.setJustificationType(juce::Justification::centredRight);
        addAndMakeVisible(l);
        rowLabels.emplace_back(&l, y + (rowHeight - 28) / 2);
    }
}

void SettingsPage::addFixed(juce::Component& control, int y, int rowHeight, int width, int xOffset,
                            const juce::String& label)
{
    // Goes through add with fraction 0, then sets the fixed width that resized prefers whenever it
    // is above 0.
    add(control, y, rowHeight, 0.0, label);
    placed.back().fixedWidth = width;
    placed.back().xOffset = xOffset;
}

void SettingsPage::addAt(juce::Component& control, int x, int y, int width, int rowHeight)
{
    addAndMakeVisible(control);
    // Absolute entry: x is still measured from the 0.3 W column, but no label and no fraction
    // apply, and rowHeight is the control's own height.
    placed.push_back({&control, y, rowHeight, 0.0, width, 0, true, x});
}

juce::Label& SettingsPage::heading(const juce::String& text, int y, int xOffset)
{
    auto& label = *labels.emplace_back(std::make_unique<juce::Label>());
    styleHeading(label, text);
    // addFixed with width 0 would give a zero-width label, so the fraction 0.66 is set afterwards
    // and the fixed width kept at 0, making the heading two thirds of the page wide.
    addFixed(label, y, 26, 0, xOffset);
    placed.back().widthFraction = 0.66;
    placed.back().fixedWidth = 0;
    return label;
}

juce::Label& SettingsPage::hint(const juce::String& text, int y, int rowHeight, double widthFraction)
{
    // Owned by the page like the row labels; it is returned so callers can restyle it or place it
    // again with addAt.
    auto& label = *labels.emplace_back(std::make_unique<juce::Label>());
    styleHint(label, text);
    add(label, y, rowHeight, widthFraction);
    return label;
}

void SettingsPage::resized()
{
    const int w = getWidth();
    // Left column width: 30 percent of the page, e.g. 204 pixels on a 680 pixel page; every other
    // control is offset from it.
    const int column = static_cast<int>(0.3 * w);
    // Entries are applied in the order they were added, so when one control was added twice (hint,
    // then addAt) the later entry's bounds win.
    for (const auto& p : placed)
    {
        if (p.absolute)
        {
            p.control->setBounds(column + p.x, p.y, p.fixedWidth, p.rowHeight);
            continue;
        }
        // A fixed width beats the fraction; e.g. a 0.62 row on a 680 wide page is 421 pixels.
        const int width = p.fixedWidth > 0 ? p.fixedWidth : static_cast<int>(p.widthFraction * w);
        p.control->setBounds(column + p.xOffset, p.y, width, p.rowHeight);
    }
    for (const auto& [label, y] : rowLabels)
        label->setBounds(0, y, std::max(0, column - 10), 28);
    // Runs last so it can override bounds set by the loops above.
    if (extraLayout)
        extraLayout(w);
}

//==============================================================================
SettingsContent::SettingsContent(SettingsContext settingsContext)
    : context(std::move(settingsContext))
{
    // Page 0 sits in its tab directly and is sized by it; the numbers given to the other pages are
    // their content heights, which resized uses as the minimum height of the scrolled page.
    pages[0] = std::make_unique<SettingsPage>(0);
    pages[1] = std::make_unique<SettingsPage>(298);
    pages[2] = std::make_unique<SettingsPage>(742);
    pages[3] = std::make_unique<SettingsPage>(506);
    pages[4] = std::make_unique<SettingsPage>(430);
    // Controls must exist and be placed before the pages go into tabs and before the refresh calls
    // below read them.
    buildGeneral();
    buildSoundfont();
    buildAudio();
    buildMidi();
    buildTools();

    tabs.setTabBarDepth(38);
    tabs.setOutline(0);
    tabs.setIndent(0);
    const char* names[] = {"General", "Soundfont", "Audio", "Midi", "Tools"};
    // The tab does not own the page (false); pages stay owned by the pages array.
    tabs.addTab(names[0], backgroundColour, pages[0].get(), false);
    for (size_t i = 1; i < 5; ++i)
    {
        auto& viewport = viewports[i - 1];
        viewport = std::make_unique<juce::Viewport>();
        // Vertical scroll bar only; the viewport does not own the page either.
        viewport->setViewedComponent(pages[i].get(), false);
        viewport->setScrollBarsShown(true, false);
        tabs.addTab(names[i], backgroundColour, viewport.get(), false);
    }
    addAndMakeVisible(tabs);

    // Initial fill in order: mirror the toggles, write the web hint and QR codes, fill the device
    // combos, then one timer tick for info and MIDI copies, all before the first resize and the
    // periodic timer.
    refresh();
    updateWebHint();
    fillDeviceControls();
    timerCallback();
    setSize(contentWidth, contentHeight);
    startTimer(300);
}

SettingsContent::~SettingsContent()
{
    // Stops the timer first so no tick runs while members are being destroyed.
    stopTimer();
}

void SettingsContent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void SettingsContent::resized()
{
    tabs.setBounds(getLocalBounds().reduced(10, 8));
    for (size_t i = 1; i < 5; ++i)
    {
        auto& viewport = *viewports[i - 1];
        const int width = viewport.getMaximumVisibleWidth();
        // A page takes the viewport's visible width (the tab width while the viewport has none
        // yet) and at least its own content height, so a taller page scrolls and a shorter one
        // fills the viewport.
        pages[i]->setSize(width > 0 ? width : tabs.getWidth(),
                          std::max(pages[i]->height, viewport.getMaximumVisibleHeight()));
    }
}

//==============================================================================
void SettingsContent::buildGeneral()
{
    auto& p = page(0);
    // At most 32 characters, taken from keyCharacters only.
    keyField.setInputRestrictions(32, keyCharacters);
    keyField.setFont(getMediumFont(17.0f));
    keyField.setIndents(10, 0);
    keyField.setJustification(juce::Justification::centredLeft);
    keyField.setColour(juce::TextEditor::backgroundColourId, panelLightColour);
    keyField.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    keyField.setColour(juce::TextEditor::focusedOutlineColourId, tolvaBlue);
    keyField.setColour(juce::TextEditor::textColourId, textColour);
    keyField.setText(context.controlKey, false);
    // Each keystroke refreshes the hint and QR codes and passes the key on at once.
    keyField.onTextChange = [this]
    {
        updateWebHint();
        if (context.setControlKey)
            context.setControlKey(keyField.getText());
    };
    p.add(keyField, 18, 28, 0.66, "Web control key");
    styleHint(webHintLabel, {});
    p.add(webHintLabel, 50, 34, 0.66);

    const char* texts[] = {"Doubleclick starts playing", "Normalize based on drumchannel level",
                           "Auto play next song in setlist", "Check for updates at startup"};
    // Mirrors of the main window's four toggles: a click copies the state to the main toggle and
    // runs its onClick, so the main window handles it as its own click; refresh copies the states
    // back.
    for (size_t i = 0; i < 4; ++i)
    {
        toggles[i].setButtonText(texts[i]);
        toggles[i].onClick = [this, i]
        {
            auto* main = context.mainToggles[i];
            main->setToggleState(toggles[i].getToggleState(), juce::dontSendNotification);
            if (main->onClick)
                main->onClick();
        };
        // Rows 34 pixels apart: y 102, 136, 170, 204.
        p.add(toggles[i], 102 + 34 * static_cast<int>(i), 30, 0.66);
    }
    clickAtStartToggle.setToggleState(context.clickOnAtStart, juce::dontSendNotification);
    clickAtStartToggle.onClick = [this]
    {
        if (context.setClickOnAtStart)
            context.setClickOnAtStart(clickAtStartToggle.getToggleState());
    };
    p.add(clickAtStartToggle, 238, 30, 0.66);
    checkUpdatesButton.onClick = [this]
    {
        if (context.checkForUpdatesNow)
            context.checkForUpdatesNow();
    };
    p.addFixed(checkUpdatesButton, 280, 30, 190);
    styleHint(infoLabel, {});
    // 80 pixels tall for the three lines that updateInfo writes.
    p.add(infoLabel, 326, 80, 0.66);
    // The two QR codes side by side: the second starts 180 pixels right of the first, which is 150
    // wide.
    p.addFixed(bandCode, 416, 152, 150);
    p.addFixed(keyCode, 416, 152, 150, 180);
}

void SettingsContent::buildSoundfont()
{
    auto& p = page(1);
    // Forwards to the main window's sound font button handler; the timer copies that button's text
    // back.
    soundFontButton.onClick = [this]
    {
        if (context.soundFontButton.onClick)
            context.soundFontButton.onClick();
    };
    p.add(soundFontButton, 18, 30, 0.62, "SoundFont");
    p.heading("Soundfont player: sound", 66);
    p.heading("Reverb", 134);
    const char* names[] = {"Gain", "Room size", "Damping", "Width", "Level"};
    const int ys[] = {96, 164, 194, 224, 254};
    // Pointers into this object's own copy of the synth settings; each slider writes its field and
    // then sends the whole struct.
    int* fields[] = {&context.synth.gain, &context.synth.reverbRoom, &context.synth.reverbDamp,
                     &context.synth.reverbWidth, &context.synth.reverbLevel};
    for (size_t i = 0; i < 5; ++i)
    {
        auto& slider = synthSliders[i];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 44, 24);
        // Integer steps from 0 to 100 for every synth value.
        slider.setRange(0.0, 100.0, 1.0);
        slider.setValue(*fields[i], juce::dontSendNotification);
        slider.onValueChange = [this, i, field = fields[i]]
        {
            *field = juce::roundToInt(synthSliders[i].getValue());
            if (context.setSynthSettings)
                context.setSynthSettings(context.synth);
        };
        p.add(slider, ys[i], 28, 0.62, names[i]);
    }
}

void SettingsContent::buildAudio()
{
    auto& p = page(2);
    p.heading("Audio device", 18);
    p.add(driverBox, 48, 28, 0.62, "Driver");
    p.add(deviceBox, 82, 28, 0.62, "Output device");
    p.add(rateBox, 116, 28, 0.62, "Sample rate");
    p.add(bufferBox, 150, 28, 0.62, "Buffer size");
    p.heading("Main output", 194);
    p.add(mainRouteBox, 224, 28, 0.62, "Main output");
    p.heading("Click track (family 8)", 268);
    p.add(clickRouteBox, 298, 28, 0.62, "Click output");
    clickDelaySlider.setSliderStyle(juce::Slider::LinearHorizontal);
    clickDelaySlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 44, 24);
    // From -50 to 300 ms; a double click resets it to 0.
    clickDelaySlider.setRange(-50.0, 300.0, 1.0);
    clickDelaySlider.setDoubleClickReturnValue(true, 0.0);
    clickDelaySlider.setValue(context.clickOffsetMs, juce::dontSendNotification);
    clickDelaySlider.onValueChange = [this]
    {
        context.clickOffsetMs = juce::roundToInt(clickDelaySlider.getValue());
        if (context.setClickSettings)
            context.setClickSettings(context.clickRoute, context.clickOffsetMs);
    };
    p.add(clickDelaySlider, 332, 28, 0.62, "Click delay (ms)");
    p.hint("Volume and on/off of the click: fader and R button 8. The delay only matters when playing to an external "
           "MIDI device.",
           366, 40, 0.62);
    p.heading("Audio stems (.tolva): output per family", 420);
    const char* families[] = {"1 Drums", "2 Bass", "3 Guitars", "4 Keys", "5 Strings", "6 Winds", "7 Others"};
    for (size_t i = 0; i < 7; ++i)
    {
        // Seven stem families at 34 pixel steps from y 450, the last at 654.
        p.add(stemRouteBoxes[i], 450 + 34 * static_cast<int>(i), 28, 0.62, families[i]);
        stemRouteBoxes[i].onChange = [this, i]
        {
            // silenced is set while fillDeviceControls or copyCombo rebuild combos, so
            // programmatic changes are not stored as user choices.
            if (silenced)
                return;
            const int id = stemRouteBoxes[i].getSelectedId();
            // Combo id back to route: 1 is 'Main output' (0), 1000+i is mono output i (100+i), and
            // 2000+i is the pair starting at i (200+i); e.g. id 2002 gives 202 and id 1003 gives
            // 103.
            const int route = id >= 2000 ? 200 + id - 2000 : (id >= 1000 ? 100 + id - 1000 : 0);
            context.stemRoutes[i] = route;
            if (context.setStemRoute)
                context.setStemRoute(static_cast<int>(i), route);
        };
    }
    p.hint("Only for audio stems; MIDI always plays through the SoundFont (or the MIDI out). A mono output plays left "
           "and right together.",
           688, 40, 0.62);

    mainRouteBox.onChange = [this]
    {
        if (silenced)
            return;
        const int id = mainRouteBox.getSelectedId();
        // The main box holds only pair and mono items, so there is no id below 1000 to map.
        context.mainRoute = id >= 2000 ? 200 + id - 2000 : 100 + id - 1000;
        if (context.setMainRoute)
            context.setMainRoute(context.mainRoute);
    };
    clickRouteBox.onChange = [this]
    {
        if (silenced)
            return;
        const int id = clickRouteBox.getSelectedId();
        // Ids 1 to 3 are the fixed click choices and map to routes 0 (auto), 1 (main mix) and 2
        // (split); the rest decode like stem routes.
        context.clickRoute = id >= 2000 ? 200 + id - 2000 : (id >= 1000 ? 100 + id - 1000 : id - 1);
        if (context.setClickSettings)
            context.setClickSettings(context.clickRoute, context.clickOffsetMs);
    };
    driverBox.onChange = [this]
    {
        if (silenced)
            return;
        // Switches driver as the chosen type, then reapplies the setup so every output is enabled
        // on the new device.
        context.devices.setCurrentAudioDeviceType(driverBox.getText(), true);
        applyDeviceSetup({});
    };
    deviceBox.onChange = [this]
    {
        if (silenced)
            return;
        const auto name = deviceBox.getText();
        applyDeviceSetup(
            [name](juce::AudioDeviceManager::AudioDeviceSetup& setup)
            {
                setup.outputDeviceName = name;
                // Output only: no input device is opened.
                setup.inputDeviceName = {};
                setup.useDefaultOutputChannels = true;
            });
    };
    rateBox.onChange = [this]
    {
        if (silenced)
            return;
        // Items show rounded values, so the text is parsed back to a number.
        const double rate = rateBox.getText().getDoubleValue();
        applyDeviceSetup([rate](juce::AudioDeviceManager::AudioDeviceSetup& setup) { setup.sampleRate = rate; });
    };
    bufferBox.onChange = [this]
    {
        if (silenced)
            return;
        const int size = bufferBox.getText().getIntValue();
        applyDeviceSetup([size](juce::AudioDeviceManager::AudioDeviceSetup& setup) { setup.bufferSize = size; });
    };
}

void SettingsContent::applyDeviceSetup(const std::function<void(juce::AudioDeviceManager::AudioDeviceSetup&)>& change)
{
    // Starts from the current setup so only the changed field differs.
    auto setup = context.devices.getAudioDeviceSetup();
    if (change)
        change(setup);
    // Every output on, as the main window opens the device.
    setup.useDefaultOutputChannels = false;
    // Sets bits 0 to 63, turning on every output channel the device has.
    setup.outputChannels.setRange(0, 64, true);
    context.devices.setAudioDeviceSetup(setup, true);
    // Cleared so the fillDeviceControls call below rebuilds the combos even if the signature text
    // ends up unchanged.
    deviceSignature.clear();
    fillDeviceControls();
}

void SettingsContent::buildMidi()
{
    auto& p = page(3);
    p.add(midiInCopy, 18, 28, 0.62, "MIDI control in");
    // Added directly rather than through add, since its bounds come only from extraLayout.
    p.addAndMakeVisible(lastReceivedLabel);
    // The input combo leaves room for the last controller received at its right.
    p.extraLayout = [this](int w)
    {
        // Overrides the row bounds set by add: the combo ends 84 pixels short of 0.62 W (e.g. 337
        // wide at x 204 on a 680 page), and the label takes 80 of those pixels after a 4 pixel
        // gap.
        midiInCopy.setBounds(static_cast<int>(0.3 * w), 18, std::max(0, static_cast<int>(0.62 * w) - 84), 28);
        lastReceivedLabel.setBounds(midiInCopy.getRight() + 4, 18, 80, 28);
    };
    p.add(midiOutCopy, 52, 28, 0.62, "MIDI out");
    p.add(ledOutCopy, 86, 28, 0.62, "Controller LEDs");
    lastReceivedLabel.setFont(getMediumFont(14.0f));
    lastReceivedLabel.setColour(juce::Label::textColourId, secondaryTextColour);
    p.hint("LEDs: set the nanoKONTROL2 LED mode to \"External\" in the Korg Kontrol Editor.", 116, 30, 0.62);
    // Shifted 70 pixels left to line up with the assignment block, which starts left of the
    // column.
    p.heading("Controller assignments (CC numbers)", 154, -70);

    juce::ComboBox* copies[] = {&midiInCopy, &midiOutCopy, &ledOutCopy};
    juce::ComboBox* mains[] = {&context.midiInBox, &context.midiOutBox, &context.ledOutBox};
    for (size_t i = 0; i < 3; ++i)
        copies[i]->onChange = [this, copy = copies[i], main = mains[i]]
        {
            // Writes to the main combo only on a real difference; sendNotificationSync runs the
            // main combo's handler at once, as if the choice had been made there, and the timer
            // later copies the main combo back.
            if (!silenced && copy->getSelectedId() != main->getSelectedId())
                main->setSelectedId(copy->getSelectedId(), juce::sendNotificationSync);
        };

    // Columns from the left edge of the assignment block (0.3 W - 100).
    constexpr int block = -100;
    // Column headings over the fader, R button and transport columns, all at y 186.
    struct Title
    {
        const char* text;
        int x, width;
    };
    for (const auto& t :
         {Title{"Fader (volume)", 94, 120}, Title{"R button (on/off)", 220, 130}, Title{"Transport buttons", 360, 160}})
    {
        // Added by hint as a zero-width flowing row, then again by addAt; the later absolute entry
        // sets the final bounds.
        auto& label = p.hint(t.text, 186, 20, 0.0);
        p.addAt(label, block + t.x, 186, t.width, 20);
    }
    // Shared setup for CC number fields: 0 to 127 with inc/dec buttons; store writes one value
    // into the mapping and saveMapping persists it.
    auto styleCc = [this](juce::Slider& slider, int initial, std::function<void(int)> store)
    {
        slider.setSliderStyle(juce::Slider::IncDecButtons);
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 46, 26);
        slider.setRange(0.0, 127.0, 1.0);
        slider.setValue(initial, juce::dontSendNotification);
        // Captures the slider by reference; it is a member, so it outlives the callback.
        slider.onValueChange = [this, &slider, store = std::move(store)]
        {
            store(juce::roundToInt(slider.getValue()));
            if (context.saveMapping)
                context.saveMapping();
        };
    };
    auto& controller = context.controller;
    const auto mapping = controller.getMapping();
    const char* families[] = {"1 Drums",   "2 Bass",  "3 Guitars", "4 Keys",
                              "5 Strings", "6 Winds", "7 Others",  "8 Click"};
    for (size_t i = 0; i < 8; ++i)
    {
        // Families 1 to 4 at y 208 to 298 and 5 to 8 at y 328 to 418, 30 pixels apart.
        const int y = i < 4 ? 208 + 30 * static_cast<int>(i) : 328 + 30 * static_cast<int>(i - 4);
        styleCc(faderCcs[i], mapping.fader[i],
                [&controller, i](int v)
                {
                    // Read-modify-write of the whole mapping, so the other assignments stay as
                    // they are.
                    auto m = controller.getMapping();
                    m.fader[i] = v;
                    controller.setMapping(m);
                });
        styleCc(enableCcs[i], mapping.enable[i],
                [&controller, i](int v)
                {
                    auto m = controller.getMapping();
                    m.enable[i] = v;
                    controller.setMapping(m);
                });
        auto& label = p.hint(families[i], y, 28, 0.0);
        label.setJustificationType(juce::Justification::centredRight);
        label.setColour(juce::Label::textColourId, textColour);
        label.setFont(getMediumFont(15.0f));
        p.addAt(label, block, y, 100, 28);
        p.addAt(faderCcs[i], block + 104, y, 110, 26);
        p.addAt(enableCcs[i], block + 230, y, 110, 26);
    }
    // Pointers to the Mapping members for play, stop, next and panic, so one loop reads and writes
    // each of them.
    int ControllerInput::Mapping::*transport[] = {&ControllerInput::Mapping::play, &ControllerInput::Mapping::stop,
                                                  &ControllerInput::Mapping::next, &ControllerInput::Mapping::panic};
    const char* transportNames[] = {"Play / Pause", "Stop", "Next", "Panic"};
    for (size_t i = 0; i < 4; ++i)
    {
        // Transport rows share the y values of families 1 to 4, in a column further right.
        const int y = 208 + 30 * static_cast<int>(i);
        const auto member = transport[i];
        styleCc(transportCcs[i], mapping.*member,
                [&controller, member](int v)
                {
                    auto m = controller.getMapping();
                    m.*member = v;
                    controller.setMapping(m);
                });
        auto& label = p.hint(transportNames[i], y, 28, 0.0);
        label.setJustificationType(juce::Justification::centredLeft);
        label.setColour(juce::Label::textColourId, textColour);
        p.addAt(label, block + 360, y, 100, 28);
        p.addAt(transportCcs[i], block + 460, y, 110, 26);
    }
    // Writes the defaults through the sliders with notifications, so each changed value is stored
    // and saved by its own handler: faders CC 0 to 7, R buttons 64 to 71, transport 41, 42, 44 and
    // 45.
    resetMappingButton.onClick = [this]
    {
        for (size_t i = 0; i < 8; ++i)
        {
            faderCcs[i].setValue(static_cast<double>(i), juce::sendNotificationSync);
            enableCcs[i].setValue(static_cast<double>(64 + i), juce::sendNotificationSync);
        }
        const int defaults[] = {41, 42, 44, 45};
        for (size_t i = 0; i < 4; ++i)
            transportCcs[i].setValue(defaults[i], juce::sendNotificationSync);
    };
    // Below the family 8 row, which ends at y 446.
    p.addAt(resetMappingButton, block + 104, 460, 250, 30);
}

void SettingsContent::buildTools()
{
    auto& p = page(4);
    p.heading("Create a .tolva file", 18);
    p.addFixed(makerButton, 48, 30, 320);
    p.hint(
        "Choose a folder with stems (1-drums.wav, ...), optionally with a MIDI file. Tolva Studio shows what it found "
        "and saves a .tolva without compression.",
        86, 40, 0.66);
    p.heading("Render MIDI files", 150);
    p.addFixed(renderButton, 180, 30, 320);
    p.hint("Turns MIDI files into audio, one family at a time, and saves a .tolva per song: with Tolva Studio's own "
           "SoundFont, or by recording a hardware sound module or a software synth.",
           218, 40, 0.66);
    p.heading("Backup", 282);
    p.addFixed(backupButton, 312, 30, 190);
    p.addFixed(restoreButton, 312, 30, 190, 200);
    p.hint("Saves all setlists and songs (with names, transpose and volume) in one file, tolva.backup. The MIDI and "
           ".tolva files themselves are not in it: keep them in the same folders. Restoring replaces everything; songs "
           "that cannot be found are shown in red.",
           350, 70, 0.66);
    // The tool buttons only forward to context callbacks and do nothing when a callback is empty.
    makerButton.onClick = [this]
    {
        if (context.openPackageMaker)
            context.openPackageMaker();
    };
    renderButton.onClick = [this]
    {
        if (context.openRenderWindow)
            context.openRenderWindow();
    };
    backupButton.onClick = [this]
    {
        if (context.backUp)
            context.backUp();
    };
    restoreButton.onClick = [this]
    {
        if (context.restore)
            context.restore();
    };
}

//==============================================================================
void SettingsContent::refresh()
{
    // Pulls the main toggles' states into the mirrors without notifications, so no onClick runs
    // back.
    for (size_t i = 0; i < 4; ++i)
        toggles[i].setToggleState(context.mainToggles[i]->getToggleState(), juce::dontSendNotification);
}

juce::String SettingsContent::webHint(const juce::String& key, const juce::String& hostName, int port,
                                      const juce::String& address)
{
    // An empty key is presented as view-only access.
    if (key.isEmpty())
        return "Empty: the web page is view-only and can never control Tolva Studio.";
    // Port 80 is left out of the URL; e.g. port 8080 gives ':8080'.
    const juce::String portPart = port == 80 ? juce::String() : ":" + juce::String(port);
    // Without a local address the text shows a placeholder instead of an IP.
    const auto ip = address.isNotEmpty() ? address : juce::String("<ip>");
    // Shows both the .local host name form and the IP form; e.g. host 'stage', port 8080 and key
    // 'abc' give stage.local:8080 followed by /?key=abc.
    return "Remote control: http://" + hostName + ".local" + portPart + "/?key=" + key + "  (or http://" + ip + portPart
           + "/?key=" + key + ")  Without the key: view only.";
}

juce::String SettingsContent::localAddress()
{
    // IPv4 only (false); skips the local address and any 127.x address, and returns the first
    // other one.
    for (const auto& address : juce::IPAddress::getAllAddresses(false))
        if (address != juce::IPAddress::local(false) && !address.toString().startsWith("127."))
            return address.toString();
    return {};
}

juce::String SettingsContent::pageAddress(const juce::String& hostName, int port, const juce::String& address,
                                          const juce::String& key)
{
    // The IP address when there is one: not every phone finds ".local" names.
    const juce::String portPart = port == 80 ? juce::String() : ":" + juce::String(port);
    // Without an address the host becomes the name plus '.local'; e.g. host 'stage', port 8080 and
    // key 'abc' give stage.local, then ':8080', then /?key=abc.
    const auto host = address.isNotEmpty() ? address : hostName + ".local";
    return "http://" + host + portPart + "/" + (key.isNotEmpty() ? "?key=" + key : juce::String());
}

void SettingsContent::updateWebHint()
{
    const auto address = localAddress();
    const auto key = keyField.getText();
    webHintLabel.setText(webHint(key, context.webHostName, context.webPort, address), juce::dontSendNotification);
    // The band code never carries the key; the second code is empty while no key is set.
    bandCode.setText(pageAddress(context.webHostName, context.webPort, address, {}), "For the band (view only)");
    keyCode.setText(key.isNotEmpty() ? pageAddress(context.webHostName, context.webPort, address, key) : juce::String(),
                    "With the control key");
}

juce::String SettingsContent::memoryText(int64_t bytes)
{
    // Zero or negative (unreadable) gives an empty string, which updateInfo shows as '-'.
    if (bytes <= 0)
        return {};
    // Divides by 1024 twice; below 1024 the whole number is shown, e.g. 300 gives '300 MB',
    // otherwise one decimal of the next unit, e.g. 1536 gives '1.5 GB'.
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib < 1024.0)
        return juce::String(static_cast<int64_t>(mib)) + " MB";
    return juce::String(mib / 1024.0, 1) + " GB";
}

void SettingsContent::updateInfo()
{
    const auto address = localAddress();
    const auto memory = memoryText(residentBytes());
    const auto text = "Version " + juce::String(tolvaApplicationVersion) + "    built " + tolvaBuildDateTime() + "\n"
                      + "IP address " + (address.isNotEmpty() ? address : juce::String("-")) + "    web port "
                      + juce::String(context.webPort) + "\nMemory " + (memory.isNotEmpty() ? memory : "-");
    // Only a changed text is set, so a 300 ms tick with the same values leaves the label alone.
    if (text != lastInfo)
    {
        lastInfo = text;
        infoLabel.setText(text, juce::dontSendNotification);
    }
}

std::vector<std::pair<int, juce::String>> SettingsContent::routeItems(const juce::StringArray& outputs)
{
    std::vector<std::pair<int, juce::String>> items;
    // Pairs first, from even channels only: outputs A, B, C give 2000 'A + B' but no pair for C;
    // then one mono item per channel, 1000, 1001 and 1002.
    for (int i = 0; i + 1 < outputs.size(); i += 2)
        items.emplace_back(2000 + i, outputs[i] + " + " + outputs[i + 1]);
    for (int i = 0; i < outputs.size(); ++i)
        items.emplace_back(1000 + i, outputs[i] + " (mono)");
    return items;
}

void SettingsContent::selectRoute(juce::ComboBox& box, int value, int kind)
{
    // Inverse of the id decoding in the onChange handlers: 200+i becomes 2000+i, 100+i becomes
    // 1000+i, and anything lower stays -1.
    int id = -1;
    if (value >= 200)
        id = 2000 + value - 200;
    else if (value >= 100)
        id = 1000 + value - 100;
    // Click values below 100 are its fixed choices: 1 selects id 2, 2 selects id 3, and any other
    // value (0 for auto) selects id 1.
    if (kind == clickKind && value < 100)
        id = value == 1 ? 2 : (value == 2 ? 3 : 1);
    // A route whose output no longer exists, or that has no id, falls back: main to its first item
    // (0 on an empty box), click to Auto and stems to Main output.
    if (id < 0 || box.indexOfItemId(id) < 0)
    {
        if (kind == mainKind)
            id = box.getNumItems() > 0 ? box.getItemId(0) : 0;
        else
            id = 1;
    }
    box.setSelectedId(id, juce::dontSendNotification);
}

void SettingsContent::fillDeviceControls()
{
    auto* device = context.devices.getCurrentAudioDevice();
    auto* type = context.devices.getCurrentDeviceTypeObject();
    const auto outputs = device != nullptr ? device->getOutputChannelNames() : juce::StringArray();
    juce::String signature;
    // Text fingerprint of everything the combos show: driver, device, rate, buffer, output names
    // and the stored routes.
    signature << (type != nullptr ? type->getTypeName() : "") << "|" << (device != nullptr ? device->getName() : "")
              << "|" << (device != nullptr ? device->getCurrentSampleRate() : 0.0) << "|"
              << (device != nullptr ? device->getCurrentBufferSizeSamples() : 0) << "|" << outputs.joinIntoString(",")
              << "|" << context.mainRoute << "|" << context.clickRoute;
    for (const int route : context.stemRoutes)
        signature << "|" << route;
    // Unchanged state returns early, so the 300 ms timer does not rebuild the combos on every
    // tick.
    if (signature == deviceSignature)
        return;
    deviceSignature = signature;

    // The handlers ignore every change made below until this scope ends.
    const juce::ScopedValueSetter<bool> quiet(silenced, true);
    driverBox.clear(juce::dontSendNotification);
    const auto& types = context.devices.getAvailableDeviceTypes();
    for (int i = 0; i < types.size(); ++i)
        driverBox.addItem(types[i]->getTypeName(), i + 1);
    // With a single driver there is nothing to choose.
    driverBox.setEnabled(types.size() > 1);
    if (type != nullptr)
        driverBox.setText(type->getTypeName(), juce::dontSendNotification);

    deviceBox.clear(juce::dontSendNotification);
    if (type != nullptr)
    {
        // Output device names only (false).
        const auto names = type->getDeviceNames(false);
        for (int i = 0; i < names.size(); ++i)
            deviceBox.addItem(names[i], i + 1);
    }
    rateBox.clear(juce::dontSendNotification);
    bufferBox.clear(juce::dontSendNotification);
    if (device != nullptr)
    {
        deviceBox.setText(device->getName(), juce::dontSendNotification);
        int id = 1;
        // Ids count from 1; the text is the rounded rate, which rateBox's handler parses back.
        for (const double rate : device->getAvailableSampleRates())
            rateBox.addItem(juce::String(juce::roundToInt(rate)), id++);
        rateBox.setText(juce::String(juce::roundToInt(device->getCurrentSampleRate())), juce::dontSendNotification);
        id = 1;
        for (const int size : device->getAvailableBufferSizes())
            bufferBox.addItem(juce::String(size), id++);
        bufferBox.setText(juce::String(device->getCurrentBufferSizeSamples()), juce::dontSendNotification);
    }

    // The same route items go into the main, click and every stem box, after each box's own fixed
    // items.
    const auto items = routeItems(outputs);
    mainRouteBox.clear(juce::dontSendNotification);
    clickRouteBox.clear(juce::dontSendNotification);
    clickRouteBox.addItem("Auto (first free pair, else in the main mix)", 1);
    clickRouteBox.addItem("In the main mix", 2);
    clickRouteBox.addItem("Split: click left, music (mono) right", 3);
    for (auto& box : stemRouteBoxes)
    {
        box.clear(juce::dontSendNotification);
        box.addItem("Main output", 1);
    }
    for (const auto& [id, text] : items)
    {
        mainRouteBox.addItem(text, id);
        clickRouteBox.addItem(text, id);
        for (auto& box : stemRouteBoxes)
            box.addItem(text, id);
    }
    selectRoute(mainRouteBox, context.mainRoute, mainKind);
    selectRoute(clickRouteBox, context.clickRoute, clickKind);
    for (size_t i = 0; i < 7; ++i)
        selectRoute(stemRouteBoxes[i], context.stemRoutes[i] < 100 ? -1 : context.stemRoutes[i], stemKind);
}

void SettingsContent::copyCombo(const juce::ComboBox& from, juce::ComboBox& to)
{
    // The list is rebuilt only when an item's text or id differs, so an unchanged list keeps its
    // state.
    bool same = from.getNumItems() == to.getNumItems();
    for (int i = 0; same && i < from.getNumItems(); ++i)
        same = from.getItemText(i) == to.getItemText(i) && from.getItemId(i) == to.getItemId(i);
    const juce::ScopedValueSetter<bool> quiet(silenced, true);
    if (!same)
    {
        to.clear(juce::dontSendNotification);
        for (int i = 0; i < from.getNumItems(); ++i)
            to.addItem(from.getItemText(i), from.getItemId(i));
    }
    // The selection is copied every time, also under silenced, so the copy's onChange does not
    // write back to the main combo.
    to.setSelectedId(from.getSelectedId(), juce::dontSendNotification);
}

void SettingsContent::timerCallback()
{
    // Each tick polls the shared state; the device combos rebuild only when their signature has
    // changed.
    fillDeviceControls();
    updateInfo();
    if (context.lastReceived)
        lastReceivedLabel.setText(context.lastReceived(), juce::dontSendNotification);
    soundFontButton.setButtonText(context.soundFontButton.getButtonText());
    copyCombo(context.midiInBox, midiInCopy);
    copyCombo(context.midiOutBox, midiOutCopy);
    copyCombo(context.ledOutBox, ledOutCopy);
}

//==============================================================================
SettingsWindow::SettingsWindow(SettingsContent* content, juce::Component* around)
    : ToolWindow("Settings", content, around)
{
}

SettingsContent& SettingsWindow::getContent()
{
    // The content passed at construction is a SettingsContent, so the cast is to that type.
    return *dynamic_cast<SettingsContent*>(getContentComponent());
}

void SettingsWindow::closeButtonPressed()
{
    // The window deletes itself on close; no pointer to it is valid after this returns.
    delete this;
}
