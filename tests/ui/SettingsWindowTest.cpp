// The settings window: its pages, the control key and its hint, the toggles mirrored both ways,
// the synth sliders, the controller mapping, the tools, and a picture of every page.

#include "UiTestSupport.h"

#include "ui/MainComponent.h"
#include "ui/SettingsWindow.h"

#include <gtest/gtest.h>

namespace
{
// Fixture for the settings window tests. It opens the real window from a MainComponent. `home` is
// declared before `main`, so `main` is destroyed first, and everything the window writes goes
// under the fixture's private home.
class SettingsWindowTest : public testing::Test
{
protected:
    // Throws instead of using ASSERT, because gtest's ASSERT macros can only return from functions
    // that return void, and this one returns a reference. The click's effects go through the
    // message queue, so they are pumped before the window is looked up.
    SettingsContent& open()
    {
        main = std::make_unique<MainComponent>(false);
        main->setSize(1000, 810);
        main->settingsButton.triggerClick();
        uitest::pumpPending();
        auto* window = dynamic_cast<SettingsWindow*>(main->getSettingsWindow());
        if (window == nullptr)
            throw std::runtime_error("no settings window");
        return window->getContent();
    }
    // `main` is reset before the members are destroyed. The queue is then pumped so that anything
    // the closing window and components posted runs before the next test.
    void TearDown() override
    {
        main.reset();
        uitest::pumpPending();
    }
    // Reads the raw stored string for a key from the settings store, so the tests compare against
    // text such as "73", "0" or "1".
    juce::String saved(const juce::String& key) { return main->getSettingsStore().settings()->getValue(key); }

    uitest::PrivateHome home;
    std::unique_ptr<MainComponent> main;
};
} // namespace

// Checks the window's name and size and the order of its five tabs. Each tab is drawn in turn and
// saved as a picture named after the lower-cased tab name, for example "settings-general".
TEST_F(SettingsWindowTest, EveryPageAsDrawn)
{
    auto& content = open();
    EXPECT_EQ(main->getSettingsWindow()->getName(), "Settings");
    EXPECT_EQ(content.getWidth(), 700);
    EXPECT_EQ(content.getHeight(), 640);
    ASSERT_EQ(content.tabs.getNumTabs(), 5);
    const char* names[] = {"General", "Soundfont", "Audio", "Midi", "Tools"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(content.tabs.getTabNames()[i], names[i]);
        content.tabs.setCurrentTabIndex(i);
        uitest::saveArtifact(uitest::render(content), "settings-" + juce::String(names[i]).toLowerCase());
    }
    // Labels left of 0.3 W, controls from there.
    const int w = content.page(0).getWidth();
    // The truncating casts give whole pixels: for a page width of 600, the field starts at x 180
    // and is 396 wide, from a top of 18 and a height of 28.
    EXPECT_EQ(content.keyField.getBounds(),
              juce::Rectangle<int>(static_cast<int>(0.3 * w), 18, static_cast<int>(0.66 * w), 28));
    EXPECT_EQ(content.checkUpdatesButton.getBounds().getWidth(), 190);
    // The Tools page, index 4, has a fixed height of 430.
    EXPECT_EQ(content.page(4).height, 430);
    EXPECT_EQ(content.makerButton.getBounds().getY(), 48);
    // Backup and Restore sit side by side, with their left edges 200 pixels apart.
    EXPECT_EQ(content.restoreButton.getX() - content.backupButton.getX(), 200);
    // The first line of the info label gives the version and build. A later line, after a newline,
    // starts with "Memory ".
    EXPECT_TRUE(content.infoLabel.getText().startsWith("Version 1.0.1    built ")) << content.infoLabel.getText();
    EXPECT_TRUE(content.infoLabel.getText().contains("\nMemory ")) << content.infoLabel.getText();
}

// Follows the control key from typing through to the main component, the saved settings and the
// hint text.
TEST_F(SettingsWindowTest, TheControlKeyTakesOnlyItsCharactersAndGoesToTheServer)
{
    auto& content = open();
    content.keyField.setText({}, true);
    uitest::pumpPending();                           // the field settles before typing
    content.keyField.insertTextAtCaret("ab c!d-_9"); // as typed: only the allowed characters stay
    uitest::pumpPending();
    // The space and the "!" are dropped and the letters, digits, "-" and "_" are kept. The same
    // filtered value reaches the main component and is saved under "webControlKey".
    EXPECT_EQ(content.keyField.getText(), "abcd-_9");
    EXPECT_EQ(main->getWebControlKey(), "abcd-_9");
    EXPECT_EQ(saved("webControlKey"), "abcd-_9");
    // Adds 40 more characters to the 7 already there. Only 25 of them are taken, because the field
    // stops at 32 characters.
    content.keyField.insertTextAtCaret(juce::String::repeatedString("x", 40));
    uitest::pumpPending();
    EXPECT_EQ(content.keyField.getText().length(), 32);
    // Once a key is set, the hint starts with the host's ".local" address.
    EXPECT_TRUE(content.webHintLabel.getText().startsWith("Remote control: http://tolva.local"))
        << content.webHintLabel.getText();

    // Clearing the field clears the key in the main component and switches the hint to the
    // view-only wording.
    content.keyField.setText({}, true);
    uitest::pumpPending();
    EXPECT_EQ(main->getWebControlKey(), "");
    EXPECT_EQ(content.webHintLabel.getText(), "Empty: the web page is view-only and can never control Tolva Studio.");

    // The host name gets ".local". Port 80 is left out of both URLs while other ports are written
    // out. An empty IP is shown as the placeholder "<ip>".
    EXPECT_EQ(SettingsContent::webHint("k3y", "tolva", 8888, "192.168.1.20"),
              "Remote control: http://tolva.local:8888/?key=k3y  (or http://192.168.1.20:8888/?key=k3y)  Without the "
              "key: view only.");
    EXPECT_EQ(SettingsContent::webHint("k3y", "stage", 80, ""),
              "Remote control: http://stage.local/?key=k3y  (or http://<ip>/?key=k3y)  Without the key: view only.");
}

// Each mirrored toggle is checked from one side and then the other. By the checks here, index 1
// follows normalize, index 2 continuous play and index 3 the update check.
TEST_F(SettingsWindowTest, TogglesMirrorTheMainOnesBothWays)
{
    auto& content = open();
    EXPECT_EQ(content.toggles[3].getToggleState(), main->updateCheckToggle.getToggleState());
    const bool before = main->continuousPlayToggle.getToggleState();
    content.toggles[2].triggerClick();
    uitest::pumpPending();
    EXPECT_NE(main->continuousPlayToggle.getToggleState(), before);
    main->normalizeToggle.triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(content.toggles[1].getToggleState(), main->normalizeToggle.getToggleState());

    content.clickAtStartToggle.triggerClick();
    uitest::pumpPending();
    // The click-at-start toggle is saved as "1" when on and "0" when off.
    EXPECT_EQ(saved("click.onAtStart"), content.clickAtStartToggle.getToggleState() ? "1" : "0");
}

// The sliders are set with sendNotificationSync, so their listeners run at once and no message
// pump is needed before the checks.
TEST_F(SettingsWindowTest, SoundMappingAndToolsReachTheApplication)
{
    auto& content = open();
    content.synthSliders[0].setValue(73, juce::sendNotificationSync); // gain
    content.synthSliders[4].setValue(0, juce::sendNotificationSync);  // reverb level
    EXPECT_EQ(saved("synth.gain"), "73");
    EXPECT_EQ(saved("synth.reverbLevel"), "0");
    EXPECT_EQ(main->getEngine()->getSynthSettings().gain, 73);

    // Fader control 2 maps to `fader[2]` and is saved under "midi.fader.2". Transport control 0 is
    // the play mapping.
    content.faderCcs[2].setValue(20, juce::sendNotificationSync);
    content.transportCcs[0].setValue(99, juce::sendNotificationSync);
    EXPECT_EQ(main->getControllerInput().getMapping().fader[2], 20);
    EXPECT_EQ(main->getControllerInput().getMapping().play, 99);
    EXPECT_EQ(saved("midi.fader.2"), "20");
    // Reset puts the defaults back both in the controller input and in the saved settings. For
    // example, fader 2 returns to CC 2, enable 7 to 71, play to 41 and panic to 45.
    content.resetMappingButton.triggerClick();
    uitest::pumpPending();
    const auto mapping = main->getControllerInput().getMapping();
    EXPECT_EQ(mapping.fader[2], 2);
    EXPECT_EQ(mapping.enable[7], 71);
    EXPECT_EQ(mapping.play, 41);
    EXPECT_EQ(mapping.panic, 45);
    EXPECT_EQ(saved("midi.play"), "41");

    // Both tools are clicked before a single pump. Each click leaves its own window open.
    content.renderButton.triggerClick();
    content.makerButton.triggerClick();
    uitest::pumpPending();
    EXPECT_NE(main->getRenderWindow(), nullptr);
    EXPECT_NE(main->getTolvaMakerWindow(), nullptr);
}

TEST(SettingsTexts, RoutesAndMemory)
{
    // Channels are paired first, as "a + b", with ids of 2000 plus the first channel's index. Mono
    // entries follow, with ids of 1000 plus the channel index. Four channels therefore give 2000,
    // 2002 and then 1000 to 1003.
    const auto items = SettingsContent::routeItems({"1", "2", "3", "4"});
    juce::StringArray shown;
    for (const auto& [id, text] : items)
        shown.add(juce::String(id) + " " + text);
    EXPECT_EQ(shown.joinIntoString("|"),
              "2000 1 + 2|2002 3 + 4|1000 1 (mono)|1001 2 (mono)|1002 3 (mono)|1003 4 (mono)");
    // With an odd count, the last channel is only offered in mono: "L + R" plus three monos gives
    // 4 items.
    EXPECT_EQ(SettingsContent::routeItems({"L", "R", "C"}).size(), 4u); // one pair and three monos
    // Zero gives empty text. Five MB plus 100 bytes is shown as whole megabytes, "5 MB". 1536 MB
    // is shown in gigabytes with one decimal, "1.5 GB".
    EXPECT_EQ(SettingsContent::memoryText(0), "");
    EXPECT_EQ(SettingsContent::memoryText(int64_t{5} * 1024 * 1024 + 100), "5 MB");
    EXPECT_EQ(SettingsContent::memoryText(int64_t{1536} * 1024 * 1024), "1.5 GB");
}

// The page's addresses as QR codes: a phone's reader (here zbarimg, on the window's own pixels)
// gets the address back, with the key only in the second code.
TEST_F(SettingsWindowTest, TheQrCodesReadBackAsThePageAddresses)
{
    auto& content = open();
    // The key is set first, so the second code holds the keyed address when the page is drawn.
    content.keyField.setText("stage-key_7", true);
    uitest::pumpPending();
    const auto address = SettingsContent::localAddress();
    // The same host, port and local address are used for both codes. Only the key argument
    // differs, and it adds "/?key=..." to the end.
    const auto band = SettingsContent::pageAddress("tolva", 80, address, {});
    const auto withKey = SettingsContent::pageAddress("tolva", 80, address, "stage-key_7");
    EXPECT_EQ(content.bandCode.getText(), band);
    EXPECT_EQ(content.keyCode.getText(), withKey);
    EXPECT_TRUE(withKey.endsWith("/?key=stage-key_7")) << withKey;
    // With no local address, only the ".local" URL is produced, and the port is kept because it is
    // not 80.
    EXPECT_EQ(SettingsContent::pageAddress("tolva", 8888, "", "k"), "http://tolva.local:8888/?key=k");

    content.tabs.setCurrentTabIndex(0);
    const auto image = uitest::render(content);
    uitest::saveArtifact(image, "settings-general-qr");
    // Crops the rendered page to the code's area and writes that crop as a PNG to a temporary
    // file. The code's screen bounds minus the content's screen position give its place in the
    // image. zbarimg is then asked for the raw decoded text. If zbarimg cannot be started, the
    // result is an empty string and the comparison fails.
    auto read = [&](QrCodeView& code, const juce::String& name)
    {
        const auto area = code.getScreenBounds() - content.getScreenPosition();
        const auto file = juce::File::createTempFile(name + ".png");
        {
            // The stream lives in its own block, so the PNG is flushed and closed before zbarimg
            // opens the file.
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image.getClippedImage(area), out);
        }
        juce::ChildProcess zbar;
        juce::String text;
        if (zbar.start(juce::StringArray{"zbarimg", "--raw", "-q", file.getFullPathName()},
                       juce::ChildProcess::wantStdOut))
            text = zbar.readAllProcessOutput().trim();
        file.deleteFile();
        return text;
    };
    EXPECT_EQ(read(content.bandCode, "band"), band);
    EXPECT_EQ(read(content.keyCode, "key"), withKey);

    // Without a key there is no code to control with.
    content.keyField.setText({}, true);
    uitest::pumpPending();
    // With the key cleared, the keyed code has no modules, while the band code without a key still
    // has some.
    EXPECT_TRUE(content.keyCode.getModules().empty());
    EXPECT_FALSE(content.bandCode.getModules().empty());
}

TEST_F(SettingsWindowTest, TheDeveloperCommandPicturesAPage)
{
    // The window is opened once first. The command below opens the requested page itself and
    // closes the window again after drawing it.
    open();
    testsupport::TempFolder folder{"tolva-settings-pictures"};
    for (int tab = 0; tab < 5; ++tab)
    {
        const auto file = folder.dir.getChildFile("page" + juce::String(tab) + ".png");
        // The command has the form "settings:<tab>:<path>" and writes a PNG of that page, 700
        // pixels wide, to the path.
        main->dispatchRemoteCommand("settings:" + std::to_string(tab) + ":" + file.getFullPathName().toStdString());
        const auto image = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(image.isValid()) << tab;
        EXPECT_EQ(image.getWidth(), 700);
        EXPECT_EQ(main->getSettingsWindow(), nullptr); // closed again
    }
    // Different pages make different pictures.
    juce::MemoryBlock general, tools;
    // The files are compared byte for byte: the General page and the Tools page must not produce
    // the same PNG.
    folder.dir.getChildFile("page0.png").loadFileAsData(general);
    folder.dir.getChildFile("page4.png").loadFileAsData(tools);
    EXPECT_FALSE(general == tools);
}
