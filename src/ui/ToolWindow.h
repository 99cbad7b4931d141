#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A window of the program's tools: the native title bar, a fixed size, its content owned, centred
// on the component it opens from and shown at once. Closing it hides it and deletes it on the
// message thread once the current call is done; a window that must do more overrides
// closeButtonPressed.
class ToolWindow : public juce::DialogWindow
{
public:
    ToolWindow(const juce::String& name, juce::Component* content, juce::Component* around);

    void closeButtonPressed() override;
    void closeSoon();
};
