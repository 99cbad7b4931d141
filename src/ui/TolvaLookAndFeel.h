#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The shared dark look: palette, the three embedded Noto Sans weights and the redrawn widgets.
inline const juce::Colour backgroundColour{17, 18, 22};
inline const juce::Colour panelColour{27, 29, 34};
inline const juce::Colour panelDarkColour{22, 23, 27};
inline const juce::Colour panelLightColour{46, 49, 56};
inline const juce::Colour tolvaBlue{24, 118, 255};
inline const juce::Colour textColour{juce::Colours::white};
inline const juce::Colour secondaryTextColour{158, 164, 176};
inline const juce::Colour familyBlockColour{27, 29, 34};
inline const juce::Colour familyBorderColour{48, 51, 58};
// Level zones of the meters: good, a little high, clipping.
inline const juce::Colour levelGreen{46, 204, 113};
inline const juce::Colour levelOrange{245, 166, 35};
inline const juce::Colour levelRed{255, 85, 85};

// Regular, Medium and SemiBold Noto Sans at a height in pixels.
juce::Font makeNotoFont(float height);
juce::Font getMediumFont(float height);
juce::Font getBoldFont(float height);

// `font`, or the same height in a typeface that has the characters, when `text` holds characters
// from the arrows block on (arrows, mathematical signs such as "\u2192" and "\u2212", enclosed
// letters, symbols), which Noto Sans lacks.
juce::Font fontForText(const juce::String& text, const juce::Font& font);

class TolvaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TolvaLookAndFeel();
    ~TolvaLookAndFeel() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColourToUse,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
    int getTabButtonBestWidth(juce::TabBarButton&, int tabDepth) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
};

// The one look and feel of the program, shared by every window while any of them exists:
// hold a `juce::SharedResourcePointer<TolvaLookAndFeel>`.
