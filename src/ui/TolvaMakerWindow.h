#pragma once

#include "package/TolvaBuilder.h"

#include "ui/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// Turns a folder of stems into a package: choose the folder, read what was found, choose FLAC or
// not and where to save, watch the progress, then add the package to the current setlist or show
// it in the file manager. The build runs on its own thread ("Tolva maker").
class TolvaMakerContent : public juce::Component, private juce::Timer
{
public:
    explicit TolvaMakerContent(const juce::File& startFolder);
    ~TolvaMakerContent() override;

    std::function<void(const juce::File&)> onAddToSetlist;

    // What the buttons do after their file choosers (tests call them directly).
    void useFolder(const juce::File& folder);
    void startBuild(juce::File output);
    bool isBuilding() const { return worker != nullptr; }
    // Stops a running build and waits for it (closing the window).
    void cancelAndWait();

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Label title, intro, folderLabel, statusLabel;
    juce::TextButton chooseFolderButton{"Choose folder..."}, createButton{"Create .tolva..."},
        addButton{"Add to the current setlist"}, revealButton{"Show in Finder"};
    juce::TextEditor planView;
    juce::ToggleButton flacToggle{"Convert WAV to FLAC (about half the size, lossless)"};
    double progressValue = 0.0;
    juce::ProgressBar progressBar{progressValue};

private:
    void timerCallback() override;
    void chooseFolder();
    void chooseOutput();
    bool hasContent() const { return plan.stemCount > 0 || plan.hasMidi; }

    juce::File startFolder, folder, createdFile;
    TolvaBuilder::Plan plan;
    std::unique_ptr<juce::Thread> worker;
    std::atomic<bool> cancelRequested{false}, finished{false};
    std::atomic<float> progress{0.0f};
    juce::CriticalSection lock;
    juce::String statusText;
    TolvaBuilder::Result result;
    juce::File resultFile;
    std::shared_ptr<juce::FileChooser> chooser;
};

// The window around it: one at a time, deleted when closed (a running build is cancelled first).
class TolvaMakerWindow : public ToolWindow
{
public:
    TolvaMakerWindow(TolvaMakerContent* content, juce::Component* around);
    void closeButtonPressed() override;
    TolvaMakerContent& getContent();
};
