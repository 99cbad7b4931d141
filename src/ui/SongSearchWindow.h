#pragma once

#include "song/SongSearch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The "Search songs" window's content: a query field, the scope, the hits with "Play now" and
// "Play next" buttons, and "Continue" back to the set after an insert.
class SongSearchContent : public juce::Component, private juce::Timer
{
public:
    struct Callbacks
    {
        std::function<std::vector<SetlistSnapshot>()> library;
        std::function<int()> selectedSetlist;
        std::function<juce::String()> resumeLabel;
        std::function<bool()> isPlaying;
        std::function<void(int setlist, int song)> playNow;
        std::function<void(int setlist, int song)> playNext;
        std::function<void()> continueSet;
        std::function<void(bool allSetlists)> scopeChanged;
        std::function<void()> close;
    };

    SongSearchContent(Callbacks callbacks, bool allSetlists);
    ~SongSearchContent() override;

    // Runs the query in the editor again.
    void refresh();
    // Plays the selected hit: next while something plays, else now; then closes.
    void activateSelected();

    juce::TextEditor& getEditor() { return editor; }
    juce::ListBox& getResults() { return results; }
    juce::Label& getStatus() { return status; }
    juce::ToggleButton& getAllButton() { return allButton; }
    juce::ToggleButton& getCurrentButton() { return currentButton; }
    juce::TextButton& getContinueButton() { return continueButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    const std::vector<SearchHit>& getHits() const { return hits; }
    // The row component of a visible result row (its two buttons), for tests.
    juce::Component* getRowComponent(int row);

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    // One 4 Hz step: the continue button and the rows follow the transport.
    void poll();

private:
    class ResultsModel;
    class RowComponent;

    void timerCallback() override { poll(); }
    void closeWindow();

    Callbacks callbacks;
    bool allSetlists;
    bool lastPlaying = false;
    std::vector<SearchHit> hits;

    juce::Label title;
    std::unique_ptr<juce::TextEditor> editorOwner;
    juce::TextEditor& editor;
    juce::ToggleButton allButton{"All setlists"}, currentButton{"Current setlist"};
    juce::TextButton continueButton, cancelButton{"Cancel"};
    juce::Label status;
    std::unique_ptr<ResultsModel> model;
    juce::ListBox results;
};
