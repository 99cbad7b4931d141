/*
 * Builds the program's tool windows and their deferred close: hiding happens at once, and deletion
 * is posted to the message thread.
 */
#include "ui/ToolWindow.h"

#include "ui/TolvaLookAndFeel.h"

ToolWindow::ToolWindow(const juce::String& name, juce::Component* content, juce::Component* around)
    : juce::DialogWindow(name, backgroundColour, true, true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(content, true);
    setResizable(false, false);
    centreAroundComponent(around, getWidth(), getHeight());
    setVisible(true);
}

void ToolWindow::closeButtonPressed()
{
    closeSoon();
}

void ToolWindow::closeSoon()
{
    setVisible(false);
    juce::Component::SafePointer<juce::Component> self(this);
    // If the window is already gone when the posted call runs, the SafePointer is null and nothing
    // is deleted.
    juce::MessageManager::callAsync([self] { delete self.getComponent(); });
}
