/*
 * Tests the song search content against a fake set of callbacks. The query callbacks read the
 * fixture's library, selected setlist, resume label and playing flag when they are called, so a
 * test changes a field and calls poll() to make the content read it again. Every action callback
 * appends a line to `calls`. Joining those lines with ";" checks both which actions fired and
 * their order, such as a play followed by "close". Text is typed through the editor with
 * notification and then the queue is pumped, so the results are up to date before each check.
 */
#include "UiTestSupport.h"

#include "ui/SongSearchWindow.h"

#include <gtest/gtest.h>

namespace
{

// `lengths` is sized from `songs` before the vector is moved out. After the move `songs` could no
// longer be used for the count. Every length is -1.0.
SetlistSnapshot setlist(const std::string& name, std::vector<std::string> songs)
{
    SetlistSnapshot s;
    s.name = name;
    s.lengths.assign(songs.size(), -1.0);
    s.songs = std::move(songs);
    return s;
}

class SongSearchWindowTest : public testing::Test
{
protected:
    SongSearchWindowTest()
    {
        // "Friday" is setlist 0 and "Saturday" is setlist 1. With `selected` at 1, the current
        // scope is Saturday.
        library = {setlist("Friday", {"I Love You", "Blue Moon", "Lovely Youth"}),
                   setlist("Saturday", {"Love Me Do", "Moon River"})};
        callbacks.library = [this] { return library; };
        callbacks.selectedSetlist = [this] { return selected; };
        callbacks.resumeLabel = [this] { return resume; };
        callbacks.isPlaying = [this] { return playing; };
        // Records "now setlist:song", so a test can compare it against the index of the hit it
        // activated.
        callbacks.playNow = [this](int s, int i) { calls.add("now " + juce::String(s) + ":" + juce::String(i)); };
        callbacks.playNext = [this](int s, int i) { calls.add("next " + juce::String(s) + ":" + juce::String(i)); };
        callbacks.continueSet = [this] { calls.add("continue"); };
        callbacks.scopeChanged = [this](bool all) { calls.add(all ? "scope all" : "scope current"); };
        callbacks.close = [this] { calls.add("close"); };
    }

    // `all` chooses between searching every setlist and searching only the selected one. Calling
    // make again replaces the previous content.
    SongSearchContent& make(bool all = true)
    {
        content = std::make_unique<SongSearchContent>(callbacks, all);
        return *content;
    }

    void type(SongSearchContent& c, const juce::String& text)
    {
        // Passing true sends the change notification. The pump that follows runs the search it
        // triggers.
        c.getEditor().setText(text, true);
        uitest::pumpPending();
    }

    void TearDown() override
    {
        content.reset();
        uitest::pumpPending();
    }

    std::vector<SetlistSnapshot> library;
    int selected = 1;
    juce::String resume;
    bool playing = false;
    juce::StringArray calls;
    SongSearchContent::Callbacks callbacks;
    std::unique_ptr<SongSearchContent> content;
};

} // namespace

TEST_F(SongSearchWindowTest, SearchesAsTheUserTypes)
{
    // Covers the minimum length, the order of matches, the status counts with singular and plural,
    // and the empty result.
    auto& c = make();
    EXPECT_EQ(c.getStatus().getText(), "Type at least 3 letters");
    type(c, "  ab ");
    // "  ab " trims to two letters, which is still under the minimum of three, so no rows are
    // shown.
    EXPECT_EQ(c.getStatus().getText(), "Type at least 3 letters"); // trimmed first
    EXPECT_EQ(c.getResults().getModel()->getNumRows(), 0);

    // "Love Me Do" has no "you" and drops out, so each typed word has to be found in the name. The
    // two matches come back with "Lovely Youth" first.
    type(c, "love you");
    ASSERT_EQ(c.getHits().size(), 2u);
    EXPECT_EQ(c.getHits()[0].songName, "Lovely Youth");
    EXPECT_EQ(c.getHits()[1].songName, "I Love You");
    EXPECT_EQ(c.getStatus().getText(), "2 songs (Enter or double-click: play next, or now if nothing plays)");
    // The first hit is selected as soon as the results appear.
    EXPECT_EQ(c.getResults().getSelectedRow(), 0);

    type(c, "moon riv");
    EXPECT_EQ(c.getStatus().getText(), "1 song (Enter or double-click: play next, or now if nothing plays)");
    type(c, "zzzz");
    EXPECT_EQ(c.getStatus().getText(), "No songs found");
}

TEST_F(SongSearchWindowTest, TheScopeLimitsTheSearchToTheSelectedSetlist)
{
    // The content starts in current-setlist scope, so "love" only finds Saturday's "Love Me Do".
    auto& c = make(false);
    EXPECT_TRUE(c.getCurrentButton().getToggleState());
    type(c, "love");
    ASSERT_EQ(c.getHits().size(), 1u);
    EXPECT_EQ(c.getHits()[0].setlistName, "Saturday");

    // Switching to All reports the new scope and searches again across both setlists, giving three
    // hits.
    c.getAllButton().triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(calls.joinIntoString(";"), "scope all");
    EXPECT_EQ(c.getHits().size(), 3u);
}

TEST_F(SongSearchWindowTest, ArrowsMoveAndReturnPlaysNowOrNext)
{
    auto& c = make();
    type(c, "love");
    ASSERT_EQ(c.getHits().size(), 3u);
    auto& editor = c.getEditor();
    // Each arrow press is handled by the editor, which returns true for it, and moves the
    // selection by one row.
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(c.getResults().getSelectedRow(), 2); // clamped at the last row
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(c.getResults().getSelectedRow(), 1);

    const auto hit = c.getHits()[1];
    const auto position = juce::String(hit.setlistIndex) + ":" + juce::String(hit.songIndex);
    // Nothing is playing, so Return plays the selected hit now and then closes.
    editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    uitest::pumpPending(); // the editor reports Return and Escape through its message queue
    EXPECT_EQ(calls.joinIntoString(";"), "now " + position + ";close");

    calls.clear();
    playing = true;
    // With `playing` set, the same hit is queued to play next, followed by a close.
    c.activateSelected();
    EXPECT_EQ(calls.joinIntoString(";"), "next " + position + ";close");

    calls.clear();
    editor.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    uitest::pumpPending();
    EXPECT_EQ(calls.joinIntoString(";"), "close");
}

TEST_F(SongSearchWindowTest, RowButtonsFollowThePlayingState)
{
    auto& c = make();
    // The size is set so the row's buttons are laid out against a known width.
    c.setSize(580, 640);
    type(c, "moon");
    ASSERT_EQ(c.getHits().size(), 2u);
    auto* row = c.getRowComponent(1);
    ASSERT_NE(row, nullptr);
    auto findButton = [](juce::Component* parent, const juce::String& prefix) -> juce::TextButton*
    {
        for (auto* child : parent->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText().startsWith(prefix))
                return b;
        return nullptr;
    };
    auto* next = findButton(row, "Play next");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getButtonText(), "Play next (now)");
    // The button is 130 wide and sits 138 from the row's right edge, which leaves an 8-pixel
    // margin. It is 32 high and placed 7 from the top.
    EXPECT_EQ(next->getBounds(), juce::Rectangle<int>(row->getWidth() - 138, 7, 130, 32));

    playing = true;
    // poll makes the content read `playing` again. The label then loses its "(now)" suffix.
    c.poll();
    row = c.getRowComponent(1);
    EXPECT_EQ(findButton(row, "Play next")->getButtonText(), "Play next");

    // "Play now" always plays now, whatever the playing state, and then closes.
    findButton(row, "Play now")->triggerClick();
    uitest::pumpPending();
    const auto hit = c.getHits()[1];
    EXPECT_EQ(calls.joinIntoString(";"),
              "now " + juce::String(hit.setlistIndex) + ":" + juce::String(hit.songIndex) + ";close");
}

TEST_F(SongSearchWindowTest, TheContinueButtonShowsTheResumePoint)
{
    // The Continue button only shows while the resume label is not empty.
    auto& c = make();
    c.setSize(580, 640);
    EXPECT_FALSE(c.getContinueButton().isVisible());
    const int listTop = c.getResults().getY();

    resume = "Friday #2 Blue Moon";
    c.poll();
    EXPECT_TRUE(c.getContinueButton().isVisible());
    EXPECT_EQ(c.getContinueButton().getButtonText(), "Continue: Friday #2 Blue Moon");
    // Showing the button pushes the results list down by 48 pixels.
    EXPECT_EQ(c.getResults().getY(), listTop + 48);

    // A click continues the set and then closes the window.
    c.getContinueButton().triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(calls.joinIntoString(";"), "continue;close");

    resume = {};
    c.poll();
    EXPECT_FALSE(c.getContinueButton().isVisible());
}
