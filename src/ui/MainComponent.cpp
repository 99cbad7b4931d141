#include "ui/MainComponent.h"

MainComponent::MainComponent()
{
    setSize(900, 810);
}

void MainComponent::openFile(const juce::File& file)
{
    openedFile = file;
    repaint();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff15171c));

    auto area = getLocalBounds().reduced(24);

    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(30.0f, juce::Font::bold));
    g.drawText("Tolva Studio", area.removeFromTop(44), juce::Justification::centredLeft);

    g.setColour(juce::Colours::white.withAlpha(0.6f));
    g.setFont(juce::Font(16.0f));
    g.drawText(openedFile == juce::File() ? juce::String("No song opened") : "Song: " + openedFile.getFileName(),
               area.removeFromTop(28), juce::Justification::centredLeft);
}
