// The main component's side of the update check: the automatic check after start, the result,
// the update pill and its dialog.

#include "ui/MainComponent.h"

#include "app/BuildInfo.h"
#include "ui/UpdateChecker.h"
#include "ui/Widgets.h"

void MainComponent::checkForUpdates(bool userInitiated)
{
    // The check runs asynchronously. The result arrives through the weak reference, so a reply
    // that lands after this component is destroyed is ignored. The version is copied into the
    // callback.
    transportRequest(juce::String("checkForUpdates") + (userInitiated ? " user" : ""));
    const juce::String version = tolvaApplicationVersion;
    juce::WeakReference<MainComponent> weakThis(this);
    UpdateChecker::check(version,
                         [weakThis, version, userInitiated](UpdateChecker::Result result)
                         {
                             if (auto* self = weakThis.get())
                                 self->handleUpdateResult(result, version, userInitiated);
                         });
}

void MainComponent::handleUpdateResult(const UpdateChecker::Result& result, const juce::String& currentVersion,
                                       bool userInitiated)
{
    // When a newer version is found, the pill and stored details are set for both kinds of check,
    // but the dialog opens only for a user check. Failures and "up to date" results are reported
    // only to a user check; automatic checks stay silent.
    if (result.ok && result.newer)
    {
        auto* settings = settingsStore->settings();
        const auto skipped = settings != nullptr ? settings->getValue("update.skipped") : juce::String();
        // A skipped version suppresses only automatic checks. For example, with "2.1" skipped and
        // "2.1" latest, the start-up check returns here, while a user check still shows it.
        if (!userInitiated && skipped == result.latestVersion)
            return;
        updateDownloadUrl = result.downloadUrl;
        updateLatestVersion = result.latestVersion;
        updateRunningVersion = currentVersion;
        updatePill.setVisible(true);
        // Relayout runs because the pill has just become visible.
        resized();
        if (userInitiated)
            showUpdateDialog();
        return;
    }
    if (!userInitiated)
        return;
    messageDialog("Check for updates", result.ok ? "You have the latest version (" + currentVersion + ")."
                                                 : juce::String("Could not check for updates.\nCheck your internet "
                                                                "connection and try again."));
}

void MainComponent::showUpdateDialog()
{
    transportRequest("showUpdateDialog");
    // Returns with nothing to offer once the URL is empty, for example after "Skip this version"
    // has cleared it.
    if (updateDownloadUrl.isEmpty())
        return;
    juce::WeakReference<MainComponent> weakThis(this);
    // The address and version are copied so that a later check changing the members does not
    // change what this open dialog downloads or skips.
    const auto address = updateDownloadUrl;
    const auto latest = updateLatestVersion;
    auto dialog = std::make_unique<StyledDialog>(
        "Tolva Studio " + latest + " is available.\nYou have " + updateRunningVersion + ".", std::nullopt, "Download",
        true,
        [weakThis, address](const juce::String&)
        {
            auto* self = weakThis.get();
            // The owner's onOpenUrl handler is preferred; the default browser is used when it is
            // unset or the component is gone.
            if (self != nullptr && self->onOpenUrl)
                self->onOpenUrl(address);
            else
                juce::URL(address).launchInDefaultBrowser();
        },
        "Later", "Skip this version",
        [weakThis, latest]
        {
            auto* self = weakThis.get();
            if (self == nullptr)
                return;
            if (auto* settings = self->settingsStore->settings())
            {
                // Saves the version so later automatic checks ignore it. The pill is then hidden
                // and the URL cleared, which keeps showUpdateDialog from reopening until a newer
                // result arrives.
                settings->setValue("update.skipped", latest);
                self->settingsStore->saveInBackground();
            }
            self->updatePill.setVisible(false);
            self->updateDownloadUrl.clear();
            self->resized();
        });
    StyledDialog::show("Update available", std::move(dialog), this);
}
