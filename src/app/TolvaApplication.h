#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class InstanceChannel;
class MainComponent;

// The application object: starts the program, owns the main window and turns command lines
// into requests to open a song.
class TolvaApplication : public juce::JUCEApplication
{
public:
    class MainWindow : public juce::DocumentWindow, private juce::Timer
    {
    public:
        MainWindow(const juce::String& name, TolvaApplication& app);
        ~MainWindow() override;

        void updateTitle();
        void closeButtonPressed() override;
        // Keys that no component of the window took (nothing has the focus) go to the content.
        bool keyPressed(const juce::KeyPress& key) override;

        MainComponent& getMainComponent();

        // The title for a base title and the web server's port: "<base>    web:<host>.local",
        // with ":<port>" when the server listens on a port other than 80; just the base title while
        // no server listens (port 0).
        static juce::String titleFor(const juce::String& baseTitle, int activePort);

    private:
        void timerCallback() override;

        juce::String baseTitle;
        TolvaApplication& application;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    TolvaApplication() = default;
    ~TolvaApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // True when the command line asked for a render and the render ran.
    bool renderFromCommandLine(const juce::String& commandLine);
    void openFromCommandLine(const juce::String& commandLine);

    // The command line of this process as one string, quoted as the framework passes it on.
    static juce::String joinCommandLine(const std::vector<std::string>& args);

private:
    std::unique_ptr<InstanceChannel> instanceChannel;
    std::unique_ptr<MainWindow> mainWindow;
    juce::Component::SafePointer<juce::DialogWindow> quitQuestion;
    juce::File lastOpenedFile;
    uint32_t lastOpenTime = 0;
};

juce::JUCEApplicationBase* juce_CreateApplication();
