/*
 * Turns a chosen folder into a TolvaBuilder plan, lists the plan in the read-only view, and runs
 * TolvaBuilder::build on a BuildThread while a 20 Hz timer copies its progress to the UI. The
 * worker and the message thread share only the atomics progress, cancelRequested and finished,
 * plus statusText, result and resultFile under lock; the job never touches a component. useFolder
 * must find stems or MIDI before startBuild does anything, and timerCallback is where a finished
 * thread is joined and the controls come back. cancelAndWait has to run before the content goes
 * away, because the job captures this.
 */
#include "ui/TolvaMakerWindow.h"

#include "ui/TolvaLookAndFeel.h"

namespace
{
// Colours for a finished build: green for a created package, a light red for an error or a cancel.
const juce::Colour successColour{46, 204, 113};
const juce::Colour failureColour{255, 120, 120};
// Added to the plan view only when the scan recognised nothing, so the user sees the naming the
// scanner expects.
const juce::String namingHint =
    "Nothing recognised in this folder.\n\nName the stems like 1-drums.wav, 2-bass.wav, 3-guitars.wav, 4-keys.wav, "
    "5-strings.wav, 6-winds.wav, 7-others.wav and 8-click.wav (flac and mp3 also work).\n";

// Runs one job once on its own thread. Stopping depends on the job itself, which in startBuild
// checks cancelRequested through the builder's progress callback.
class BuildThread : public juce::Thread
{
public:
    explicit BuildThread(std::function<void()> job)
        : juce::Thread("Tolva maker"),
          work(std::move(job))
    {
    }
    void run() override { work(); }

private:
    std::function<void()> work;
};
} // namespace

TolvaMakerContent::TolvaMakerContent(const juce::File& start)
    : startFolder(start)
{
    // The size is set here because ToolWindow sizes itself to the content it is given.
    setSize(620, 600);
    title.setText("Create a .tolva file", juce::dontSendNotification);
    title.setFont(getBoldFont(20.0f));
    title.setColour(juce::Label::textColourId, textColour);
    intro.setText("Choose a folder with your stems (1-drums.wav, 2-bass.flac, ...), and optionally song.mid, "
                  "click.wav, chords.json and lyrics.json. Tolva Studio shows what it found, can convert WAV to FLAC, "
                  "and saves everything as a .tolva without compression, so it loads instantly.",
                  juce::dontSendNotification);
    intro.setColour(juce::Label::textColourId, secondaryTextColour);
    intro.setJustificationType(juce::Justification::topLeft);
    // A minimum scale of 1 keeps the intro at full width instead of squeezing it into its 62-pixel
    // box.
    intro.setMinimumHorizontalScale(1.0f);
    folderLabel.setText("No folder chosen", juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, secondaryTextColour);

    planView.setMultiLine(true, true);
    planView.setReadOnly(true);
    planView.setScrollbarsShown(true);
    planView.setCaretVisible(false);
    planView.setIndents(10, 8);
    planView.setColour(juce::TextEditor::backgroundColourId, panelDarkColour);
    planView.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    planView.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);

    // FLAC conversion starts on; the build reads the toggle once, when it starts.
    flacToggle.setToggleState(true, juce::dontSendNotification);
    createButton.setColour(juce::TextButton::buttonColourId, tolvaBlue);
    // Stays disabled until useFolder finds stems or MIDI.
    createButton.setEnabled(false);
    addButton.setVisible(false);
    revealButton.setVisible(false);
    progressBar.setPercentageDisplay(true);

    for (auto* c : std::initializer_list<juce::Component*>{&title, &intro, &chooseFolderButton, &folderLabel, &planView,
                                                           &flacToggle, &statusLabel, &createButton})
        addAndMakeVisible(c);
    // These three are added hidden: add and reveal appear after a successful build, and the
    // progress bar only while one runs.
    addChildComponent(addButton);
    addChildComponent(revealButton);
    addChildComponent(progressBar);

    chooseFolderButton.onClick = [this] { chooseFolder(); };
    createButton.onClick = [this] { chooseOutput(); };
    addButton.onClick = [this]
    {
        // The guard covers a click before any package exists or with no setlist callback set. The
        // button is disabled either way, so each package is added at most once.
        if (createdFile != juce::File() && onAddToSetlist)
            onAddToSetlist(createdFile);
        addButton.setEnabled(false); // a package is added once
    };
    revealButton.onClick = [this] { createdFile.revealToUser(); };
}

TolvaMakerContent::~TolvaMakerContent()
{
    // The worker's job captures this and writes to members, so it is stopped and joined before
    // those members are destroyed.
    cancelAndWait();
}

void TolvaMakerContent::cancelAndWait()
{
    // The flag is raised first so the builder's next progress callback returns false. The timer is
    // stopped so no poll runs against the worker being reset.
    cancelRequested = true;
    stopTimer();
    if (worker != nullptr)
    {
        // Waits up to 60 seconds for the builder to notice the cancel and clean up.
        worker->stopThread(60'000);
        worker.reset();
    }
}

void TolvaMakerContent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void TolvaMakerContent::resized()
{
    // Rows have fixed heights from the top and a 120-pixel strip from the bottom, and the plan
    // view takes what is left. At 620 by 600 the inner area is 576 by 564 and the top rows use
    // 146, so the plan view is 298 pixels tall.
    auto area = getLocalBounds().reduced(22, 18);
    title.setBounds(area.removeFromTop(30));
    area.removeFromTop(4);
    intro.setBounds(area.removeFromTop(62));
    area.removeFromTop(8);
    auto row = area.removeFromTop(32);
    chooseFolderButton.setBounds(row.removeFromLeft(150));
    row.removeFromLeft(12);
    folderLabel.setBounds(row);
    area.removeFromTop(10);
    auto bottom = area.removeFromBottom(120);
    planView.setBounds(area);
    bottom.removeFromTop(10);
    flacToggle.setBounds(bottom.removeFromTop(26));
    bottom.removeFromTop(8);
    // The progress bar and the status label share one strip; startBuild and timerCallback show one
    // of them at a time.
    const auto strip = bottom.removeFromTop(24);
    progressBar.setBounds(strip);
    statusLabel.setBounds(strip);
    bottom.removeFromTop(12);
    auto buttons = bottom.removeFromTop(32);
    createButton.setBounds(buttons.removeFromRight(160));
    buttons.removeFromRight(10);
    addButton.setBounds(buttons.removeFromRight(200));
    buttons.removeFromRight(10);
    revealButton.setBounds(buttons.removeFromRight(130));
}

void TolvaMakerContent::chooseFolder()
{
    // The chooser is kept in a member because an async FileChooser must stay alive until its
    // callback runs. It reopens on the current folder while that folder still exists.
    chooser = std::make_shared<juce::FileChooser>("Choose the folder with your stems",
                                                  folder.isDirectory() ? folder : startFolder);
    // The window can be closed while the dialog is open, so the callback checks the SafePointer
    // before touching the content.
    juce::Component::SafePointer<TolvaMakerContent> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [self](const juce::FileChooser& c)
                         {
                             if (self != nullptr && c.getResult().isDirectory())
                                 self->useFolder(c.getResult());
                         });
}

void TolvaMakerContent::useFolder(const juce::File& chosen)
{
    folder = chosen;
    // The scan runs synchronously on the message thread and replaces any earlier plan; result
    // buttons from an earlier build are hidden.
    plan = TolvaBuilder::scan(folder);
    folderLabel.setText(folder.getFullPathName(), juce::dontSendNotification);
    addButton.setVisible(false);
    revealButton.setVisible(false);
    statusLabel.setText({}, juce::dontSendNotification);

    juce::String text;
    if (!plan.items.empty())
    {
        text << "This will go into the .tolva:\n";
        for (const auto& item : plan.items)
            text << "  +  " << item.description << "\n";
    }
    if (!plan.ignored.isEmpty())
    {
        text << "\nNot used (name not recognised):\n";
        for (const auto& name : plan.ignored)
            text << "  -  " << name << "\n";
    }
    if (!plan.warnings.isEmpty())
    {
        text << "\nTo check:\n";
        for (const auto& warning : plan.warnings)
            text << "  !  " << warning << "\n";
    }
    // With an empty item list, any ignored names and warnings are still shown above the hint.
    if (plan.items.empty())
        text << namingHint;
    planView.setText(text, false);
    // hasContent needs at least one stem or a MIDI file.
    createButton.setEnabled(hasContent());
}

void TolvaMakerContent::chooseOutput()
{
    // No second save dialog is offered while a build runs.
    if (worker != nullptr)
        return;
    // Proposes a file next to the folder, named after it: a folder "Song" gives "Song.tolva"
    // beside it.
    const auto proposed = folder.getSiblingFile(folder.getFileName() + ".tolva");
    chooser = std::make_shared<juce::FileChooser>("Save the .tolva file as", proposed, "*.tolva");
    juce::Component::SafePointer<TolvaMakerContent> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::warnAboutOverwriting,
                         [self](const juce::FileChooser& c)
                         {
                             // A dismissed dialog yields an empty File, which starts nothing.
                             if (self != nullptr && c.getResult() != juce::File())
                                 self->startBuild(c.getResult());
                         });
}

void TolvaMakerContent::startBuild(juce::File output)
{
    // Checked again because tests call startBuild directly, without going through the disabled
    // button.
    if (worker != nullptr || !hasContent())
        return;
    // Any other extension is replaced or added: "mix.zip" becomes "mix.tolva", and so does "mix".
    output = output.withFileExtension(".tolva");
    // All shared state is reset before the thread starts, so the timer cannot see a finished flag
    // or result left from an earlier build.
    cancelRequested = false;
    finished = false;
    progress = 0.0f;
    {
        const juce::ScopedLock guard(lock);
        statusText = "Starting...";
        result = {};
    }
    createdFile = juce::File();
    // The inputs stay locked for the length of the build. The job works on its own copies of the
    // plan and the FLAC choice, never on the members.
    for (auto* c : std::initializer_list<juce::Component*>{&chooseFolderButton, &createButton, &flacToggle})
        c->setEnabled(false);
    addButton.setVisible(false);
    revealButton.setVisible(false);
    statusLabel.setVisible(false);
    progressBar.setVisible(true);

    const auto copy = plan;
    const bool flac = flacToggle.getToggleState();
    worker = std::make_unique<BuildThread>(
        [this, copy, flac, output]
        {
            const auto built = TolvaBuilder::build(copy, flac, output,
                                                   [this](float fraction, const juce::String& text)
                                                   {
                                                       // The fraction goes through the atomic and the text
                                                       // through the lock. Returning false once
                                                       // cancelRequested is set asks the builder to stop.
                                                       progress = fraction;
                                                       {
                                                           const juce::ScopedLock guard(lock);
                                                           statusText = text;
                                                       }
                                                       return !cancelRequested.load();
                                                   });
            {
                // The result and file are stored before finished is set. So when the timer reads
                // finished as true, the result it copies belongs to this build.
                const juce::ScopedLock guard(lock);
                result = built;
                resultFile = output;
            }
            finished = true;
        });
    worker->startThread();
    // Twenty polls a second drive the progress bar; the thread sends no other signal.
    startTimerHz(20);
}

void TolvaMakerContent::timerCallback()
{
    juce::String text;
    TolvaBuilder::Result built;
    juce::File file;
    {
        // Copies are taken under the lock and the UI is updated after releasing it, so painting
        // never holds up the worker.
        const juce::ScopedLock guard(lock);
        text = statusText;
        built = result;
        file = resultFile;
    }
    // progressValue is the double the ProgressBar was built to read.
    progressValue = progress.load();
    // A fraction of 0.456 shows "46%" followed by the builder's current text.
    progressBar.setTextToDisplay(juce::String(juce::roundToInt(progressValue * 100.0)) + "%   " + text);
    if (!finished.load())
        return;

    stopTimer();
    if (worker != nullptr)
    {
        // The job has returned by now, so this only joins the thread.
        worker->stopThread(1000);
        worker.reset();
    }
    progressBar.setVisible(false);
    statusLabel.setVisible(true);
    chooseFolderButton.setEnabled(true);
    flacToggle.setEnabled(true);
    createButton.setEnabled(hasContent());
    if (built.ok)
    {
        createdFile = file;
        statusLabel.setColour(juce::Label::textColourId, successColour);
        // Megabytes of 1,048,576 bytes, shown with one decimal: 5,767,168 bytes shows as "5.5 MB".
        statusLabel.setText("Created " + file.getFileName() + " ("
                                + juce::String(static_cast<double>(built.bytes) / 1048576.0, 1) + " MB)",
                            juce::dontSendNotification);
        addButton.setVisible(true);
        // Re-enabled for each new package, since the add button disables itself after one use.
        addButton.setEnabled(true);
        revealButton.setVisible(true);
    }
    else
    {
        statusLabel.setColour(juce::Label::textColourId, failureColour);
        // A cancel shows a fixed word; any other failure shows the builder's own error text.
        statusLabel.setText(built.cancelled ? juce::String("Cancelled") : built.error, juce::dontSendNotification);
    }
}

//==============================================================================
TolvaMakerWindow::TolvaMakerWindow(TolvaMakerContent* content, juce::Component* around)
    : ToolWindow("Create a .tolva file", content, around)
{
}

TolvaMakerContent& TolvaMakerWindow::getContent()
{
    // The constructor takes a TolvaMakerContent and the window owns it, so the cast finds that
    // object.
    return *dynamic_cast<TolvaMakerContent*>(getContentComponent());
}

void TolvaMakerWindow::closeButtonPressed()
{
    // A running build is cancelled and waited for; the builder removes its temporary files.
    getContent().cancelAndWait();
    // When the window is deleted later, its owned content runs cancelAndWait again; that finds no
    // worker and only stops the timer.
    closeSoon();
}
