#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The main window's content. For now it shows the program's name and the song that was handed
// to it; the family strips, transport and lists take its place with the main window.
class MainComponent : public juce::Component
{
public:
    MainComponent();

    // Remembers the file handed to the program (shown by paint); nothing is played yet.
    void openFile(const juce::File& file);

    const juce::File& getOpenedFile() const { return openedFile; }

    void paint(juce::Graphics& g) override;

private:
    juce::File openedFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
