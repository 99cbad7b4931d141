/*
 * Builds parts for the main window's mixer and list area. FamilyControl is not a component itself:
 * it groups one family's toggle button, value label, source pill, level meter and 0–127 fader,
 * which the owner adds to itself with addTo and positions with layout. Changes are reported with
 * the family index through onEnabledChanged and onVolumeChanged. CapsuleBackdrop paints a fully
 * rounded panel that lets clicks pass through. ListSplitter turns horizontal drags, measured in
 * the owner's coordinates against the area the owner sets, into a clamped split ratio and reports
 * them through onMoved.
 */
#include "ui/MainParts.h"

#include "ui/TolvaLookAndFeel.h"

namespace
{
const juce::Colour sliderBackground{52, 55, 62};
}

FamilyControl::FamilyControl(int familyIndex, const juce::String& label)
    : family(familyIndex)
{
    button.setButtonText(label);
    button.setClickingTogglesState(true);
    // Starts enabled at full volume, matching the "127" label and slider value set below.
    // dontSendNotification keeps the callbacks from firing during construction.
    button.setToggleState(true, juce::dontSendNotification);
    button.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.setWantsKeyboardFocus(false);
    // The button toggles itself before onClick runs, so getToggleState() here is already the new
    // state.
    button.onClick = [this]
    {
        if (onEnabledChanged)
            onEnabledChanged(family, button.getToggleState());
    };

    valueLabel.setText("127", juce::dontSendNotification);
    valueLabel.setFont(makeNotoFont(20.0f));
    valueLabel.setJustificationType(juce::Justification::centredRight);
    valueLabel.setColour(juce::Label::textColourId, textColour);

    // Family index 7 gets the "CLICK" pill; every other index gets "MIDI".
    if (familyIndex == 7)
        pill.setPill("CLICK", juce::Colour(160, 164, 178));
    else
        pill.setPill("MIDI", juce::Colour(160, 120, 255));

    meter.setInterceptsMouseClicks(false, false);

    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 127.0, 1.0);
    slider.setValue(127.0, juce::dontSendNotification);
    slider.setColour(juce::Slider::trackColourId, tolvaBlue);
    slider.setColour(juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour(juce::Slider::backgroundColourId, sliderBackground);
    slider.setWantsKeyboardFocus(false);
    slider.onValueChange = [this]
    {
        // The slider moves in whole steps from 0 to 127, so this cast loses nothing. The label is
        // updated before the owner is told.
        const int value = static_cast<int>(slider.getValue());
        valueLabel.setText(juce::String(value), juce::dontSendNotification);
        if (onVolumeChanged)
            onVolumeChanged(family, value);
    };
}

void FamilyControl::addTo(juce::Component& parent)
{
    parent.addAndMakeVisible(button);
    parent.addAndMakeVisible(valueLabel);
    parent.addAndMakeVisible(pill);
    parent.addAndMakeVisible(slider);
    parent.addAndMakeVisible(meter);
}

void FamilyControl::layout(juce::Rectangle<int> strip, bool showPill)
{
    // Example: a strip at y=100 that is 120 tall gives a button at 100–122, a value row at
    // 127–145, a fader from 135 to 220 (overlapping the row by 10), and a meter at 212–216.
    button.setBounds(strip.getX(), strip.getY(), strip.getWidth(), 22);
    const juce::Rectangle<int> valueRow(strip.getX(), strip.getY() + 22 + 5, strip.getWidth(), 18);
    valueLabel.setBounds(valueRow.withTrimmedRight(8));
    // The pill sits at the left of the value row, while the right-justified number sits at the
    // right, so both share one row.
    pill.setBounds(valueLabel.getX() + 6, valueLabel.getY(), 54, valueLabel.getHeight());
    pill.setVisible(showPill);
    const int faderTop = valueRow.getBottom() - 10;
    slider.setBounds(strip.getX() + 1, faderTop, strip.getWidth() - 2, std::max(0, strip.getBottom() - faderTop));
    meter.setBounds(strip.getX() + 6, strip.getBottom() - 8, strip.getWidth() - 12, 4);
}

CapsuleBackdrop::CapsuleBackdrop()
{
    setInterceptsMouseClicks(false, false);
}

void CapsuleBackdrop::paint(juce::Graphics& g)
{
    g.setColour(panelLightColour);
    // A radius of half the height gives fully round ends at any width.
    g.fillRoundedRectangle(getLocalBounds().toFloat(), static_cast<float>(getHeight()) / 2.0f);
}

ListSplitter::ListSplitter(double initialRatio)
    : ratio(initialRatio)
{
}

double ListSplitter::ratioForX(int x) const
{
    // Areas 10 px wide or less keep the current ratio, which also avoids dividing by zero or a
    // negative width.
    if (area.getWidth() <= 10)
        return ratio;
    // Allows a 5 px margin on each side. Example: area x=0, width 410. Mouse x=205 gives
    // (205-5)/400 = 0.5. Mouse x=20 gives 0.0375, which is clamped to 0.15.
    const double r = static_cast<double>(x - area.getX() - 5) / static_cast<double>(area.getWidth() - 10);
    return juce::jlimit(0.15, 0.7, r);
}

juce::MouseCursor ListSplitter::getMouseCursor()
{
    return juce::MouseCursor::LeftRightResizeCursor;
}

void ListSplitter::mouseDrag(const juce::MouseEvent& e)
{
    // The drag is ignored until the owner has set a usable area and the splitter has a parent to
    // measure against.
    if (area.getWidth() <= 10 || getParentComponent() == nullptr)
        return;
    // The position is converted to the parent's coordinates, because the area is in the owner's
    // coordinates.
    ratio = ratioForX(e.getEventRelativeTo(getParentComponent()).getPosition().x);
    if (onMoved)
        onMoved();
}
