#pragma once

// Shared by the window tests: a private home folder and settings name for every test, and a way to
// run the message loop until something has happened.

#include "TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace juce
{
// The framework's own step of its Linux message loop: handles the pending messages, returning when
// there are none (true) or waiting for one (false).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace uitest
{

// Handles every pending message, then keeps handling them until `done` holds; gives up after about
// ten seconds of waiting. True when `done` held.
inline bool pumpUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000; ++i)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Handles every message pending now.
inline void pumpPending()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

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
