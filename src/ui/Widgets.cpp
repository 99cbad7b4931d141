/*
 * Small JUCE components for the main window and dialogs: a text pill, a level bar, a beat display,
 * icon buttons, an update badge, a loading overlay and a modal dialog body, plus a list-row grip
 * painter. `BeatIndicator` polls a position callback at 60 Hz and turns seconds into a bar/beat
 * through the shared `Song`'s tempo and time-signature points. It repaints only when the visible
 * state changes. `LoadingOverlay` runs a 60 Hz timer between `start` and `finish`, reads the
 * loader's atomic progress counters and smooths them into the bar it paints. `StyledDialog` is
 * meant to be handed to its static `show`, which gives ownership to a self-deleting
 * `DialogWindow`; its buttons and keys end in `accept` or `close`.
 */
#include "ui/Widgets.h"

#include "package/PackageLoader.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour dotColour{38, 41, 47};
const juce::Colour downbeatColour{255, 176, 32};
const juce::Colour dimTextColour{158, 164, 178};
} // namespace

//==============================================================================
void SourcePill::setPill(const juce::String& newText, juce::Colour newColour)
{
    if (newText == text && newColour == colour)
        return;
    text = newText;
    colour = newColour;
    repaint();
}

void SourcePill::paint(juce::Graphics& g)
{
    // The pill is sized to the text plus 7 px padding each side and is always 15 px tall,
    // vertically centred and left-aligned. A corner radius of half its height makes both ends
    // round.
    const juce::Font font(11.0f);
    const auto width = font.getStringWidthFloat(text) + 14.0f;
    const juce::Rectangle<float> pill(0.0f, (static_cast<float>(getHeight()) - 15.0f) / 2.0f, width, 15.0f);
    g.setColour(colour.withAlpha(0.28f));
    g.fillRoundedRectangle(pill, 7.5f);
    g.setColour(juce::Colour(236, 238, 242));
    g.setFont(font);
    g.drawText(text, pill, juce::Justification::centred, false);
}

//==============================================================================
LevelMeter::LevelMeter()
{
    setInterceptsMouseClicks(false, false);
}

void LevelMeter::setLevel(float newLevel)
{
    // Values are clamped before comparing, so repeated out-of-range input such as 1.3 then 1.5
    // stores 1 once and repaints once.
    newLevel = juce::jlimit(0.0f, 1.0f, newLevel);
    if (newLevel == level)
        return;
    level = newLevel;
    repaint();
}

void LevelMeter::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto corner = bounds.getHeight() / 2.0f;
    g.setColour(juce::Colour(30, 32, 37));
    g.fillRoundedRectangle(bounds, corner);

    const auto barWidth = level * bounds.getWidth();
    // Below one pixel only the empty track is drawn.
    if (barWidth < 1.0f)
        return;
    // The gradient spans the full width rather than the bar, so a given x always has the same
    // colour: green up to 70 %, orange by 85 %, red at the right end. Only a loud level reaches
    // the red part.
    juce::ColourGradient gradient(levelGreen, 0.0f, 0.0f, levelRed, bounds.getWidth(), 0.0f, false);
    gradient.addColour(0.7, levelGreen);
    gradient.addColour(0.85, levelOrange);
    g.setGradientFill(gradient);
    g.fillRoundedRectangle(bounds.withWidth(barWidth), corner);
}

//==============================================================================
BeatIndicator::BeatIndicator()
{
    setInterceptsMouseClicks(false, false);
    // The indicator polls the position itself because the position source is only a pull callback.
    startTimerHz(60);
}

BeatIndicator::~BeatIndicator()
{
    // Stops the timer before the members it reads are destroyed.
    stopTimer();
}

void BeatIndicator::setSong(std::shared_ptr<const Song> newSong)
{
    song = std::move(newSong);
    repaint();
}

void BeatIndicator::setPositionSource(std::function<double()> source)
{
    positionSource = std::move(source);
}

BeatIndicator::Beat BeatIndicator::currentBeat() const
{
    Beat beat;
    // The default Beat (4/4, index -1, no glow) is returned when there is no song or no time
    // signature.
    if (song == nullptr || song->timeSignatures.empty())
        return beat;

    const auto& signatures = song->timeSignatures;
    // The first signature is reported even when nothing plays, so the display shows a meter while
    // stopped.
    beat.numerator = signatures.front().numerator;
    beat.denominator = signatures.front().denominator;

    const double seconds = positionSource ? positionSource() : -1.0;
    if (seconds < 0.0)
        return beat;

    const double q = song->ticksPerQuarterNote;
    // Without tempo points, 120 BPM is assumed: two quarter notes per second.
    double tick = seconds * 2.0 * q;
    if (!song->tempoPoints.empty())
    {
        // Takes the last listed point at or before the position; with points in time order that is
        // the one in force. Before the first point, the first one is used and extrapolated
        // backwards. Example: q = 480, a point at tick 0 / 0 s with 90 BPM, position 2 s gives
        // tick 2 × 90 × 480 / 60 = 1440.
        const TempoPoint* point = &song->tempoPoints.front();
        for (const auto& candidate : song->tempoPoints)
            if (candidate.seconds <= seconds)
                point = &candidate;
        tick = static_cast<double>(point->tick) + (seconds - point->seconds) * point->bpm * q / 60.0;
    }

    const TimeSignaturePoint* signature = &signatures.front();
    for (const auto& candidate : signatures)
        if (static_cast<double>(candidate.tick) <= tick)
            signature = &candidate;
    beat.numerator = signature->numerator;
    beat.denominator = signature->denominator;

    // The beat length follows the denominator: q × 4 / 4 = 480 ticks for x/4 and 240 for x/8 when
    // q is 480. In 4/4 from tick 0, tick 1440 is 3 beats, so index 3 % 4 = 3 with full glow.
    const double beatTicks = q * 4.0 / std::max(1, signature->denominator);
    const double beats = (tick - static_cast<double>(signature->tick)) / beatTicks;
    if (beats < 0.0 || beatTicks <= 0.0)
        return beat;

    const double whole = std::floor(beats);
    // `glow` is 1 at the start of the beat and falls to 0.35 at its end; the 0.7 power makes it
    // fall fastest just after the beat.
    beat.index = static_cast<int>(std::fmod(whole, static_cast<double>(std::max(1, signature->numerator))));
    beat.glow = static_cast<float>(1.0 - 0.65 * std::pow(beats - whole, 0.7));
    return beat;
}

void BeatIndicator::timerCallback()
{
    const auto beat = currentBeat();
    // Packs meter, beat index and the glow, quantized to 24 steps, into one number; the +2000
    // keeps index -1 positive. Example: 4/4, index 2, glow 0.5 gives 40,404,012. A repaint happens
    // only when this number changes, not on every 60 Hz tick.
    const int64_t key = int64_t{beat.denominator} * 10000000 + int64_t{beat.numerator} * 100000
                        + int64_t{beat.index} * 1000 + static_cast<int64_t>(beat.glow * 24.0f) + 2000;
    if (key == repaintKey)
        return;
    repaintKey = key;
    repaint();
}

void BeatIndicator::paint(juce::Graphics& g)
{
    if (song == nullptr || !song->hasTiming)
        return;

    const auto beat = currentBeat();
    // At most 12 dots are drawn. Meters of 9 or more get smaller, tighter dots. The row is
    // right-aligned: 4 beats take 4 × 16 + 3 × 9 = 91 px.
    const int count = juce::jlimit(1, 12, beat.numerator);
    const float s = beat.numerator < 9 ? 16.0f : 12.0f;
    const float gap = beat.numerator < 9 ? 9.0f : 6.0f;
    const float rowWidth = static_cast<float>(count) * s + static_cast<float>(count - 1) * gap;
    const float x0 = static_cast<float>(getWidth()) - rowWidth;
    const float y0 = static_cast<float>(getHeight()) / 2.0f - s / 2.0f;

    for (int i = 0; i < count; ++i)
    {
        const float x = x0 + static_cast<float>(i) * (s + gap);
        // The first dot of the bar is the downbeat and has its own colour.
        const auto accent = i == 0 ? downbeatColour : tolvaBlue;

        g.setColour(dotColour);
        g.fillEllipse(x, y0, s, s);
        g.setColour(accent.withAlpha(0.35f));
        g.drawEllipse(x + 0.5f, y0 + 0.5f, s - 1.0f, s - 1.0f, 1.0f);

        // Every dot gets the dark body and faint ring; only the current beat adds the halo and
        // bright fill. Index -1 lights none.
        if (i != beat.index)
            continue;
        const float glow = beat.glow;
        const juce::Point<float> centre(x + s / 2.0f, y0 + s / 2.0f);
        // A radial halo reaching 1.1 dot sizes from the centre, drawn under the body, whose
        // highlight sits up-left of the centre.
        g.setGradientFill(juce::ColourGradient(accent.withAlpha(0.45f * glow), centre, accent.withAlpha(0.0f),
                                               centre.translated(1.1f * s, 0.0f), true));
        g.fillEllipse(x - 0.55f * s, y0 - 0.55f * s, 2.1f * s, 2.1f * s);
        g.setGradientFill(juce::ColourGradient(accent.brighter(0.5f).withAlpha(glow),
                                               centre.translated(-0.18f * s, -0.18f * s), accent.withAlpha(glow),
                                               {x + s, y0 + s}, true));
        g.fillEllipse(x + 1.5f, y0 + 1.5f, s - 3.0f, s - 3.0f);
    }

    g.setColour(dimTextColour);
    g.setFont(juce::Font(20.0f));
    // The signature text is right-aligned into the space left of the dots, 10 px clear of the
    // first one.
    g.drawText(juce::String(beat.numerator) + "/" + juce::String(beat.denominator),
               juce::Rectangle<int>(0, 0, std::max(0, static_cast<int>(x0 - 10.0f)), getHeight()),
               juce::Justification::centredRight, false);
}

//==============================================================================
IconButton::IconButton(int iconNumber)
    : icon(iconNumber)
{
}

void IconButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The look-and-feel draws the normal button background; the icon is then drawn centred on top,
    // in the text colour for the toggle state.
    getLookAndFeel().drawButtonBackground(g, *this, findColour(buttonColourId), shouldDrawButtonAsHighlighted,
                                          shouldDrawButtonAsDown);

    const auto cx = static_cast<float>(getWidth()) / 2.0f;
    const auto cy = static_cast<float>(getHeight()) / 2.0f;
    g.setColour(findColour(getToggleState() ? textColourOnId : textColourOffId));

    // Any icon number other than 0, 1 or 2 draws the background only.
    switch (icon)
    {
        case 0:
        {
            juce::Path triangle;
            triangle.addTriangle(cx - 4.0f, cy - 5.5f, cx - 4.0f, cy + 5.5f, cx + 6.0f, cy);
            g.fillPath(triangle);
            break;
        }
        case 1:
            // Folder: a small tab above a wider body.
            g.fillRoundedRectangle(cx - 7.5f, cy - 5.0f, 6.5f, 3.0f, 1.0f);
            g.fillRoundedRectangle(cx - 7.5f, cy - 3.0f, 15.0f, 8.5f, 1.5f);
            break;
        case 2:
        {
            g.drawEllipse(cx - 6.0f, cy - 6.5f, 10.5f, 10.5f, 1.8f);
            juce::Path handle;
            handle.startNewSubPath(cx + 2.0f, cy + 2.2f);
            handle.lineTo(cx + 6.5f, cy + 6.8f);
            g.strokePath(handle,
                         juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            break;
        }
        default: break;
    }
}

//==============================================================================
UpdatePill::UpdatePill()
{
    // Hidden until the owner shows it.
    setVisible(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void UpdatePill::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced(0.5f);
    const auto corner = bounds.getHeight() / 2.0f;
    auto fill = juce::Colour(122, 20, 28);
    if (isMouseOver())
        fill = fill.brighter(0.25f);
    g.setColour(fill);
    g.fillRoundedRectangle(bounds, corner);
    g.setColour(juce::Colour(255, 120, 120).withAlpha(0.45f));
    g.drawRoundedRectangle(bounds, corner, 1.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawText("Update available", getLocalBounds(), juce::Justification::centred, false);
}

void UpdatePill::mouseUp(const juce::MouseEvent& e)
{
    // Clicks fire only when the mouse is released inside the pill, so pressing and dragging off it
    // cancels.
    if (getLocalBounds().contains(e.getPosition()) && onClick)
        onClick();
}

void UpdatePill::mouseEnter(const juce::MouseEvent&)
{
    // Enter and exit repaint so that `paint` can switch the hover brightening on and off.
    repaint();
}

void UpdatePill::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

//==============================================================================
namespace
{
// Shared by `paint` and `resized` so the Cancel button lands inside the drawn panel. The panel is
// 176 px tall, centred, and 40 px narrower than the component or 500 px, whichever is less.
// Example: an 1200×800 overlay gives width 460 and panel origin (370, 312).
struct OverlayPanel
{
    int cx, cy, width;
    juce::Rectangle<int> panel;

    explicit OverlayPanel(const juce::Component& c)
        : cx(c.getWidth() / 2),
          cy(c.getHeight() / 2),
          width(std::min(c.getWidth(), 500) - 40),
          panel(cx - width / 2, cy - 88, width, 176)
    {
    }
};
} // namespace

LoadingOverlay::LoadingOverlay()
{
    setVisible(false);
    // The button takes no keyboard focus, so it does not take focus from the window beneath.
    cancelButton.setWantsKeyboardFocus(false);
    cancelButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(cancelButton);
}

LoadingOverlay::~LoadingOverlay()
{
    stopTimer();
}

void LoadingOverlay::start(const juce::String& newTitle, const PackageLoader* newLoader)
{
    start(newTitle, newLoader, juce::Time::getMillisecondCounter());
}

void LoadingOverlay::start(const juce::String& newTitle, const PackageLoader* newLoader, uint32_t nowMs)
{
    title = newTitle;
    loader = newLoader;
    // Every start resets the bar, shimmer and visibility; the overlay appears only on a later
    // `step` once 500 ms have passed.
    shownFraction = 0.0f;
    phase = 0.0f;
    startTime = nowMs;
    shown = false;
    setVisible(false);
    startTimerHz(60);
}

void LoadingOverlay::finish()
{
    // Clearing `loader` together with stopping the timer makes `isLoading` false.
    stopTimer();
    loader = nullptr;
    shown = false;
    setVisible(false);
}

juce::String LoadingOverlay::statusText() const
{
    if (loader == nullptr)
        return {};
    const int total = loader->progress.totalStems.load();
    const int done = loader->progress.stemsDone.load();
    // A total of 0 or less means the stem count is not known yet, so the file is still being
    // opened.
    if (total <= 0)
        return "Opening the file...";
    if (done < total)
        return "Decoding stems: " + juce::String(done) + " of " + juce::String(total) + " done";
    return "Almost ready...";
}

void LoadingOverlay::step(uint32_t nowMs)
{
    // Unsigned difference: correct across the counter's wrap-around.
    if (nowMs - startTime < 500u)
        return;
    if (!shown)
    {
        shown = true;
        setVisible(true);
        // Brought above sibling components without taking keyboard focus.
        toFront(false);
    }

    const float actual = loader != nullptr ? loader->progress.fraction.load() : 0.0f;
    // Moves 12 % of the way toward the real fraction each tick and never moves backwards. Example:
    // shown 0.3, actual 0.5 gives 0.324.
    shownFraction = std::max(shownFraction, shownFraction + (actual - shownFraction) * 0.12f);
    if (actual < 1.0f)
        shownFraction = std::min(std::max(shownFraction, std::min(actual + 0.04f, shownFraction + 0.0006f)), 0.97f);

    // The shimmer phase wraps after about 84 ticks, about 1.4 s at 60 Hz.
    phase += 0.012f;
    if (phase >= 1.0f)
        phase -= 1.0f;
    repaint();
}

void LoadingOverlay::timerCallback()
{
    step(juce::Time::getMillisecondCounter());
}

void LoadingOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.62f));

    const OverlayPanel layout(*this);
    const auto panel = layout.panel.toFloat();
    g.setColour(juce::Colour(27, 29, 34));
    g.fillRoundedRectangle(panel, 14.0f);
    g.setColour(juce::Colour(52, 55, 62));
    g.drawRoundedRectangle(panel.getX() + 0.5f, panel.getY() + 0.5f, std::max(panel.getWidth() - 1.0f, 0.0f), 175.0f,
                           14.0f, 1.0f);

    const int columnX = layout.panel.getX() + 26;
    const int columnWidth = std::max(layout.width - 52, 0);
    int y = layout.panel.getY() + 22;

    g.setColour(dimTextColour);
    g.setFont(juce::Font(13.0f));
    g.drawText("LOADING", columnX, y, columnWidth, 16, juce::Justification::centredLeft, true);
    y += 16;

    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(22.0f, juce::Font::bold));
    g.drawText(title, columnX, y, columnWidth, 34, juce::Justification::centredLeft, true);
    y += 34 + 10;

    const juce::Rectangle<float> track(static_cast<float>(columnX), static_cast<float>(y),
                                       static_cast<float>(columnWidth), 12.0f);
    g.setColour(dotColour);
    g.fillRoundedRectangle(track, 6.0f);
    // A minimum 12 px fill keeps the rounded cap visible at 0 %.
    const auto fillWidth = std::max(static_cast<float>(columnWidth) * shownFraction, 12.0f);
    const auto fill = track.withWidth(fillWidth);
    g.setColour(tolvaBlue);
    g.fillRoundedRectangle(fill, 6.0f);
    {
        juce::Graphics::ScopedSaveState state(g);
        juce::Path clip;
        clip.addRoundedRectangle(fill, 6.0f);
        g.reduceClipRegion(clip);
        // An 80 px shine band, clipped to the fill, sweeps from 80 px left of the track at phase 0
        // to 80 px past the fill end at phase 1.
        const float sx = static_cast<float>(columnX) - 80.0f + (fillWidth + 160.0f) * phase;
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.0f), sx, 0.0f,
                                               juce::Colours::white.withAlpha(0.35f), sx + 40.0f, 0.0f, false));
        g.fillRect(sx, track.getY(), 80.0f, 12.0f);
    }
    y += 12 + 10;

    g.setColour(dimTextColour);
    g.setFont(juce::Font(14.0f));
    g.drawText(statusText(), columnX, y, columnWidth, 20, juce::Justification::centredLeft, true);
    // The percentage shows the smoothed value, so it always agrees with the bar rather than the
    // raw loader fraction.
    g.drawText(juce::String(juce::roundToInt(shownFraction * 100.0f)) + "%", columnX, y, columnWidth, 20,
               juce::Justification::centredRight, true);
}

void LoadingOverlay::resized()
{
    const OverlayPanel layout(*this);
    // 126 = 100 px button + 26 px right inset; the top at cy + 36 leaves the button 22 px above
    // the panel's bottom at cy + 88.
    cancelButton.setBounds(layout.panel.getRight() - 126, layout.cy + 36, 100, 30);
}

//==============================================================================
StyledDialog::StyledDialog(const juce::String& message, std::optional<juce::String> initialText,
                           const juce::String& acceptText, bool showCancel,
                           std::function<void(const juce::String&)> acceptCallback, const juce::String& cancelText,
                           const juce::String& extraText, std::function<void()> extraCallback)
    : onAccept(std::move(acceptCallback)),
      onExtra(std::move(extraCallback))
{
    // One look-and-feel instance is shared by every dialog through the shared-resource pointer.
    setLookAndFeel(&lookAndFeel.get());
    setWantsKeyboardFocus(true);

    messageLabel.setText(message, juce::dontSendNotification);
    messageLabel.setFont(getMediumFont(16.0f));
    messageLabel.setColour(juce::Label::textColourId, textColour);
    messageLabel.setJustificationType(juce::Justification::topLeft);
    messageLabel.setBorderSize({});
    messageLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(messageLabel);

    // An editor exists whenever initial text is given, even an empty string; without one, `accept`
    // reports an empty string.
    if (initialText.has_value())
    {
        editor = std::make_unique<juce::TextEditor>();
        editor->setMultiLine(false);
        editor->setFont(getMediumFont(18.0f));
        editor->setIndents(10, 0);
        editor->setJustification(juce::Justification::centredLeft);
        editor->setColour(juce::TextEditor::backgroundColourId, panelLightColour);
        editor->setColour(juce::TextEditor::textColourId, textColour);
        editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour(juce::TextEditor::focusedOutlineColourId, tolvaBlue);
        editor->setColour(juce::TextEditor::highlightColourId, tolvaBlue.withAlpha(0.5f));
        editor->setColour(juce::CaretComponent::caretColourId, textColour);
        editor->setText(*initialText, false);
        editor->onReturnKey = [this] { accept(); };
        editor->onEscapeKey = [this] { close(); };
        addAndMakeVisible(*editor);
    }

    acceptButton.setButtonText(acceptText);
    acceptButton.onClick = [this] { accept(); };
    addAndMakeVisible(acceptButton);

    cancelButton.setButtonText(cancelText);
    cancelButton.onClick = [this] { close(); };
    addChildComponent(cancelButton);
    // Cancel is added hidden and shown on request, while `resized` still lays it out.
    cancelButton.setVisible(showCancel);

    extraButton.setButtonText(extraText);
    // The extra button runs its own callback and closes without calling `onAccept`.
    extraButton.onClick = [this]
    {
        if (onExtra)
            onExtra();
        close();
    };
    addChildComponent(extraButton);
    // The extra button appears only when it has a label.
    extraButton.setVisible(extraText.isNotEmpty());

    // 106 px holds the margins and button row, and an editor adds 42 px. Example: a short one-line
    // message gives 24 + 106 = 130 px.
    setSize(420, messageHeight(message) + (editor != nullptr ? 148 : 106));
}

StyledDialog::~StyledDialog()
{
    // Detaches the look-and-feel before the member that holds it is destroyed after this body.
    setLookAndFeel(nullptr);
}

int StyledDialog::messageHeight(const juce::String& message)
{
    int lines = 1;
    for (auto c : message)
        if (c == '\n')
            ++lines;
    // 24 px per line, plus one more line for messages of 61 or more characters, which are expected
    // to wrap. Clamped to 22..120. Example: two lines totalling 70 characters give 72.
    int height = 24 * lines;
    if (message.length() >= 61)
        height += 24;
    return juce::jlimit(22, 120, height);
}

void StyledDialog::resized()
{
    const int width = getWidth();
    const int messageBottom = 18 + messageHeight(messageLabel.getText());
    messageLabel.setBounds(20, 18, width - 40, messageBottom - 18);
    if (editor != nullptr)
        editor->setBounds(20, messageBottom + 8, width - 40, 34);

    // The button row sits 20 px above the bottom. Together with the constructor's height, this
    // leaves 34 px between the content and the buttons in both layouts.
    const int rowY = getHeight() - 20 - 34;
    acceptButton.setBounds(width - 20 - 110, rowY, 110, 34);
    cancelButton.setBounds(acceptButton.getX() - 8 - 110, rowY, 110, 34);
    const int extraRight = (cancelButton.isVisible() ? cancelButton.getX() : acceptButton.getX()) - 8;
    // The extra button sits at the left, up to 150 px wide, ending 8 px before the leftmost
    // visible button; its width is zero when there is no room.
    extraButton.setBounds(20, rowY, std::max(0, std::min(150, extraRight - 20)), 34);
}

bool StyledDialog::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        accept();
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    // Other keys are passed on to parent components.
    return false;
}

void StyledDialog::takeInitialFocus()
{
    if (editor != nullptr)
    {
        editor->grabKeyboardFocus();
        editor->selectAll();
    }
    else
    {
        grabKeyboardFocus();
    }
}

void StyledDialog::accept()
{
    if (onAccept)
        onAccept(editor != nullptr ? editor->getText().trim() : juce::String());
    close();
}

void StyledDialog::close()
{
    // Hiding the window ends its modal state, which deletes it (and this content) asynchronously.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->setVisible(false);
}

juce::Component::SafePointer<juce::DialogWindow>
StyledDialog::show(const juce::String& title, std::unique_ptr<StyledDialog> dialog, juce::Component* around)
{
    // The raw pointer is kept because ownership moves into the launch options on the next lines.
    auto* content = dialog.get();
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = backgroundColour;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = around;
    options.content.setOwned(dialog.release());

    // The SafePointer becomes null once the self-deleting window is gone, so callers can test it
    // later.
    juce::Component::SafePointer<juce::DialogWindow> window(options.launchAsync());
    if (window != nullptr)
    {
        window->toFront(true);
        content->takeInitialFocus();
        // The window system may map the window later; take the focus again once it has.
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<StyledDialog>(content)]
            {
                // The dialog may already be deleted when the async call runs; the SafePointer
                // guards that.
                if (safe != nullptr)
                    safe->takeInitialFocus();
            });
    }
    return window;
}

//==============================================================================
void drawGrip(juce::Graphics& g, int rowHeight, bool selected)
{
    g.setColour((selected ? juce::Colours::white : secondaryTextColour).withAlpha(0.45f));
    // Two columns of three 2.2 px dots, starting (rowHeight − 10) / 2 from the top. Example: a 40
    // px row starts the dots at y = 15.
    const float top = static_cast<float>(rowHeight - 10) / 2.0f;
    for (const float x : {6.0f, 10.5f})
        for (const float dy : {0.0f, 4.5f, 9.0f})
            g.fillEllipse(x, top + dy, 2.2f, 2.2f);
}
