#pragma once

// Helpers of the user-interface tests: the framework's GUI start-up for the whole binary,
// rendering components into images, reading pixels and pumping the message queue.

#include "TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>

class StyledDialog;

namespace uitest
{

// The component painted over an opaque `background`, as the screen would show it.
juce::Image render(juce::Component& component, juce::Colour background = juce::Colours::black);

// Writes `image` as <name>.png into the test artifact folder (build/test-artifacts/ui).
void saveArtifact(const juce::Image& image, const juce::String& name);

// The largest difference of the red, green and blue channels.
int colourDistance(juce::Colour a, juce::Colour b);

// Runs the messages queued for the message thread until `done` is true; false when it was not
// true after `maxRounds` rounds (a round dispatches what is queued and then waits 5 ms).
bool pumpUntil(const std::function<bool()>& done, int maxRounds = 2000);

// Dispatches everything queued now.
void pumpPending();

// True when the tests run on a display (windows, popups and the pointer can be used).
bool hasDisplay();

// The content of the open dialog window titled `title` when it is a styled dialog, else null.
::StyledDialog* styledDialogTitled(const juce::String& title);

// A fresh HOME and settings name, so no test reads or writes a real user's settings.
class PrivateHome
{
public:
    PrivateHome()
    {
        if (const char* home = std::getenv("HOME"))
            oldHome = home;
        ::setenv("HOME", folder.dir.getFullPathName().toRawUTF8(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("TOLVA_SETTINGS_NAME", "tolva-ui-test", 1);
    }
    ~PrivateHome()
    {
        if (oldHome.isNotEmpty())
            ::setenv("HOME", oldHome.toRawUTF8(), 1);
        ::unsetenv("TOLVA_SETTINGS_NAME");
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    juce::File dir() const { return folder.dir; }

private:
    testsupport::TempFolder folder{"tolva-ui-home"};
    juce::String oldHome;
};

} // namespace uitest

// Prints the colour as (r,g,b,a) in failure messages.
namespace juce
{
void PrintTo(const Colour& colour, std::ostream* os);
}
