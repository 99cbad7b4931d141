#include "app/CommandLine.h"
#include "app/TolvaApplication.h"
#include "library/InstanceChannel.h"
#include "library/SettingsStore.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

namespace
{

// Creating a window without a reachable X server crashes inside the window system, so the
// program checks for one before the application starts.
bool canOpenDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;

    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));

    bool ok = false;
    if (openDisplay != nullptr && closeDisplay != nullptr)
        if (void* connection = openDisplay(display))
        {
            closeDisplay(connection);
            ok = true;
        }

    dlclose(x11);
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);

    if (const auto status = runHeadlessCommand(args, std::cout, std::cerr))
        return *status;

    if (!canOpenDisplay())
    {
        std::cerr << "Tolva Studio needs a graphical display, and none could be opened"
                  << (std::getenv("DISPLAY") == nullptr ? " (DISPLAY is not set)" : "") << ".\n"
                  << "Start it from a desktop session, or under a virtual display: xvfb-run -a "
                  << (argc > 0 ? argv[0] : "tolva-studio") << "\n";
        return 1;
    }

    // A program already running with the same settings file opens the files of this command line.
    if (InstanceChannel::handOver(SettingsStore::settingsName(), TolvaApplication::joinCommandLine(args)))
        return 0;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
