#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A QR code of a text (a web address) that a phone's camera can read, drawn black on white with
// whole pixels per module and a quiet zone, and a caption under it.
class QrCodeView : public juce::Component
{
public:
    void setText(const juce::String& text, const juce::String& caption);
    const juce::String& getText() const { return text; }
    // The modules, row by row (true: dark); empty when the text could not be encoded.
    const std::vector<std::vector<bool>>& getModules() const { return modules; }

    void paint(juce::Graphics&) override;

private:
    juce::String text, caption;
    std::vector<std::vector<bool>> modules;
};
