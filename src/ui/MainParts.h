#pragma once

#include "ui/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// One family's strip: its on/off button, value, source pill, level meter and fader.
class FamilyControl
{
public:
    FamilyControl(int familyIndex, const juce::String& label);

    // Adds the parts to `parent` (the strip's painting is the parent's).
    void addTo(juce::Component& parent);
    // Lays the parts out in `strip`; the source pill shows only when `showPill`.
    void layout(juce::Rectangle<int> strip, bool showPill);

    const int family;
    juce::TextButton button;
    juce::Label valueLabel;
    SourcePill pill;
    LevelMeter meter;
    juce::Slider slider;

    // Called with the family index and the new state or value.
    std::function<void(int, bool)> onEnabledChanged;
    std::function<void(int, int)> onVolumeChanged;
};

// The rounded backdrop behind the transpose and volume capsules.
class CapsuleBackdrop : public juce::Component
{
public:
    CapsuleBackdrop();
    void paint(juce::Graphics&) override;
};

// The divider between the setlist and the song list; dragging it sets the ratio of the two.
class ListSplitter : public juce::Component
{
public:
    explicit ListSplitter(double initialRatio);

    double getRatio() const { return ratio; }
    // The lists area the ratio applies to (set by the owner's layout).
    void setArea(juce::Rectangle<int> newArea) { area = newArea; }
    // The ratio for a mouse x (in the owner's coordinates), clamped to 0.15..0.7.
    double ratioForX(int x) const;

    std::function<void()> onMoved;

    juce::MouseCursor getMouseCursor() override;
    void mouseDrag(const juce::MouseEvent&) override;

private:
    double ratio;
    juce::Rectangle<int> area;
};
