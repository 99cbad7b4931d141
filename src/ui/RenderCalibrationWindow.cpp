/*
 * Runs a calibration dialog for recording from an external MIDI module. Start plays a looping test
 * pattern through engine.capture while a 30 Hz timer turns captured peaks into a meter, a peak
 * readout and level advice. Measure delay arms a fixed series of hits, waits for the capture to
 * report done, and passes the buffers and the expected hit positions to analyseDelay, reporting
 * the result through onDelay. The testing and measuring flags decide what a finished capture means
 * to the timer: rearm the loop, or finish the measurement. Destruction resets the capture,
 * silences notes and calls onClose.
 */
#include "ui/RenderCalibrationWindow.h"

#include "render/RenderEngine.h"
#include "ui/TolvaLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour green = levelGreen;
const juce::Colour orange = levelOrange;
const juce::Colour red = levelRed;
const juce::Colour failureColour{255, 120, 120};
const juce::Colour trackColour{30, 32, 37};
constexpr float silenceLevel = 0.00001f;
constexpr double captureSeconds = 14.0;

double toDecibels(float value)
{
    // Values at or below silenceLevel (1e-5, which is -100 dB) map to -100, so the curve has no
    // jump. Example: 0.5 gives about -6.0 dB.
    return value > silenceLevel ? 20.0 * std::log10(static_cast<double>(value)) : -100.0;
}

// Drum, drum and a three-note piano chord for each of the four hits of the test sound.
constexpr uint8_t testHits[4][5] = {
    {36, 49, 48, 55, 64}, {38, 38, 53, 57, 65}, {36, 42, 52, 59, 67}, {38, 46, 55, 62, 71}};
} // namespace

//==============================================================================
juce::Colour CalibrationMeter::colourFor(double dB)
{
    // Bands: above -0.5 dB is red, above -3 is orange, above -9 is green, and anything lower is
    // blue.
    if (dB > -0.5)
        return red;
    if (dB > -3.0)
        return orange;
    if (dB > -9.0)
        return green;
    return tolvaBlue;
}

float CalibrationMeter::xFor(double dB, int width)
{
    // Maps -48 to 0 dB linearly across `width`, after a 30 px label column, clamped at both ends.
    // Example: -12 dB with width 400 gives 30 + 400 × 0.75 = 330.
    return 30.0f + static_cast<float>(width) * static_cast<float>(juce::jlimit(0.0, 1.0, (dB + 48.0) / 48.0));
}

void CalibrationMeter::paint(juce::Graphics& g)
{
    const int w = getWidth() - 34;
    const auto fw = static_cast<float>(w);
    g.setColour(green.withAlpha(0.16f));
    // This shading spans 0.8125 to 0.9375 of the width, which is -9 to -3 dB: the green target
    // zone.
    g.fillRect(juce::Rectangle<float>(30.0f + 0.8125f * fw, 2.0f, 0.125f * fw, static_cast<float>(channels * 26 + 4)));

    for (int i = 0; i < channels; ++i)
    {
        const auto y = static_cast<float>(6 + 26 * i);
        g.setColour(trackColour);
        g.fillRoundedRectangle(30.0f, y, fw, 22.0f, 4.0f);
        const double levelDb = toDecibels(level[i]);
        const float end = xFor(levelDb, w);
        // The level bar is drawn only when it reaches more than 1 px past the start. The held peak
        // is always drawn as a 2 px tick.
        if (end > 31.0f)
        {
            g.setColour(colourFor(levelDb));
            g.fillRoundedRectangle(30.0f, y, end - 30.0f, 22.0f, 4.0f);
        }
        g.setColour(juce::Colours::white);
        g.fillRect(xFor(toDecibels(held[i]), w) - 1.0f, y, 2.0f, 22.0f);
        g.setColour(secondaryTextColour);
        g.setFont(getMediumFont(12.0f));
        g.drawText(channels == 1 ? "M" : (i == 0 ? "L" : "R"), 0, static_cast<int>(y), 24, 22,
                   juce::Justification::centredRight);
    }

    g.setFont(getMediumFont(11.0f));
    g.setColour(secondaryTextColour);
    const int labelY = channels * 26 + 6 + 2;
    // Nine scale labels, every 6 dB from -48 to 0.
    for (int k = 0; k <= 8; ++k)
    {
        const float x = 30.0f + static_cast<float>(k) * fw / 8.0f;
        g.drawText(k == 8 ? juce::String("0") : juce::String(-48 + 6 * k),
                   juce::Rectangle<float>(x - 14.0f, static_cast<float>(labelY), 28.0f, 14.0f),
                   juce::Justification::centred);
    }
}

//==============================================================================
RenderCalibrationContent::RenderCalibrationContent(RenderEngine& renderEngine, bool sendReset,
                                                   std::function<void(double)> delayMeasured,
                                                   std::function<void()> closed)
    : engine(renderEngine),
      gmReset(sendReset),
      onDelay(std::move(delayMeasured)),
      onClose(std::move(closed))
{
    sampleRate = engine.capture.getSampleRate();
    channelCount = engine.capture.getChannels();
    // The capture is sized for 14 seconds, which is longer than either armed sequence (at most
    // 10.2 s).
    engine.capture.prepare(sampleRate, channelCount,
                           static_cast<int64_t>(captureSeconds * sampleRate)); // outside recording: idle
    meter.channels = channelCount;

    title.setText("Levels and delay", juce::dontSendNotification);
    title.setFont(getBoldFont(20.0f));
    title.setColour(juce::Label::textColourId, textColour);
    instructions.setText(
        "1. Press Start and listen: a piano and drums play at the highest velocity.\n2. Turn the level of your module "
        "(or the input gain on your mixer) up or down until the peaks sit in the green zone, around -6 dB. Not higher: "
        "the loudest notes of a song must not clip.\n3. Press Measure delay: Tolva Studio plays short hits and "
        "measures how long the sound takes to come back. Measure again after changing the audio buffer size.",
        juce::dontSendNotification);
    instructions.setFont(getMediumFont(14.0f));
    instructions.setColour(juce::Label::textColourId, secondaryTextColour);
    instructions.setJustificationType(juce::Justification::topLeft);
    instructions.setMinimumHorizontalScale(1.0f);
    peakLabel.setFont(getBoldFont(18.0f));
    peakLabel.setColour(juce::Label::textColourId, textColour);
    peakLabel.setText("No signal", juce::dontSendNotification);
    adviceLabel.setFont(getMediumFont(15.0f));
    resultLabel.setFont(getMediumFont(15.0f));
    resultLabel.setColour(juce::Label::textColourId, textColour);
    resultLabel.setJustificationType(juce::Justification::topLeft);
    resultLabel.setMinimumHorizontalScale(1.0f);
    testButton.setColour(juce::TextButton::buttonColourId, tolvaBlue);

    for (auto* c : std::initializer_list<juce::Component*>{&title, &instructions, &meter, &peakLabel, &adviceLabel,
                                                           &testButton, &measureButton, &resultLabel, &closeButton})
        addAndMakeVisible(c);

    testButton.onClick = [this] { toggleTest(); };
    measureButton.onClick = [this] { measureDelay(); };
    // Deletion is deferred to the message loop so it does not happen inside the button's own click
    // handling. The SafePointer skips it if the window has already closed.
    closeButton.onClick = [this]
    {
        juce::Component::SafePointer<juce::Component> window(findParentComponentOfClass<RenderCalibrationWindow>());
        juce::MessageManager::callAsync(
            [window]
            {
                if (auto* w = window.getComponent())
                    delete w;
            });
    };

    setSize(620, 520);
    timerCallback(); // the advice before the first tick
    startTimerHz(30);
}

RenderCalibrationContent::~RenderCalibrationContent()
{
    // The timer stops first so no tick can rearm the capture during teardown. Then the capture is
    // cleared and sounding notes are silenced before the owner is told.
    stopTimer();
    engine.capture.reset();
    engine.midiOut.allNotesOff(-1);
    if (onClose)
        onClose();
}

juce::String RenderCalibrationContent::peakText(double dB)
{
    // -100 dB is what toDecibels returns for silence, so anything at or below -99 counts as no
    // signal.
    if (dB <= -99.0)
        return "No signal";
    return "Peak " + juce::String(dB, 1) + " dBFS";
}

// `colour` is set on every path. Example: -6 dB falls in the -9 to -3 range and gives "Good" in
// green, while -1 dB gives the orange "A little high".
juce::String RenderCalibrationContent::adviceText(double dB, bool isTesting, juce::Colour& colour)
{
    if (dB < -60.0)
    {
        colour = secondaryTextColour;
        return isTesting ? "No signal. Check the MIDI cable, the module's output, the input channels, and (macOS) "
                           "the microphone permission."
                         : "Press Start to play the test sound.";
    }
    if (dB < -12.0)
    {
        colour = tolvaBlue;
        return "Too low: turn the level up.";
    }
    if (dB < -9.0)
    {
        colour = tolvaBlue;
        return "A little low: a bit more.";
    }
    if (dB <= -3.0)
    {
        colour = green;
        return "Good. This is the right level.";
    }
    if (dB < -0.5)
    {
        colour = orange;
        return "A little high: turn the level down a bit.";
    }
    colour = red;
    return "Too high: it clips. Turn the level down.";
}

void RenderCalibrationContent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void RenderCalibrationContent::resized()
{
    auto area = getLocalBounds().reduced(22, 18);
    // The close button is placed before `area` is consumed, so it stays in the bottom-right
    // corner. The meter is 60 px tall for one channel and 88 for two, matching its 26 px rows.
    closeButton.setBounds(area.getRight() - 110, area.getBottom() - 34, 110, 34);
    title.setBounds(area.removeFromTop(30));
    area.removeFromTop(6);
    instructions.setBounds(area.removeFromTop(120));
    area.removeFromTop(10);
    meter.setBounds(area.removeFromTop(channelCount == 1 ? 60 : 88));
    area.removeFromTop(6);
    peakLabel.setBounds(area.removeFromTop(28));
    adviceLabel.setBounds(area.removeFromTop(26));
    area.removeFromTop(14);
    auto row = area.removeFromTop(34);
    testButton.setBounds(row.removeFromLeft(170));
    row.removeFromLeft(12);
    measureButton.setBounds(row.removeFromLeft(150));
    area.removeFromTop(12);
    resultLabel.setBounds(area.removeFromTop(48));
}

int64_t RenderCalibrationContent::sampleAt(double seconds) const
{
    // Example: at 48000 Hz, 0.25 s gives sample 12000.
    return static_cast<int64_t>(std::round(seconds * sampleRate)); // halves away from zero
}

void RenderCalibrationContent::add(std::vector<CaptureSession::Message>& list, double seconds,
                                   std::initializer_list<uint8_t> bytes) const
{
    CaptureSession::Message message;
    message.sample = sampleAt(seconds);
    // Messages longer than message.bytes are truncated to its size.
    message.length = static_cast<int32_t>(std::min<size_t>(bytes.size(), sizeof(message.bytes)));
    std::copy_n(bytes.begin(), message.length, message.bytes);
    list.push_back(message);
}

void RenderCalibrationContent::armTestLoop(bool first)
{
    std::vector<CaptureSession::Message> list;
    double start = 0.1;
    // The first pass adds setup before the hits and starts them at 0.6 s instead of 0.1 s. The
    // setup is: the reset message only when gmReset is set, a program change to program 0 on
    // channel 1, and controller 7 at 127 on channels 1 and 10.
    if (first)
    {
        if (gmReset)
            add(list, 0.05, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
        add(list, 0.25, {0xC0, 0x00});
        add(list, 0.26, {0xB0, 0x07, 0x7F});
        add(list, 0.27, {0xB9, 0x07, 0x7F});
        start = 0.6;
    }
    // Four hits at one-second intervals. The chord notes get note-offs 0.8 s later; the two drum
    // notes get none.
    for (int i = 0; i < 4; ++i)
    {
        const double t = start + i;
        const auto& notes = testHits[i];
        add(list, t, {0x99, notes[0], 0x7F});
        add(list, t, {0x99, notes[1], 0x7F});
        for (int k = 2; k < 5; ++k)
            add(list, t, {0x90, notes[k], 0x7F});
        for (int k = 2; k < 5; ++k)
            add(list, t + 0.8, {0x80, notes[k], 0x00});
    }
    // The stable sort puts messages in time order while keeping insertion order within the same
    // sample, so each hit's notes stay in sequence.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });
    // Capture length is start + 4.2 s: 4.8 s on the first pass and 4.3 s on repeats. For example,
    // 4.8 s at 48000 Hz is 230400 samples.
    engine.capture.arm(std::move(list), static_cast<int64_t>((start + 4.2) * sampleRate));
}

void RenderCalibrationContent::silence()
{
    engine.midiOut.allNotesOff(-1);
}

void RenderCalibrationContent::toggleTest()
{
    // Ignored while measuring; otherwise it starts or stops the loop.
    if (measuring)
        return;
    if (testing)
    {
        stopTest();
        return;
    }
    testing = true;
    testButton.setButtonText("Stop test sound");
    armTestLoop(true);
}

void RenderCalibrationContent::stopTest()
{
    testing = false;
    engine.capture.reset();
    silence();
    testButton.setButtonText("Start test sound");
}

void RenderCalibrationContent::measureDelay()
{
    if (measuring)
        return;
    // Any running test is stopped, since measuring and testing must not both be set.
    testing = false;
    testButton.setButtonText("Start test sound");
    engine.capture.reset();
    silence();
    expectedHits.clear();

    std::vector<CaptureSession::Message> list;
    if (gmReset)
        add(list, 0.05, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    add(list, 0.7, {0xB9, 0x07, 0x7F});
    // Ten hits every 0.8 s from 1.4 s, so the last is at 8.6 s. The expected sample of each is
    // recorded for analyseDelay. The 10.2 s capture leaves 1.6 s after the last hit for the sound
    // to return.
    for (int i = 0; i < 10; ++i)
    {
        const double t = 1.4 + 0.8 * i;
        add(list, t, {0x99, 0x4C, 0x7F});
        expectedHits.push_back(sampleAt(t));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });

    measuring = true;
    // Both buttons stay disabled until finishMeasurement.
    testButton.setEnabled(false);
    measureButton.setEnabled(false);
    resultLabel.setColour(juce::Label::textColourId, secondaryTextColour);
    resultLabel.setText("Measuring...", juce::dontSendNotification);
    engine.capture.arm(std::move(list), static_cast<int64_t>(sampleRate * 10.2));
}

void RenderCalibrationContent::finishMeasurement()
{
    // Buttons are re-enabled whatever the outcome. Only a successful analysis reaches onDelay; a
    // failure shows the analysis message instead.
    measuring = false;
    testButton.setEnabled(true);
    measureButton.setEnabled(true);
    const auto analysis = analyseDelay(engine.capture.getBuffers(), expectedHits, sampleRate);
    if (analysis.ok)
    {
        resultLabel.setColour(juce::Label::textColourId, green);
        resultLabel.setText("Delay: " + juce::String(analysis.delayMs, 1) + " ms   (" + juce::String(analysis.hits)
                                + " hits, spread " + juce::String(analysis.spreadMs, 1)
                                + " ms). Saved; it goes into every .tolva you render.",
                            juce::dontSendNotification);
        if (onDelay)
            onDelay(analysis.delayMs);
    }
    else
    {
        resultLabel.setColour(juce::Label::textColourId, failureColour);
        resultLabel.setText(juce::String(analysis.message), juce::dontSendNotification);
    }
}

void RenderCalibrationContent::timerCallback()
{
    const auto peaks = engine.capture.takePeaks();
    for (int c = 0; c < 2; ++c)
    {
        const float peak = peaks[static_cast<size_t>(c)];
        // The shown level jumps up to a new peak and otherwise decays by 0.88 per tick. Example:
        // 0.5 falls to 0.44 on the next silent tick.
        shown[c] = peak > shown[c] ? peak : shown[c] * 0.88f;
        // The held peak is replaced by a higher peak, or, after about 91 ticks (about 3 s at 30
        // Hz), by the current one. Both channels are tracked even for mono input.
        if (peak >= heldPeak[c] || holdCount[c] > 90)
        {
            heldPeak[c] = peak;
            holdCount[c] = 0;
        }
        else
        {
            ++holdCount[c];
        }
        meter.level[c] = shown[c];
        meter.held[c] = heldPeak[c];
    }
    meter.channels = channelCount;
    meter.repaint();

    // For stereo, the readout and advice use the louder held peak.
    const float value = channelCount == 2 ? std::max(heldPeak[0], heldPeak[1]) : heldPeak[0];
    const double dB = toDecibels(value);
    peakLabel.setText(value <= silenceLevel ? juce::String("No signal") : peakText(dB), juce::dontSendNotification);
    juce::Colour colour;
    adviceLabel.setText(adviceText(dB, testing, colour), juce::dontSendNotification);
    adviceLabel.setColour(juce::Label::textColourId, colour);

    // A finished capture means different things per flag. While testing, the loop is rearmed
    // without setup; while measuring, the result is analysed.
    const bool done = engine.capture.getState() == CaptureSession::done;
    if (testing && done)
        armTestLoop(false);
    if (measuring && done)
        finishMeasurement();
}

//==============================================================================
RenderCalibrationWindow::RenderCalibrationWindow(RenderCalibrationContent* content, juce::Component* around)
    : ToolWindow("Levels and delay", content, around)
{
}

RenderCalibrationContent& RenderCalibrationWindow::getContent()
{
    // Assumes the content is a RenderCalibrationContent, as the constructor receives.
    return *dynamic_cast<RenderCalibrationContent*>(getContentComponent());
}

void RenderCalibrationWindow::closeButtonPressed()
{
    // The window deletes itself when closed.
    delete this;
}
