// What the main window does with the update check's answer: the pill, the dialog and its three
// buttons, the skipped version, and the messages of a check the user asked for.

#include "UiTestSupport.h"

#include "ui/MainComponent.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

namespace
{
UpdateChecker::Result found(const juce::String& version)
{
    UpdateChecker::Result result;
    result.ok = true;
    result.newer = true;
    result.latestVersion = version;
    result.downloadUrl = "https://updates.example/studio/" + version;
    return result;
}

// Closes the dialog titled `title` with `button` (0 accept, 1 cancel, 2 extra); its message, or
// "" when there is no such dialog.
juce::String answer(const juce::String& title, int button)
{
    auto* dialog = uitest::styledDialogTitled(title);
    if (dialog == nullptr)
        return {};
    const auto message = dialog->getMessageLabel().getText();
    juce::Button* buttons[] = {&dialog->getAcceptButton(), &dialog->getCancelButton(), &dialog->getExtraButton()};
    buttons[button]->triggerClick();
    uitest::pumpUntil([&] { return uitest::styledDialogTitled(title) == nullptr; });
    return message;
}
} // namespace

TEST(UpdateDialog, ThePillTheDialogAndASkippedVersion)
{
    uitest::PrivateHome home;
    MainComponent main(false);
    main.setSize(1000, 810);
    juce::StringArray opened;
    main.onOpenUrl = [&](const juce::String& address) { opened.add(address); };
    EXPECT_FALSE(main.updatePill.isVisible());

    // The automatic check shows the pill and nothing else.
    main.handleUpdateResult(found("1.2.0"), "1.0.1", false);
    EXPECT_TRUE(main.updatePill.isVisible());
    EXPECT_EQ(main.updatePill.getBounds(), juce::Rectangle<int>(10, main.updatePill.getY(), 124, 24));
    EXPECT_EQ(uitest::styledDialogTitled("Update available"), nullptr);
    uitest::saveArtifact(uitest::render(main).getClippedImage({0, main.updatePill.getY() - 20, 1000, 64}),
                         "update-pill");

    // A click on the pill opens the dialog; "Later" keeps the pill.
    main.updatePill.onClick();
    auto* dialog = uitest::styledDialogTitled("Update available");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getAcceptButton().getButtonText(), "Download");
    EXPECT_EQ(dialog->getCancelButton().getButtonText(), "Later");
    EXPECT_EQ(dialog->getExtraButton().getButtonText(), "Skip this version");
    uitest::saveArtifact(uitest::render(*dialog, juce::Colour(17, 18, 22)), "update-dialog");
    EXPECT_EQ(answer("Update available", 1), "Tolva Studio 1.2.0 is available.\nYou have 1.0.1.");
    EXPECT_TRUE(main.updatePill.isVisible());

    // "Download" opens the page.
    main.showUpdateDialog();
    answer("Update available", 0);
    EXPECT_EQ(opened.joinIntoString("|"), "https://updates.example/studio/1.2.0");

    // "Skip this version": stored, the pill goes, and the automatic check stays silent for it.
    main.showUpdateDialog();
    answer("Update available", 2);
    EXPECT_FALSE(main.updatePill.isVisible());
    EXPECT_EQ(main.getUpdateDownloadUrl(), "");
    EXPECT_EQ(main.getSettingsStore().settings()->getValue("update.skipped"), "1.2.0");
    main.showUpdateDialog(); // nothing to offer
    EXPECT_EQ(uitest::styledDialogTitled("Update available"), nullptr);
    main.handleUpdateResult(found("1.2.0"), "1.0.1", false);
    EXPECT_FALSE(main.updatePill.isVisible());
    main.handleUpdateResult(found("1.2.1"), "1.0.1", false);
    EXPECT_TRUE(main.updatePill.isVisible());

    // Asked for by the user, even the skipped version is announced, with the dialog at once.
    main.handleUpdateResult(found("1.2.0"), "1.0.1", true);
    EXPECT_EQ(answer("Update available", 1), "Tolva Studio 1.2.0 is available.\nYou have 1.0.1.");
}

TEST(UpdateDialog, ACheckTheUserAskedForAlwaysAnswers)
{
    uitest::PrivateHome home;
    ::unsetenv("TOLVA_UPDATE_URL");
    MainComponent main(false);
    UpdateChecker::Result latest;
    latest.ok = true;
    latest.latestVersion = "1.0.1";
    main.handleUpdateResult(latest, "1.0.1", false); // automatic: silent
    EXPECT_EQ(uitest::styledDialogTitled("Check for updates"), nullptr);
    main.handleUpdateResult(latest, "1.0.1", true);
    EXPECT_EQ(answer("Check for updates", 0), "You have the latest version (1.0.1).");
    main.handleUpdateResult({}, "1.0.1", true);
    EXPECT_EQ(answer("Check for updates", 0),
              "Could not check for updates.\nCheck your internet connection and try again.");

    // With nowhere to ask, "Check for updates now" says it could not check.
    main.checkForUpdates(true);
    ASSERT_TRUE(uitest::pumpUntil([] { return uitest::styledDialogTitled("Check for updates") != nullptr; }));
    EXPECT_EQ(answer("Check for updates", 0),
              "Could not check for updates.\nCheck your internet connection and try again.");
    EXPECT_FALSE(main.updatePill.isVisible());
}
