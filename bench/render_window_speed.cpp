// Rendering songs from the render window against the command line: the same two songs with the
// same SoundFont, internally, taking turns (window, command line, window, ...) so that a change
// in machine load hits both alike. Prints every run, the medians and their ratio.
//   render_window_speed APP SOUNDFONT MIDI... (on a display: the window is a real one)

#include "ui/MainComponent.h"
#include "ui/RenderWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace juce
{
// The framework's own message pump on Linux (what its dispatch loop runs).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A non-null factory makes the framework treat X errors as harmless, as in the application;
// otherwise the first unknown window hint of a display without a window manager ends the run.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

juce::File freshFolder(const juce::String& name)
{
    auto folder = juce::File::createTempFile(name);
    folder.createDirectory();
    return folder;
}

double renderFromWindow(MainComponent& main, const std::vector<juce::File>& files)
{
    const auto out = freshFolder("tolva-bench-window");
    main.showRenderWindow();
    auto* window = dynamic_cast<RenderWindow*>(main.getRenderWindow());
    auto& content = window->getContent();
    content.sourceCombo.setSelectedId(2, juce::sendNotificationSync);
    content.useFiles(files);
    content.useFolder(out);

    const double start = juce::Time::getMillisecondCounterHiRes();
    content.startRender(); // the Start button's action
    // The message loop runs as in the application: the window's and the main component's timers
    // follow the job until the main component has taken the finished job in.
    while (main.isRendering())
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
        {
        }
        juce::Thread::sleep(5);
    }
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    if (main.renderStatus().songsRendered != static_cast<int>(files.size()))
        std::fprintf(stderr, "the window rendered %d songs\n", main.renderStatus().songsRendered);
    delete window;
    out.deleteRecursively();
    return seconds;
}

double renderFromCommandLine(const juce::String& app, const juce::String& soundFont,
                             const std::vector<juce::File>& files)
{
    const auto out = freshFolder("tolva-bench-cli");
    juce::StringArray command{app, "--render-internal", soundFont, out.getFullPathName()};
    for (const auto& file : files)
        command.add(file.getFullPathName());
    const double start = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess process;
    if (!process.start(command, 0))
        std::fprintf(stderr, "could not start %s\n", app.toRawUTF8());
    process.waitForProcessToFinish(600'000);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    if (process.getExitCode() != 0)
        std::fprintf(stderr, "the command line ended with %u\n", process.getExitCode());
    out.deleteRecursively();
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: render_window_speed APP SOUNDFONT MIDI...\n");
        return 2;
    }
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::String app(argv[1]);
    const juce::File soundFont(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    std::vector<juce::File> files;
    for (int i = 3; i < argc; ++i)
        files.push_back(juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));

    // A settings name of its own, so that no user's settings are read or changed.
    const auto home = freshFolder("tolva-bench-home");
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("TOLVA_SETTINGS_NAME", "tolva-bench-render-window", 1);
    int result = 0;
    {
        MainComponent main(false);
        juce::String error;
        if (!main.useSoundFont(soundFont, error))
        {
            std::fprintf(stderr, "%s\n", error.toRawUTF8());
            return 1;
        }
        main.normalizeToggle.setToggleState(false, juce::dontSendNotification); // as the command line

        std::vector<double> window, commandLine;
        for (int run = 0; run < 3; ++run)
        {
            window.push_back(renderFromWindow(main, files));
            commandLine.push_back(renderFromCommandLine(app, soundFont.getFullPathName(), files));
            std::printf("run %d: window %.2f s, command line %.2f s\n", run + 1, window.back(), commandLine.back());
        }
        const double w = median(window);
        const double c = median(commandLine);
        std::printf("median of 3: window %.2f s, command line %.2f s, window / command line = %.3f\n", w, c, w / c);
        result = w > 0.0 && c > 0.0 ? 0 : 1;
    }
    home.deleteRecursively();
    return result;
}
