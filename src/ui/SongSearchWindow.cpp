/*
 * Builds the content of a song search window. Each edit of the query runs SongSearch::search over
 * the library snapshot that the callbacks supply, and fills a list box whose rows offer "Play now"
 * and "Play next". The hits vector is read by the list model, the row buttons and the keyboard
 * handlers, and it is only replaced in refresh, which then tells the list to rebuild. A 4 Hz timer
 * calls poll, which shows or hides the continue button and rebuilds the rows when the transport
 * starts or stops. Every action that plays or continues ends by calling the close callback.
 */
#include "ui/SongSearchWindow.h"

#include "ui/TolvaLookAndFeel.h"

namespace
{
// Trimmed queries shorter than this clear the hits instead of searching.
constexpr int minimumQueryLength = 3;
// Handed to SongSearch::search as its last argument, the largest number of hits wanted.
constexpr size_t maximumHits = 60;
} // namespace

//==============================================================================
// One result row's "Play now" and "Play next" buttons. Clicks elsewhere fall through to the list
// (selection, double click).
class SongSearchContent::RowComponent : public juce::Component
{
public:
    explicit RowComponent(SongSearchContent& ownerToUse)
        : owner(ownerToUse)
    {
        setInterceptsMouseClicks(false, true);
        for (auto* b : {&playNow, &playNext})
        {
            // The buttons never take focus, so keyboard focus stays with the query field or the
            // list, and Enter and the arrow keys keep working there.
            b->setWantsKeyboardFocus(false);
            addAndMakeVisible(*b);
        }
        playNext.setColour(juce::TextButton::buttonColourId, tolvaBlue);
        playNow.onClick = [this] { run(true); };
        playNext.onClick = [this] { run(false); };
    }

    // Called from refreshComponentForRow whenever the list rebuilds this row, including after poll
    // sees the transport change. row is the index into owner.hits that run reads later.
    void update(int newRow, bool playing)
    {
        row = newRow;
        playNext.setButtonText(playing ? "Play next" : "Play next (now)");
        resized();
    }

    void resized() override
    {
        // The buttons are right-aligned with 8 px gaps. For a 540-wide, 46-high row, nextWidth is
        // min(524, 130) = 130, so Play next sits at x 402 and Play now at x 304, both 32 high at y
        // 7.
        const int nextWidth = std::min(getWidth() - 16, 130);
        playNext.setBounds(getWidth() - 8 - nextWidth, 7, nextWidth, std::max(0, getHeight() - 14));
        playNow.setBounds(playNext.getX() - 8 - 90, 7, 90, std::max(0, getHeight() - 14));
    }

    juce::TextButton playNow{"Play now"}, playNext{"Play next"};

private:
    void run(bool now)
    {
        const auto& hits = owner.hits;
        // row stays -1 until the first update and can outlast a refresh that shrank hits, so it is
        // checked before indexing.
        if (row < 0 || row >= static_cast<int>(hits.size()))
            return;
        // Copied rather than referenced, so the indices stay valid even if the callback leads to a
        // refresh that replaces hits.
        const auto hit = hits[static_cast<size_t>(row)];
        auto& callback = now ? owner.callbacks.playNow : owner.callbacks.playNext;
        if (callback)
            callback(hit.setlistIndex, hit.songIndex);
        owner.closeWindow();
    }

    SongSearchContent& owner;
    int row = -1;
};

//==============================================================================
class SongSearchContent::ResultsModel : public juce::ListBoxModel
{
public:
    explicit ResultsModel(SongSearchContent& ownerToUse)
        : owner(ownerToUse)
    {
    }

    int getNumRows() override { return static_cast<int>(owner.hits.size()); }

    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        if (row < 0 || row >= getNumRows())
            return;
        const auto& hit = owner.hits[static_cast<size_t>(row)];
        if (selected)
            g.fillAll(tolvaBlue);
        else if (row % 2 == 1)
            g.fillAll(panelColour);

        g.setColour(selected ? juce::Colours::white : textColour);
        const auto name = juce::String::fromUTF8(hit.songName.c_str());
        // fontForText swaps in a fallback typeface when the name holds characters that the
        // embedded font lacks.
        g.setFont(fontForText(name, makeNotoFont(17.0f)));
        // The text ends at width - 254, 18 px before the Play now button that RowComponent places
        // at width - 236. The name fills the top half, and the setlist with the 1-based song
        // number fills the bottom half.
        g.drawText(name, 14, 3, width - 268, height / 2 + 2, juce::Justification::centredLeft);

        g.setColour(selected ? juce::Colours::white.withAlpha(0.8f) : secondaryTextColour);
        g.setFont(makeNotoFont(13.0f));
        g.drawText(juce::String::fromUTF8(hit.setlistName.c_str())
                       + juce::String(juce::CharPointer_UTF8("   \xc2\xb7   #")) + juce::String(hit.songIndex + 1),
                   14, height / 2 + 2, width - 268, height / 2 - 5, juce::Justification::centredLeft);
    }

    // The list box owns whatever this returns. A row past the end gets its old component deleted
    // and nullptr; any other row reuses existing when it is a RowComponent and otherwise replaces
    // it.
    juce::Component* refreshComponentForRow(int row, bool, juce::Component* existing) override
    {
        if (row < 0 || row >= getNumRows())
        {
            delete existing;
            return nullptr;
        }
        auto* rowComponent = dynamic_cast<RowComponent*>(existing);
        if (rowComponent == nullptr)
        {
            delete existing;
            rowComponent = new RowComponent(owner);
        }
        rowComponent->update(row, owner.lastPlaying);
        return rowComponent;
    }

    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override
    {
        // Selects first, because activateSelected reads the list's selection, not the clicked row.
        owner.results.selectRow(row);
        owner.activateSelected();
    }

    // Handles Enter while the list has focus; the editor routes Enter to the same method through
    // onReturnKey.
    void returnKeyPressed(int) override { owner.activateSelected(); }

private:
    SongSearchContent& owner;
};

//==============================================================================
namespace
{
// The query field: Up and Down move through the hits instead of the caret.
class QueryEditor : public juce::TextEditor
{
public:
    std::function<bool(const juce::KeyPress&)> onNavigationKey;

    bool keyPressed(const juce::KeyPress& key) override
    {
        // Acts only on Up and Down, and only when the handler claims the key. With no handler, or
        // a false answer, the editor handles the key as usual.
        if ((key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::downKey)) && onNavigationKey
            && onNavigationKey(key))
            return true;
        return juce::TextEditor::keyPressed(key);
    }
};
} // namespace

// editorOwner is declared before editor in the class, so it is built first and editor can bind to
// the QueryEditor it holds.
SongSearchContent::SongSearchContent(Callbacks callbacksToUse, bool searchAllSetlists)
    : callbacks(std::move(callbacksToUse)),
      allSetlists(searchAllSetlists),
      editorOwner(std::make_unique<QueryEditor>()),
      editor(*editorOwner),
      model(std::make_unique<ResultsModel>(*this))
{
    // The cast holds because editorOwner was made as a QueryEditor. With no hits the key is left
    // to the caret. Otherwise the selection steps and is clamped: with 5 hits at row 4, Down gives
    // jlimit(0, 4, 5) = 4, and with no selection (-1), Up gives 0.
    static_cast<QueryEditor&>(editor).onNavigationKey = [this](const juce::KeyPress& key)
    {
        if (hits.empty())
            return false;
        const int last = static_cast<int>(hits.size()) - 1;
        const int step = key.isKeyCode(juce::KeyPress::upKey) ? -1 : 1;
        results.selectRow(juce::jlimit(0, last, results.getSelectedRow() + step));
        return true;
    };

    // Read before the first refresh, so the rows built there already carry the right Play next
    // label.
    lastPlaying = callbacks.isPlaying && callbacks.isPlaying();

    title.setText("Search songs", juce::dontSendNotification);
    title.setFont(getBoldFont(20.0f));
    title.setColour(juce::Label::textColourId, textColour);
    addAndMakeVisible(title);

    editor.setMultiLine(false);
    editor.setFont(getMediumFont(22.0f));
    editor.setTextToShowWhenEmpty("Type at least 3 letters...", secondaryTextColour);
    editor.setColour(juce::TextEditor::backgroundColourId, panelLightColour);
    editor.setColour(juce::TextEditor::textColourId, textColour);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, tolvaBlue);
    editor.setIndents(12, 0);
    editor.setJustification(juce::Justification::centredLeft);
    editor.onTextChange = [this] { refresh(); };
    editor.onReturnKey = [this] { activateSelected(); };
    editor.onEscapeKey = [this] { closeWindow(); };
    addAndMakeVisible(editor);

    for (auto* b : {&allButton, &currentButton})
    {
        b->setRadioGroupId(1);
        b->setClickingTogglesState(true);
        b->setWantsKeyboardFocus(false);
        addAndMakeVisible(*b);
    }
    allButton.setToggleState(allSetlists, juce::dontSendNotification);
    currentButton.setToggleState(!allSetlists, juce::dontSendNotification);
    auto scopeClicked = [this](bool all)
    {
        // Stores the scope, reports it, searches again and puts keyboard focus back in the query
        // field.
        allSetlists = all;
        if (callbacks.scopeChanged)
            callbacks.scopeChanged(all);
        refresh();
        editor.grabKeyboardFocus();
    };
    // The onClick of a button being switched off is ignored, so only the button that ends up on
    // changes the scope.
    allButton.onClick = [this, scopeClicked]
    {
        if (allButton.getToggleState())
            scopeClicked(true);
    };
    currentButton.onClick = [this, scopeClicked]
    {
        if (currentButton.getToggleState())
            scopeClicked(false);
    };

    continueButton.setColour(juce::TextButton::buttonColourId, juce::Colour(122, 20, 28));
    continueButton.setWantsKeyboardFocus(false);
    continueButton.onClick = [this]
    {
        if (callbacks.continueSet)
            callbacks.continueSet();
        closeWindow();
    };
    // Added hidden; poll shows it once resumeLabel returns a non-empty text.
    addChildComponent(continueButton);

    status.setFont(getMediumFont(14.0f));
    status.setColour(juce::Label::textColourId, secondaryTextColour);
    addAndMakeVisible(status);

    cancelButton.setWantsKeyboardFocus(false);
    cancelButton.onClick = [this] { closeWindow(); };
    addAndMakeVisible(cancelButton);

    results.setModel(model.get());
    results.setRowHeight(46);
    results.setColour(juce::ListBox::backgroundColourId, panelDarkColour);
    results.setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(results);

    setSize(580, 640);
    // refresh fills the list for the starting text, and poll shows the continue button at once
    // rather than a quarter second later; the timer then repeats poll four times a second.
    refresh();
    poll();
    startTimerHz(4);
}

SongSearchContent::~SongSearchContent()
{
    // Stops poll from running during teardown, and detaches the model so the list box no longer
    // calls into it while members are destroyed.
    stopTimer();
    results.setModel(nullptr);
}

void SongSearchContent::refresh()
{
    // Trimmed, so "  ab  " counts as 2 letters and only prompts.
    const auto query = editor.getText().trim();
    if (query.length() < minimumQueryLength)
    {
        status.setText("Type at least " + juce::String(minimumQueryLength) + " letters", juce::dontSendNotification);
        hits.clear();
    }
    else
    {
        // -1 is passed for all setlists. Otherwise the selected setlist's index is passed, or 0
        // when no callback provides one.
        const int filter = allSetlists ? -1 : (callbacks.selectedSetlist ? callbacks.selectedSetlist() : 0);
        // Without a library callback the search runs over an empty vector.
        hits = SongSearch::search(callbacks.library ? callbacks.library() : std::vector<SetlistSnapshot>{},
                                  query.toStdString(), filter, maximumHits);
        if (hits.empty())
            status.setText("No songs found", juce::dontSendNotification);
        else
            status.setText(juce::String(static_cast<int>(hits.size())) + (hits.size() == 1 ? " song" : " songs")
                               + " (Enter or double-click: play next, or now if nothing plays)",
                           juce::dontSendNotification);
    }
    // After every search the list is rebuilt and the first hit selected, so Enter and Up/Down
    // always start from the top.
    results.updateContent();
    results.deselectAllRows();
    if (!hits.empty())
        results.selectRow(0);
    results.repaint();
}

void SongSearchContent::activateSelected()
{
    const int row = results.getSelectedRow();
    if (row < 0 || row >= static_cast<int>(hits.size()))
        return;
    const auto hit = hits[static_cast<size_t>(row)];
    // The transport is asked now rather than read from lastPlaying, which can lag until the next
    // poll.
    const bool playing = callbacks.isPlaying && callbacks.isPlaying();
    auto& callback = playing ? callbacks.playNext : callbacks.playNow;
    if (callback)
        callback(hit.setlistIndex, hit.songIndex);
    closeWindow();
}

juce::Component* SongSearchContent::getRowComponent(int row)
{
    return results.getComponentForRowNumber(row);
}

void SongSearchContent::poll()
{
    const auto label = callbacks.resumeLabel ? callbacks.resumeLabel() : juce::String();
    const bool show = label.isNotEmpty();
    if (show)
        continueButton.setButtonText("Continue: " + label);
    // The layout is redone only when visibility changes, since resized moves the status and
    // results down 48 px while the button shows.
    if (show != continueButton.isVisible())
    {
        continueButton.setVisible(show);
        resized();
    }
    const bool playing = callbacks.isPlaying && callbacks.isPlaying();
    // Rebuilding the rows on a change lets update relabel every Play next button.
    if (playing != lastPlaying)
    {
        lastPlaying = playing;
        results.updateContent();
        results.repaint();
    }
}

void SongSearchContent::closeWindow()
{
    if (callbacks.close)
        callbacks.close();
}

bool SongSearchContent::keyPressed(const juce::KeyPress& key)
{
    // Handles Escape that reaches the component itself; the editor handles its own Escape through
    // onEscapeKey, and other keys are passed on to the parent.
    if (key.isKeyCode(juce::KeyPress::escapeKey))
    {
        closeWindow();
        return true;
    }
    return false;
}

void SongSearchContent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

// Stacks the controls from the top. At 580 x 640: the title is at y 16, the editor at 54, the
// scope buttons at 110, and the continue button at 154 when shown. The status is at 154 (or 202),
// and the results run from 180 (or 228) down to 10 px above Cancel at y 582, giving 392 px.
void SongSearchContent::resized()
{
    const int width = getWidth() - 40;
    const int x = 20;
    int y = 16;
    title.setBounds(x, y, width, 30);
    y += 30 + 8;
    editor.setBounds(x, y, width, 46);
    y += 46 + 10;
    // Each button gets half the width minus half the 8 px gap: 540 gives 266 for each, with the
    // current button at x 294.
    const int allWidth = std::min(width, width / 2 - 4);
    allButton.setBounds(x, y, allWidth, 34);
    currentButton.setBounds(x + allWidth + 8, y, std::max(0, width - allWidth - 8), 34);
    y += 34 + 10;
    if (continueButton.isVisible())
    {
        continueButton.setBounds(x, y, width, 38);
        y += 38 + 10;
    }
    const int cancelWidth = std::min(width, 130);
    // Cancel is pinned to the bottom right, and the results take whatever height is left above it,
    // never below zero.
    cancelButton.setBounds(x + width - cancelWidth, getHeight() - 20 - 38, cancelWidth, 38);
    status.setBounds(x, y, width, 22);
    y += 22 + 4;
    results.setBounds(x, y, width, std::max(0, cancelButton.getY() - 10 - y));
}
