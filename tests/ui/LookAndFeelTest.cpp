/*
 * Checks the custom look and feel by rendering widgets into images and comparing sampled pixels
 * with the palette colours, within small colourDistance tolerances. The fixture holds the look and
 * feel through a SharedResourcePointer, so every test uses the same instance. Some tests attach it
 * to a component with setLookAndFeel and render the component; others call its
 * drawButtonBackground directly on a freshly filled image. The combo box test needs a real desktop
 * window and skips itself without a display, and the gallery test also saves its image as an
 * artifact for viewing.
 */
#include "UiTestSupport.h"
#include "ui/BinaryData.h"
#include "ui/TolvaLookAndFeel.h"

#include <gtest/gtest.h>

using uitest::colourDistance;

namespace
{
struct LookAndFeelTest : testing::Test
{
    // SharedResourcePointer keeps one shared instance alive while any pointer to it exists, so the
    // fixture and all its tests refer to the same object.
    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
};

TEST_F(LookAndFeelTest, FontsUseTheEmbeddedNotoSansWeights)
{
    // The embedded regular face must be a real font file of more than 100000 bytes, and the medium
    // face must differ from it in size, so the two weights come from separate data.
    EXPECT_GT(BinaryData::NotoSansRegular_ttfSize, 100000);
    EXPECT_NE(BinaryData::NotoSansRegular_ttfSize, BinaryData::NotoSansMedium_ttfSize);
    struct Case
    {
        juce::Font font;
        const char* style;
    };
    // Each helper must give Noto Sans at the height asked for; note that the bold helper is
    // expected to give the SemiBold style, not Bold.
    for (const auto& [font, style] : {Case{makeNotoFont(15.0f), "Regular"}, Case{getMediumFont(15.0f), "Medium"},
                                      Case{getBoldFont(15.0f), "SemiBold"}})
    {
        EXPECT_EQ(font.getTypefaceName(), "Noto Sans");
        EXPECT_EQ(font.getTypefacePtr()->getStyle(), style);
        EXPECT_FLOAT_EQ(font.getHeight(), 15.0f);
    }
    // Heavier weights set the same text wider.
    EXPECT_LT(makeNotoFont(20.0f).getStringWidthFloat("Tolva Studio"),
              getBoldFont(20.0f).getStringWidthFloat("Tolva Studio"));
}

TEST_F(LookAndFeelTest, ToggledTextButtonIsBlueWhateverItsBackgroundColour)
{
    struct Case
    {
        juce::Colour background;
        bool toggled;
        juce::Colour expected;
    };
    // Toggled cases expect tolvaBlue even with the on colour set to red or green, and untoggled
    // ones expect panelLightColour whatever the button colour, so both colour ids are ignored by
    // this look and feel.
    const Case cases[] = {
        {juce::Colours::red, true, tolvaBlue},
        {juce::Colours::green, true, tolvaBlue},
        {panelLightColour, true, tolvaBlue},
        {juce::Colours::red, false, panelLightColour},
        {juce::Colours::yellow, false, panelLightColour},
    };
    for (const auto& c : cases)
    {
        juce::TextButton button("Auto Next");
        // The button has no parent to inherit from, so the look and feel is set on it directly
        // before rendering.
        button.setLookAndFeel(&lookAndFeel.get());
        button.setSize(120, 34);
        button.setColour(juce::TextButton::buttonColourId, c.background);
        button.setColour(juce::TextButton::buttonOnColourId, c.background);
        button.setToggleState(c.toggled, juce::dontSendNotification);
        const auto image = uitest::render(button);
        // (5, 17) lies at half the 34-pixel height near the left edge, on the fill rather than on
        // the centred text.
        EXPECT_LE(colourDistance(image.getPixelAt(5, 17), c.expected), 1)
            << c.background.toString() << " toggled " << c.toggled;
        // The corner stays outside the rounded rectangle.
        EXPECT_LE(colourDistance(image.getPixelAt(0, 0), juce::Colours::black), 40);
    }
}

TEST_F(LookAndFeelTest, ButtonStatesChangeTheBackground)
{
    juce::TextButton button("Play");
    button.setSize(100, 30);
    const auto background = juce::Colour(10, 10, 10);
    struct Case
    {
        bool enabled, highlighted, down;
        juce::Colour expected;
    };
    // Pressed wins over hover: highlighted and down together darken by 0.15 rather than brighten.
    // The disabled case expects the panel colour laid at 45% over the dark background, i.e. 55%
    // (10, 10, 10) plus 45% panelLightColour.
    const Case cases[] = {
        {true, false, false, panelLightColour},
        {true, true, false, panelLightColour.brighter(0.1f)},
        {true, true, true, panelLightColour.darker(0.15f)},
        {false, false, false, background.interpolatedWith(panelLightColour, 0.45f)},
    };
    for (const auto& c : cases)
    {
        button.setEnabled(c.enabled);
        // Each case draws into a new image filled with the background, so a translucent fill shows
        // that background through it.
        juce::Image image(juce::Image::RGB, 100, 30, true);
        juce::Graphics g(image);
        g.fillAll(background);
        lookAndFeel->drawButtonBackground(g, button, juce::Colours::red, c.highlighted, c.down);
        EXPECT_LE(colourDistance(image.getPixelAt(50, 15), c.expected), 2)
            << c.enabled << c.highlighted << c.down << " got " << image.getPixelAt(50, 15).toString();
    }
}

TEST_F(LookAndFeelTest, FlatButtonIsInvisibleUntilTheMouseIsOverIt)
{
    juce::TextButton button("x");
    // The "flat" property switches the button to a style that draws nothing at rest and only a
    // white wash when hovered or pressed.
    button.getProperties().set("flat", true);
    button.setSize(60, 24);
    const auto background = juce::Colour(20, 30, 40);
    struct Case
    {
        bool highlighted, down;
        float whiteAlpha; // 0: nothing drawn
    };
    // Pressed gives twice the hover alpha, and down without hover still counts as pressed.
    for (const auto& c :
         {Case{false, false, 0.0f}, Case{true, false, 0.09f}, Case{true, true, 0.18f}, Case{false, true, 0.18f}})
    {
        // Both toggle states must give the same pixel, so a flat button never turns blue when on.
        for (const bool toggled : {false, true})
        {
            button.setToggleState(toggled, juce::dontSendNotification);
            juce::Image image(juce::Image::RGB, 60, 24, true);
            juce::Graphics g(image);
            g.fillAll(background);
            lookAndFeel->drawButtonBackground(g, button, tolvaBlue, c.highlighted, c.down);
            // The expected pixel is the background moved whiteAlpha of the way to white; e.g. 0.09
            // over (20, 30, 40) gives about (41, 50, 59).
            const auto expected = background.interpolatedWith(juce::Colours::white, c.whiteAlpha);
            EXPECT_LE(colourDistance(image.getPixelAt(30, 12), expected), 2)
                << c.highlighted << c.down << toggled << " got " << image.getPixelAt(30, 12).toString();
            // Inset by 2.5: the outer two pixels stay untouched.
            EXPECT_EQ(image.getPixelAt(30, 1), background);
        }
    }
}

TEST_F(LookAndFeelTest, ComboBoxIsLighterWithItsPopupOpenThanWhenHovered)
{
    // Hover and popup states need a real peer on the desktop, so without a display the test stops
    // here as skipped.
    if (!uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under with_xvfb.sh)";

    juce::Component window;
    window.setLookAndFeel(&lookAndFeel.get());
    juce::ComboBox box;
    box.addItem("Internal synth", 1);
    box.addItem("External MIDI", 2);
    box.setSelectedId(1);
    window.addAndMakeVisible(box);
    window.setBounds(200, 200, 320, 80);
    box.setBounds(20, 20, 260, 34);
    // addToDesktop gives the window a native peer, which the hover step below feeds a mouse event
    // to.
    window.addToDesktop(0);
    window.setVisible(true);
    // The test waits for the window to be shown before sampling; if it never shows, the assertion
    // ends the test.
    ASSERT_TRUE(uitest::pumpUntil([&] { return window.isShowing(); }));

    // Each call renders the box afresh, so the three samples show its idle, hovered and open
    // states at the same pixel.
    const auto sample = [&] { return uitest::render(box).getPixelAt(5, 17); };
    const auto idle = sample();
    EXPECT_LE(colourDistance(idle, panelLightColour), 1);

    // The pointer moves over the box: the window system's pointer, and the move event its peer
    // receives from it.
    const auto boxCentre = box.getScreenBounds().getCentre();
    juce::Desktop::setMousePosition(boxCentre);
    ASSERT_NE(window.getPeer(), nullptr);
    window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                       window.getLocalPoint(nullptr, boxCentre).toFloat(), {},
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    // isMouseOver(true) also counts the box's child components, so the pointer over its label
    // still counts as hovering.
    ASSERT_TRUE(uitest::pumpUntil([&] { return box.isMouseOver(true); }));
    const auto hovered = sample();

    // The open state is sampled while the popup is active; hiding it and running pending messages
    // keeps no menu window alive past the test.
    box.showPopup();
    ASSERT_TRUE(box.isPopupActive());
    const auto open = sample();
    uitest::saveArtifact(box.createComponentSnapshot(box.getLocalBounds()), "combo-open");
    box.hidePopup();
    uitest::pumpPending();

    // Three steps of brightness: idle is the plain panel colour, hover brightens it by 0.06 and an
    // open popup by 0.1.
    EXPECT_LE(colourDistance(hovered, panelLightColour.brighter(0.06f)), 1) << hovered.toString();
    EXPECT_LE(colourDistance(open, panelLightColour.brighter(0.1f)), 1) << open.toString();
    EXPECT_LT(idle.getBrightness(), hovered.getBrightness());
    EXPECT_LT(hovered.getBrightness(), open.getBrightness());
    window.removeFromDesktop();
}

TEST_F(LookAndFeelTest, ToggleButtonDrawsItsBoxAndCheckMark)
{
    juce::ToggleButton toggle("Auto Next");
    toggle.setLookAndFeel(&lookAndFeel.get());
    toggle.setSize(160, 30);
    // The same toggle is rendered before and after switching on, so only the toggle state differs
    // between the two images.
    const auto off = uitest::render(toggle);
    toggle.setToggleState(true, juce::dontSendNotification);
    const auto on = uitest::render(toggle);

    // Box 22 x 22 at (2, 4): its middle left is the box colour; the check mark crosses (11.68, 19.4).
    EXPECT_LE(colourDistance(off.getPixelAt(4, 15), panelLightColour), 1);
    EXPECT_LE(colourDistance(on.getPixelAt(4, 15), tolvaBlue), 1);
    EXPECT_LE(colourDistance(off.getPixelAt(12, 19), panelLightColour), 1);
    // With the toggle on, the check mark turns the pixel at (12, 19) nearly white, brightness
    // above 0.9.
    EXPECT_GT(on.getPixelAt(12, 19).getBrightness(), 0.9f);
    // Zero tolerance: the box spans x = 2 to 24, so x = 27 must be left fully black.
    EXPECT_LE(colourDistance(off.getPixelAt(27, 15), juce::Colours::black), 0); // gap before the text
}

// A gallery of the redrawn framework widgets for review.
TEST_F(LookAndFeelTest, GalleryImage)
{
    juce::Component page;
    page.setLookAndFeel(&lookAndFeel.get());
    page.setSize(640, 300);

    juce::TextButton normal("Play"), toggled("Auto Next"), hovered("Stop"), disabled("Next"), flat("Edit"),
        flatHovered("Edit");
    toggled.setToggleState(true, juce::dontSendNotification);
    disabled.setEnabled(false);
    flat.getProperties().set("flat", true);
    flatHovered.getProperties().set("flat", true);
    int x = 10;
    // Buttons are 96 wide and stepped 104 apart, so the six fill x = 10 to 626 with 8-pixel gaps.
    for (auto* b : {&normal, &toggled, &hovered, &disabled, &flat, &flatHovered})
    {
        page.addAndMakeVisible(*b);
        b->setBounds(x, 10, 96, 34);
        x += 104;
    }
    // setState forces the hover look without a pointer on the two hovered buttons.
    hovered.setState(juce::Button::buttonOver);
    flatHovered.setState(juce::Button::buttonOver);

    juce::ToggleButton checkOff("Metronome"), checkOn("Count-in");
    checkOn.setToggleState(true, juce::dontSendNotification);
    page.addAndMakeVisible(checkOff);
    page.addAndMakeVisible(checkOn);
    checkOff.setBounds(10, 60, 150, 30);
    checkOn.setBounds(170, 60, 150, 30);

    juce::ComboBox combo;
    combo.addItem("Internal synth", 1);
    combo.setSelectedId(1);
    page.addAndMakeVisible(combo);
    combo.setBounds(330, 58, 220, 34);

    juce::Slider bar(juce::Slider::LinearBar, juce::Slider::NoTextBox);
    bar.setRange(0.0, 1.0);
    bar.setValue(0.6);
    page.addAndMakeVisible(bar);
    bar.setBounds(10, 110, 300, 24);

    juce::Slider linear(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    linear.setRange(0, 127, 1);
    linear.setValue(90);
    page.addAndMakeVisible(linear);
    linear.setBounds(330, 110, 300, 24);

    juce::TabbedComponent tabs(juce::TabbedButtonBar::TabsAtTop);
    // The last argument lets the tabbed component delete each content component created here with
    // new.
    tabs.addTab("Audio", backgroundColour, new juce::Component(), true);
    tabs.addTab("MIDI", backgroundColour, new juce::Component(), true);
    tabs.addTab("Tools", backgroundColour, new juce::Component(), true);
    tabs.setTabBarDepth(36);
    tabs.setOutline(0);
    page.addAndMakeVisible(tabs);
    tabs.setBounds(10, 150, 400, 70);

    juce::TableHeaderComponent header;
    header.addColumn("Family", 1, 120);
    header.addColumn("Source", 2, 100);
    header.addColumn("Level", 3, 150);
    page.addAndMakeVisible(header);
    header.setBounds(10, 240, 400, 28);

    // A vertical bar whose current range 20 to 30 of 100 gives a thumb a tenth of the track long,
    // a fifth of the way down.
    juce::ScrollBar scrollBar(true);
    scrollBar.setRangeLimits(0.0, 100.0);
    scrollBar.setCurrentRange(20.0, 30.0);
    // Auto-hide is off so the bar is drawn for the gallery whatever its range.
    scrollBar.setAutoHide(false);
    page.addAndMakeVisible(scrollBar);
    scrollBar.setBounds(600, 150, 18, 130);

    page.sendLookAndFeelChange(); // the children were added after the look and feel was set
    const auto image = uitest::render(page, backgroundColour);
    uitest::saveArtifact(image, "look-and-feel");

    // Spot checks of what the gallery shows: the front tab's blue bar, the table header row.
    EXPECT_LE(colourDistance(image.getPixelAt(10 + 60, 150 + 4), tolvaBlue), 2);
    // The header sample sits 3 pixels into the first column, halfway down the 28-pixel row.
    EXPECT_LE(colourDistance(image.getPixelAt(10 + 3, 240 + 14), juce::Colour(38, 41, 47)), 1);
    // The scroll bar thumb: 5 wide, 7 from the bar's right edge.
    EXPECT_LE(colourDistance(image.getPixelAt(600 + 11 + 2, 150 + 32), juce::Colour(84, 88, 98)), 2);
}
} // namespace
