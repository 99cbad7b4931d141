#pragma once

#include "render/CaptureSession.h"

#include "ui/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class RenderEngine;

// The input level of a recorded sound module: one bar per channel on a -48..0 dB scale, with the
// target zone (-9 to -3 dB) and a held peak.
class CalibrationMeter : public juce::Component
{
public:
    void paint(juce::Graphics&) override;

    float level[2] = {0.0f, 0.0f};
    float held[2] = {0.0f, 0.0f};
    int channels = 2;

    // The bar's colour for a level in dB, and the x of a level on a meter `width` wide.
    static juce::Colour colourFor(double dB);
    static float xFor(double dB, int width);
};

// Sets the module's level with a looping test sound and measures the delay of MIDI output,
// module and audio input with ten short hits. The engine runs while this is shown.
class RenderCalibrationContent : public juce::Component, private juce::Timer
{
public:
    RenderCalibrationContent(RenderEngine& engine, bool gmReset, std::function<void(double)> onDelay,
                             std::function<void()> onClose);
    ~RenderCalibrationContent() override;

    // The buttons (tests press them through the buttons too).
    void toggleTest();
    void measureDelay();
    bool isTesting() const { return testing; }
    bool isMeasuring() const { return measuring; }
    // One tick of the 30 Hz timer.
    void tick() { timerCallback(); }

    // The peak label's text and the advice for a peak in dB.
    static juce::String peakText(double dB);
    static juce::String adviceText(double dB, bool testing, juce::Colour& colour);

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Label title, instructions, peakLabel, adviceLabel, resultLabel;
    CalibrationMeter meter;
    juce::TextButton testButton{"Start test sound"}, measureButton{"Measure delay"}, closeButton{"Close"};

private:
    void timerCallback() override;
    void add(std::vector<CaptureSession::Message>& list, double seconds, std::initializer_list<uint8_t> bytes) const;
    int64_t sampleAt(double seconds) const;
    void armTestLoop(bool first);
    void stopTest();
    void silence();
    void finishMeasurement();

    RenderEngine& engine;
    bool gmReset;
    std::function<void(double)> onDelay;
    std::function<void()> onClose;
    double sampleRate = 48000.0;
    int channelCount = 1;
    bool testing = false, measuring = false;
    std::vector<int64_t> expectedHits;
    float shown[2] = {0.0f, 0.0f};
    float heldPeak[2] = {0.0f, 0.0f};
    int holdCount[2] = {0, 0};
};

// Its window; closing it deletes it (and so stops the engine).
class RenderCalibrationWindow : public ToolWindow
{
public:
    RenderCalibrationWindow(RenderCalibrationContent* content, juce::Component* around);
    void closeButtonPressed() override;
    RenderCalibrationContent& getContent();
};
