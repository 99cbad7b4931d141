/*
 * Provides the program's fonts and look-and-feel. Three Noto Sans weights embedded as binary data
 * become typefaces on first use and are shared through makeNotoFont, getMediumFont and
 * getBoldFont. fontForText swaps in a fallback typeface for texts holding characters at or above
 * 0x2190. TolvaLookAndFeel sets colour ids in its constructor and overrides drawing for buttons,
 * toggles, combo boxes, bar sliders, scroll bars, progress bars, tabs, popup menus and table
 * headers, using the shared colours and these fonts. Buttons whose "flat" property is true are
 * drawn as capsules that appear only when hovered or pressed.
 */
#include "ui/TolvaLookAndFeel.h"

#include "ui/BinaryData.h"

namespace
{
// Used for the slider track, the tab outline and baseline, and the table header column separators.
const juce::Colour trackColour{52, 55, 62};
// Fills both the table header background and each header column.
const juce::Colour headerColour{38, 41, 47};
// The resting scroll bar thumb, brightened on hover and replaced by tolvaBlue while pressed.
const juce::Colour thumbColour{84, 88, 98};

// The three embedded weights, turned into typefaces once for the whole program.
struct NotoTypefaces
{
    // The members are built in declaration order through make, which is static so that default
    // member initializers can call it.
    juce::Typeface::Ptr regular = make(BinaryData::NotoSansRegular_ttf, BinaryData::NotoSansRegular_ttfSize);
    juce::Typeface::Ptr medium = make(BinaryData::NotoSansMedium_ttf, BinaryData::NotoSansMedium_ttfSize);
    juce::Typeface::Ptr semiBold = make(BinaryData::NotoSansSemiBold_ttf, BinaryData::NotoSansSemiBold_ttfSize);

    static juce::Typeface::Ptr make(const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
    }
};

// A function-local static, so the typefaces are created on the first call, once, with
// initialization that C++ makes thread-safe, and are then shared by every font helper.
const NotoTypefaces& notoTypefaces()
{
    static const NotoTypefaces typefaces;
    return typefaces;
}

juce::Font fontOf(const juce::Typeface::Ptr& typeface, float height)
{
    // Wraps the typeface in a font and only sets its height, keeping the weight chosen by the
    // typeface.
    return juce::Font(typeface).withHeight(height);
}
} // namespace

juce::Font makeNotoFont(float height)
{
    return fontOf(notoTypefaces().regular, height);
}

juce::Font getMediumFont(float height)
{
    return fontOf(notoTypefaces().medium, height);
}

juce::Font getBoldFont(float height)
{
    return fontOf(notoTypefaces().semiBold, height);
}

TolvaLookAndFeel::TolvaLookAndFeel()
{
    // Touches the typefaces so they are loaded when the look-and-feel is built rather than during
    // the first paint.
    notoTypefaces();

    setColour(juce::TextButton::buttonColourId, panelLightColour);
    setColour(juce::TextButton::buttonOnColourId, tolvaBlue);
    setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    setColour(juce::TextButton::textColourOnId, juce::Colours::white);

    setColour(juce::ComboBox::backgroundColourId, panelLightColour);
    setColour(juce::ComboBox::textColourId, textColour);
    setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour(juce::ComboBox::arrowColourId, secondaryTextColour);

    setColour(juce::Slider::textBoxTextColourId, textColour);
    setColour(juce::Slider::textBoxBackgroundColourId, panelLightColour);
    setColour(juce::Slider::textBoxHighlightColourId, tolvaBlue);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    setColour(juce::ScrollBar::thumbColourId, thumbColour);

    setColour(juce::ProgressBar::foregroundColourId, tolvaBlue);
    setColour(juce::ProgressBar::backgroundColourId, panelLightColour);

    setColour(juce::PopupMenu::backgroundColourId, panelColour);
    setColour(juce::PopupMenu::textColourId, textColour);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, tolvaBlue);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

TolvaLookAndFeel::~TolvaLookAndFeel() = default;

// The colour passed in is ignored; the fill comes from the toggle state and the hover and pressed
// flags.
void TolvaLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f);

    if (static_cast<bool>(button.getProperties()["flat"]))
    {
        if (!shouldDrawButtonAsHighlighted && !shouldDrawButtonAsDown)
            return;
        // Gives a full capsule: a 30 px button has bounds 29 high, 25 after reduced(2), and a
        // corner of 29 / 2 - 2 = 12.5. jmax keeps the radius from going negative on buttons under
        // 6 px.
        const auto corner = static_cast<float>(button.getHeight() - 1) / 2.0f - 2.0f;
        g.setColour(juce::Colours::white.withAlpha(shouldDrawButtonAsDown ? 0.18f : 0.09f));
        g.fillRoundedRectangle(bounds.reduced(2.0f), juce::jmax(0.0f, corner));
        return;
    }

    // Pressing darkens and hovering brightens the on or off colour, and a disabled button is drawn
    // at 45% alpha on top of that.
    auto colour = button.getToggleState() ? tolvaBlue : panelLightColour;
    if (shouldDrawButtonAsDown)
        colour = colour.darker(0.15f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter(0.1f);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.45f);

    g.setColour(colour);
    g.fillRoundedRectangle(bounds, 6.0f);
}

juce::Font fontForText(const juce::String& text, const juce::Font& font)
{
    // Scans until the first character at or above 0x2190, which switches the whole text to the
    // fallback.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= 0x2190)
        {
            // The framework draws a character the typeface lacks as an empty box instead of
            // falling back, so such texts take a typeface that has arrows and signs.
            static const juce::String fallback = juce::Font::findAllTypefaceNames().contains("DejaVu Sans")
                                                     ? juce::String("DejaVu Sans")
                                                     : juce::Font::getDefaultSansSerifFontName();
            // The fallback name is looked up once: DejaVu Sans when installed, otherwise the
            // default sans serif. The height shrinks by 5% (17 becomes 16.15), and the style flags
            // are kept.
            return juce::Font(fallback, font.getHeight() * 0.95f, font.getStyleFlags());
        }
    }
    return font;
}

juce::Font TolvaLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    // Medium weight at 85% of the button height, capped at 20: a 20 px button gets 17, and a 38 px
    // button gets 20 rather than 32.3.
    return fontForText(button.getButtonText(),
                       getMediumFont(juce::jmin(static_cast<float>(buttonHeight) * 0.85f, 20.0f)));
}

void TolvaLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                                      bool shouldDrawButtonAsDown)
{
    // Only flat buttons are drawn here; every other button keeps the stock text drawing.
    if (!static_cast<bool>(button.getProperties().getWithDefault("flat", false)))
    {
        juce::LookAndFeel_V4::drawButtonText(g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }
    // Capsule buttons are too narrow for the usual text indents: their sign fills the button.
    g.setFont(getTextButtonFont(button, button.getHeight()));
    g.setColour(
        button
            .findColour(button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // Centred across the whole button without an ellipsis, because the flat button's sign fills
    // it.
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

void TolvaLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool)
{
    // A 22 px box sits 2 px from the left and is centred vertically: a 34 px button puts it at y
    // 6.
    const auto boxY = static_cast<float>(button.getHeight() - 22) / 2.0f;
    const juce::Rectangle<float> box(2.0f, boxY, 22.0f, 22.0f);
    const bool on = button.getToggleState();

    auto colour = on ? tolvaBlue : panelLightColour;
    if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter(0.08f);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);
    g.fillRoundedRectangle(box, 5.0f);

    if (on)
    {
        juce::Path tick;
        // The tick's three points are fixed offsets inside the box, from its left middle down to
        // its lower centre and up to its upper right.
        tick.startNewSubPath(7.28f, boxY + 11.0f);
        tick.lineTo(11.68f, boxY + 15.4f);
        tick.lineTo(18.72f, boxY + 6.6f);
        g.setColour(juce::Colours::white);
        g.strokePath(tick, juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour(textColour);
    // A text too long for the space gets a smaller font (down to 13) rather than losing its end.
    const juce::Rectangle<int> textArea(34, 0, juce::jmax(0, button.getWidth() - 34), button.getHeight());
    auto font = getMediumFont(17.0f);
    const float needed = font.getStringWidthFloat(button.getButtonText());
    // For example, a 200 px text area and a text that needs 250 px give 17 * 200 / 250 = 13.6. A
    // text needing 400 px would give 8.5, which is raised to 13, and drawFittedText then squeezes
    // it on one line to as little as 90% of its width.
    if (needed > static_cast<float>(textArea.getWidth()) && needed > 0.0f)
        font = getMediumFont(juce::jmax(13.0f, 17.0f * static_cast<float>(textArea.getWidth()) / needed));
    g.setFont(font);
    g.drawFittedText(button.getButtonText(), textArea, juce::Justification::centredLeft, 1, 0.9f);
}

void TolvaLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.fillAll(panelColour);
    g.setColour(familyBorderColour);
    // Draws a 1 px border in familyBorderColour around the whole menu.
    g.drawRect(0, 0, width, height, 1);
}

juce::Font TolvaLookAndFeel::getPopupMenuFont()
{
    return getMediumFont(16.0f);
}

void TolvaLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    auto colour = panelLightColour;
    // An open popup brightens more than hover, and a disabled box is drawn at half alpha.
    if (box.isPopupActive())
        colour = colour.brighter(0.1f);
    else if (box.isMouseOver(true))
        colour = colour.brighter(0.06f);
    if (!box.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);
    g.fillRoundedRectangle(0.5f, 0.5f, static_cast<float>(width - 1), static_cast<float>(height - 1), 7.0f);

    // The chevron is centred 15 px from the right edge, inside the 30 px that positionComboBoxText
    // leaves free of text.
    const auto cx = static_cast<float>(width) - 15.0f;
    const auto cy = static_cast<float>(height) / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 4.5f, cy - 2.5f);
    chevron.lineTo(cx, cy + 2.5f);
    chevron.lineTo(cx + 4.5f, cy - 2.5f);
    g.setColour(secondaryTextColour);
    g.strokePath(chevron, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TolvaLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return getMediumFont(18.0f);
}

void TolvaLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // Insets the text 10 px from the left and stops it 30 px before the right edge, leaving room
    // for the chevron.
    label.setBounds(10, 1, box.getWidth() - 40, box.getHeight() - 2);
    label.setFont(getMediumFont(18.0f));
}

void TolvaLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    // Only bar-style sliders get this drawing; all others use the stock V4 slider.
    if (!slider.isBar())
    {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // The 7 px insets equal the thumb radius, so a thumb at either end stays inside the slider.
    const auto left = static_cast<float>(x) + 7.0f;
    const auto right = static_cast<float>(x + width) - 7.0f;
    const auto cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // jmax keeps the clamp range valid when the slider is under 14 px wide. With x 0 and width 200
    // the track runs from 7 to 193, so a sliderPos of 250 draws the thumb at 193.
    const auto thumbX = juce::jlimit(left, juce::jmax(left, right), sliderPos);

    g.setColour(trackColour);
    g.fillRoundedRectangle(left, cy - 2.0f, juce::jmax(0.0f, right - left), 4.0f, 2.0f);
    g.setColour(tolvaBlue);
    g.fillRoundedRectangle(left, cy - 2.0f, thumbX - left, 4.0f, 2.0f);

    g.setColour(juce::Colours::white);
    g.fillEllipse(thumbX - 7.0f, cy - 7.0f, 14.0f, 14.0f);
    // While hovered or dragged, a faint 18 px ring is drawn around the 14 px thumb.
    if (slider.isMouseOverOrDragging())
    {
        g.setColour(tolvaBlue.withAlpha(0.35f));
        g.drawEllipse(thumbX - 9.0f, cy - 9.0f, 18.0f, 18.0f, 2.0f);
    }
}

void TolvaLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                     bool isMouseDown)
{
    // Nothing is drawn when there is no thumb; no track is drawn at any time.
    if (thumbSize < 1)
        return;

    // A 5 px thumb, 2 px from the far edge of the bar.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int>(x + width - 7, y + thumbStartPosition, 5, thumbSize)
                                           : juce::Rectangle<int>(x + thumbStartPosition, y + height - 7, thumbSize, 5);
    auto colour = thumbColour;
    if (isMouseDown)
        colour = tolvaBlue;
    else if (isMouseOver)
        colour = colour.brighter(0.25f);
    g.setColour(colour);
    g.fillRoundedRectangle(thumb.toFloat(), 2.5f);
}

void TolvaLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                       double progress, const juce::String& textToShow)
{
    const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    const float corner = static_cast<float>(height) * 0.5f;
    g.setColour(bar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRoundedRectangle(area, corner);
    // A negative progress fills nothing and only the track is drawn; values above 1 are clamped,
    // so 0.25 on a 200 px bar fills 50 px.
    if (progress >= 0.0)
    {
        // The filled part, clipped to the track's rounded shape.
        juce::Path track;
        track.addRoundedRectangle(area, corner);
        // The saved state restores the clip when the block ends, so the text below is not clipped
        // to the track.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(track);
        g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
        g.fillRect(area.withWidth(area.getWidth() * static_cast<float>(juce::jmin(1.0, progress))));
    }
    if (textToShow.isNotEmpty())
    {
        g.setColour(textColour);
        // The text is half the bar's height and is kept 10 px from each end.
        g.setFont(getMediumFont(static_cast<float>(height) * 0.5f));
        g.drawText(textToShow, area.reduced(10.0f, 0.0f), juce::Justification::centred, true);
    }
}

int TolvaLookAndFeel::getTabButtonBestWidth(juce::TabBarButton&, int)
{
    // Every tab asks for the same 120 px, whatever its text.
    return 120;
}

void TolvaLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool)
{
    const bool front = button.isFrontTab();
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    // The front tab starts 3 px lower than the top edge instead of 6, so it stands taller than the
    // others.
    const auto top = front ? 3.0f : 6.0f;
    // The shape reaches 8 px below the button and only its top corners are rounded, so its bottom
    // edge and outline fall outside the button.
    const juce::Rectangle<float> tab(1.0f, top, w - 2.0f, h - top + 8.0f);

    juce::Path shape;
    shape.addRoundedRectangle(tab.getX(), tab.getY(), tab.getWidth(), tab.getHeight(), 8.0f, 8.0f, true, true, false,
                              false);
    auto fill = front ? backgroundColour : panelDarkColour;
    if (!front && isMouseOver)
        fill = fill.brighter(0.1f);
    g.setColour(fill);
    g.fillPath(shape);
    g.setColour(trackColour);
    g.strokePath(shape, juce::PathStrokeType(1.0f));

    if (front)
    {
        g.setColour(tolvaBlue);
        g.fillRect(7.0f, top, w - 14.0f, 2.0f);
        g.setColour(backgroundColour);
        // The front tab paints its bottom row in the background colour, covering the bar-wide line
        // from drawTabAreaBehindFrontButton so the tab joins the page under it.
        g.fillRect(1.0f, h - 1.0f, w - 2.0f, 1.0f);
    }

    g.setColour(front ? juce::Colours::white : secondaryTextColour);
    g.setFont(getMediumFont(17.0f));
    g.drawText(button.getButtonText(), juce::Rectangle<float>(0.0f, top, w, h - top), juce::Justification::centred,
               true);
}

void TolvaLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics& g, int w, int h)
{
    g.setColour(trackColour);
    // A 1 px line along the bottom of the tab bar, under the tabs that are not in front.
    g.fillRect(0, h - 1, w, 1);
}

void TolvaLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent&)
{
    g.fillAll(headerColour);
}

void TolvaLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&,
                                             const juce::String& columnName, int, int width, int height, bool, bool,
                                             int)
{
    g.fillAll(headerColour);
    g.setColour(trackColour);
    // A 1 px separator on each column's right edge, with the name inset 6 px on both sides.
    g.fillRect(width - 1, 0, 1, height);
    g.setColour(textColour);
    g.setFont(fontForText(columnName, getMediumFont(15.0f)));
    g.drawText(columnName, 6, 0, width - 12, height, juce::Justification::centredLeft, true);
}
