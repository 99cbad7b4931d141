#pragma once

#include "song/Song.h"
#include "ui/TolvaLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PackageLoader;

// A small coloured pill with a word ("MIDI", "AUDIO", "CLICK") at its left edge.
class SourcePill : public juce::Component
{
public:
    void setPill(const juce::String& text, juce::Colour colour); // repaints only on change
    const juce::String& getText() const { return text; }
    juce::Colour getPillColour() const { return colour; }
    void paint(juce::Graphics&) override;

private:
    juce::String text;
    juce::Colour colour;
};

// A horizontal level bar 0..1, green to red. Does not take mouse clicks.
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    void setLevel(float newLevel); // repaints only on change
    float getLevel() const { return level; }
    void paint(juce::Graphics&) override;

private:
    float level = 0.0f;
};

// The beats of the current bar as a row of dots with the playing beat glowing.
class BeatIndicator : public juce::Component, private juce::Timer
{
public:
    struct Beat
    {
        int numerator = 4;
        int denominator = 4;
        int index = -1; // -1: no beat
        float glow = 0.0f;
    };

    BeatIndicator();
    ~BeatIndicator() override;

    void setSong(std::shared_ptr<const Song> song);
    // Playing position in seconds, or a negative value when nothing plays.
    void setPositionSource(std::function<double()> source);

    Beat currentBeat() const;
    void paint(juce::Graphics&) override;

private:
    void timerCallback() override;

    std::shared_ptr<const Song> song;
    std::function<double()> positionSource;
    int64_t repaintKey = -1;
};

// A text button that draws an icon: 0 play, 1 folder, 2 magnifier.
class IconButton : public juce::TextButton
{
public:
    explicit IconButton(int icon);
    int getIcon() const { return icon; }
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    int icon;
};

// "Update available", hidden until an update is known.
class UpdatePill : public juce::Component
{
public:
    UpdatePill();
    std::function<void()> onClick;
    void paint(juce::Graphics&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
};

// Covers the main window while a package loads: title, progress, elapsed time and "Cancel".
// Stays hidden for the first 500 ms so that short loads never show it.
class LoadingOverlay : public juce::Component, private juce::Timer
{
public:
    LoadingOverlay();
    ~LoadingOverlay() override;

    // Starts following `loader` (may be null) under `title`: hidden, progress 0, 60 Hz ticks.
    void start(const juce::String& title, const PackageLoader* loader);
    // The same with the millisecond counter at the start given.
    void start(const juce::String& title, const PackageLoader* loader, uint32_t nowMs);
    // Stops following the loader and hides.
    void finish();

    juce::String statusText() const;
    float shownProgress() const { return shownFraction; }
    bool isLoading() const { return loader != nullptr || isTimerRunning(); }

    // One 60 Hz step with the millisecond counter `nowMs` (the timer passes the real counter).
    void step(uint32_t nowMs);

    std::function<void()> onCancel;
    juce::TextButton& getCancelButton() { return cancelButton; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    const PackageLoader* loader = nullptr;
    juce::String title;
    uint32_t startTime = 0;
    bool shown = false;
    float shownFraction = 0.0f;
    float phase = 0.0f;
    juce::TextButton cancelButton{"Cancel"};
};

// The content of every message, confirmation and rename dialog.
class StyledDialog : public juce::Component
{
public:
    StyledDialog(const juce::String& message, std::optional<juce::String> initialText, const juce::String& acceptText,
                 bool showCancel, std::function<void(const juce::String&)> onAccept,
                 const juce::String& cancelText = "Cancel", const juce::String& extraText = {},
                 std::function<void()> onExtra = {});

    ~StyledDialog() override;

    // The height of the message area for `message`.
    static int messageHeight(const juce::String& message);

    // Shows `dialog` in its own window titled `title`, centred on `around`; the window deletes itself
    // when closed.
    static juce::Component::SafePointer<juce::DialogWindow>
    show(const juce::String& title, std::unique_ptr<StyledDialog> dialog, juce::Component* around);

    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    juce::TextEditor* getEditor() { return editor.get(); }
    juce::TextButton& getAcceptButton() { return acceptButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::TextButton& getExtraButton() { return extraButton; }
    juce::Label& getMessageLabel() { return messageLabel; }

    // Gives the keyboard focus to the editor with all its text selected, else to the dialog.
    void takeInitialFocus();

private:
    void accept();
    void close();

    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
    juce::Label messageLabel;
    std::unique_ptr<juce::TextEditor> editor;
    juce::TextButton acceptButton, cancelButton, extraButton;
    std::function<void(const juce::String&)> onAccept;
    std::function<void()> onExtra;
};

// The drag handle at the left of list rows.
void drawGrip(juce::Graphics& g, int rowHeight, bool selected);
