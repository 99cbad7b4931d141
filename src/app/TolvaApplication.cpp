/*
 * Starts the program and ties command lines to the main window. initialise runs a command-line
 * render if one was asked for and quits. Otherwise it claims the instance channel for the settings
 * file, or hands its command line to the program holding it and quits. It then creates the window
 * and opens any named song after 800 ms. Command lines that arrive later from other instances go
 * through anotherInstanceStarted to the same openFromCommandLine, which drops a second open of the
 * same file within 3 s. The window polls the web server every 2 s to keep the port in its title,
 * and quitting while a song plays asks first.
 */
#include "app/TolvaApplication.h"

#include "app/BuildInfo.h"
#include "app/CommandLine.h"
#include "library/InstanceChannel.h"
#include "library/SettingsStore.h"
#include "ui/MainComponent.h"
#include "ui/Widgets.h"
#include "web/WebServer.h"

#include <iostream>

//==============================================================================
TolvaApplication::MainWindow::MainWindow(const juce::String& name, TolvaApplication& app)
    : juce::DocumentWindow(name, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      baseTitle(name),
      application(app)
{
    setUsingNativeTitleBar(true);
    // The window owns the MainComponent; getMainComponent relies on this content always being one.
    setContentOwned(new MainComponent(), false);
    setResizable(true, true);
    centreWithSize(900, 810);
    setResizeLimits(500, 600, 4000, 4000);
    setVisible(true);

    updateTitle();
    // The title follows the web server by polling every 2 s; updateTitle renames the window only
    // when the text differs.
    startTimer(2000);
}

TolvaApplication::MainWindow::~MainWindow()
{
    // Stopping the timer first keeps a callback from running on a window that is being destroyed.
    stopTimer();
}

juce::String TolvaApplication::MainWindow::titleFor(const juce::String& baseTitle, int activePort)
{
    if (activePort <= 0)
        return baseTitle; // no server listens: no address to announce
    // Port 8080 gives "<base>    web:<host>.local:8080"; port 80 gets no suffix, since it is the
    // web's default.
    juce::String title = baseTitle + "    web:" + defaultWebHostLabel + ".local";
    if (activePort != 80)
        title << ":" << activePort;
    return title;
}

void TolvaApplication::MainWindow::updateTitle()
{
    const auto title = titleFor(baseTitle, WebServer::activePort());
    if (getName() != title)
        setName(title);
}

void TolvaApplication::MainWindow::closeButtonPressed()
{
    // The close button takes the same path as a system quit, so a playing song still gets the
    // question.
    application.systemRequestedQuit();
}

bool TolvaApplication::MainWindow::keyPressed(const juce::KeyPress& key)
{
    // MainComponent gets the key first; only keys it does not take reach the window's default
    // handling.
    return getMainComponent().keyPressed(key) || juce::DocumentWindow::keyPressed(key);
}

void TolvaApplication::MainWindow::timerCallback()
{
    updateTitle();
}

MainComponent& TolvaApplication::MainWindow::getMainComponent()
{
    return *static_cast<MainComponent*>(getContentComponent());
}

//==============================================================================
TolvaApplication::~TolvaApplication() = default;

// An argument with a space or tab is quoted, so "My Song.mid" stays one token when the string is
// split again with quotes kept.
juce::String TolvaApplication::joinCommandLine(const std::vector<std::string>& args)
{
    juce::StringArray quoted;
    for (const auto& arg : args)
    {
        const auto text = juce::String::fromUTF8(arg.c_str());
        quoted.add(text.containsAnyOf(" \t") ? text.quoted() : text);
    }
    return quoted.joinIntoString(" ");
}

const juce::String TolvaApplication::getApplicationName()
{
    return tolvaApplicationName;
}

const juce::String TolvaApplication::getApplicationVersion()
{
    return tolvaApplicationVersion;
}

bool TolvaApplication::moreThanOneInstanceAllowed()
{
    // The framework's own single-instance check is not used; InstanceChannel keyed on the settings
    // name does that job.
    return true;
}

void TolvaApplication::initialise(const juce::String& commandLine)
{
    // A render runs to its end here and the program quits before any window or channel exists.
    if (renderFromCommandLine(commandLine))
    {
        quit();
        return;
    }

    // One program per settings file: a program already running with it gets this command line.
    const auto settingsName = SettingsStore::settingsName();
    instanceChannel = InstanceChannel::listen(settingsName, [this](const juce::String& handedOver)
                                              { anotherInstanceStarted(handedOver); });
    // When listening fails and a program holding the channel takes the command line, this one
    // quits. When the handover fails too, the program goes on with a window but no channel.
    if (instanceChannel == nullptr && InstanceChannel::handOver(settingsName, commandLine))
    {
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow>(getApplicationName(), *this);

    // The delayed call opens any song named on the command line once the window exists.
    juce::Timer::callAfterDelay(800, [this, commandLine] { openFromCommandLine(commandLine); });
}

void TolvaApplication::shutdown()
{
    // The channel closes first, so no handed-over command line arrives while the window is being
    // destroyed.
    instanceChannel.reset();
    mainWindow.reset();
}

void TolvaApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    if (mainWindow != nullptr)
        mainWindow->toFront(true);
    openFromCommandLine(commandLine);
}

void TolvaApplication::systemRequestedQuit()
{
    // A song that plays is never ended by a stray click: quitting then asks first.
    if (mainWindow != nullptr && mainWindow->getMainComponent().isEnginePlaying())
    {
        // The SafePointer turns null when the dialog closes, so an open question is brought
        // forward instead of stacking a second one.
        if (quitQuestion.getComponent() != nullptr)
        {
            quitQuestion->toFront(true);
            return;
        }
        auto dialog = std::make_unique<StyledDialog>("A song is playing. Quit Tolva Studio?", std::nullopt, "Quit",
                                                     true, [](const juce::String&) { juce::JUCEApplication::quit(); });
        quitQuestion = StyledDialog::show("Quit", std::move(dialog), mainWindow.get());
        return;
    }
    quit();
}

bool TolvaApplication::renderFromCommandLine(const juce::String& commandLine)
{
    // main() runs renders before any window exists; this covers a render request that reaches the
    // application another way (a second instance's command line).
    std::vector<std::string> tokens;
    for (const auto& token : juce::StringArray::fromTokens(commandLine, true))
        tokens.push_back(token.toStdString());
    return runRenderCommand(tokens, std::cout, std::cerr, false).has_value();
}

void TolvaApplication::openFromCommandLine(const juce::String& commandLine)
{
    // Nothing opens without a window, without a song file, or when the same file was opened less
    // than 3 s ago.
    if (mainWindow == nullptr)
        return;

    const juce::File file = findSongFileInCommandLine(commandLine);
    if (file == juce::File())
        return;

    const uint32_t now = juce::Time::getMillisecondCounter();
    if (isRepeatedOpen(lastOpenedFile, lastOpenTime, file, now))
        return;

    lastOpenedFile = file;
    lastOpenTime = now;
    mainWindow->getMainComponent().openFile(file);
}

// Factory that main installs as JUCEApplicationBase::createInstance.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TolvaApplication();
}
