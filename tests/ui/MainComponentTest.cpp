/*
 * Drives the main window component without an audio device: each test writes a setlist library
 * into a private settings file, builds MainComponent over it, then checks layout bounds, painted
 * pixels, list models, keys, buttons and remote commands. Actions the window hands to its
 * transport arrive through onTransportRequest and are collected in requests, so tests compare
 * request strings instead of anything playing. Helpers write one-note MIDI files, build SongEntry
 * values whose cached file time matches the file, and make synthetic mouse events. writeLibrary
 * must run before makeComponent so the component finds the library when built; TearDown destroys
 * the component and drains pending messages.
 */
#include "UiTestSupport.h"

#include "MidiWriter.h"
#include "Packages.h"
#include "library/SettingsStore.h"
#include "package/PackageLoader.h"
#include "ui/MainComponent.h"
#include "ui/SongSearchWindow.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;

namespace
{

// A short MIDI file with one note (and, when asked, a lyric) written into `folder`.
juce::File writeSong(const juce::File& folder, const juce::String& name, bool withLyric = false)
{
    // One track at tempo 120 with a single note of 960 ticks; the scanner test expects a length of
    // about one second from it.
    MidiWriter writer;
    auto& track = writer.addTrack();
    track.tempo(0, 120);
    if (withLyric)
        track.lyric(0, "la");
    track.noteOn(0, 0, 60, 100).noteOff(960, 0, 60);
    const auto bytes = writer.bytes();
    const auto file = folder.getChildFile(name);
    // replaceWithData overwrites any file of that name, so calling this twice with one name leaves
    // only the newer bytes.
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

// An entry whose cached facts belong to the file as it is now (so loading keeps them).
SongEntry entryFor(const juce::File& file, double length = -1.0)
{
    SongEntry entry;
    entry.file = file;
    entry.length = length;
    // fileTime copies the file's current modification time; an entry whose fileTime differs is
    // treated as stale on load and loses its cached facts, as the badges test shows with stale.
    entry.fileTime = file.getLastModificationTime().toMilliseconds();
    return entry;
}

juce::MouseEvent mouseEvent(juce::Component& component, bool popup = false)
{
    // A right-button modifier marks the event as a popup-menu click; otherwise the event carries
    // no buttons.
    const auto mods = popup ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier) : juce::ModifierKeys();
    // Position zero, click count 1, and the component serves as both event component and
    // originator.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                            false);
}

// Compares red, green and blue with the same tolerance, ignoring alpha, and tags each failure with
// where.
void expectColourNear(juce::Colour actual, juce::Colour expected, int tolerance, const juce::String& where)
{
    EXPECT_NEAR(actual.getRed(), expected.getRed(), tolerance) << where;
    EXPECT_NEAR(actual.getGreen(), expected.getGreen(), tolerance) << where;
    EXPECT_NEAR(actual.getBlue(), expected.getBlue(), tolerance) << where;
}

// A main component over a library written to the private settings file first.
class MainWindowTest : public testing::Test
{
protected:
    // The library is saved through its own SettingsStore; the assertion ends the test if the file
    // cannot be written. selected becomes the stored selected setlist index.
    void writeLibrary(const std::vector<SetlistData>& setlists, int selected = 0)
    {
        SettingsStore store;
        SetlistLibrary library;
        library.setlists = setlists;
        library.selectedSetlist = selected;
        library.save(*store.settings(), {});
        ASSERT_TRUE(store.save());
    }

    MainComponent& makeComponent(int width = 900, int height = 810)
    {
        component = std::make_unique<MainComponent>(false); // no audio device, no SoundFont
        component->setSize(width, height);
        // Every transport request string is appended in order, for tests to join and compare.
        component->onTransportRequest = [this](const juce::String& request) { requests.add(request); };
        return *component;
    }

    void TearDown() override
    {
        // The component goes first, then pending messages run, so nothing it posted is still
        // queued when the other members are destroyed.
        component.reset();
        uitest::pumpPending();
    }

    uitest::PrivateHome home;
    // Songs are written into this temporary folder; files never written there, such as Gone.mid,
    // count as missing.
    TempFolder songs{"tolva-ui-songs"};
    std::unique_ptr<MainComponent> component;
    juce::StringArray requests;
};

} // namespace

TEST_F(MainWindowTest, AnEmptySettingsFileGivesOneSelectedSetlist)
{
    auto& main = makeComponent();
    ASSERT_EQ(main.getLibrary().setlists.size(), 1u);
    EXPECT_EQ(main.getLibrary().setlists[0].name, "Setlist 1");
    // With nothing stored, a default setlist named "Setlist 1" is created and selected.
    EXPECT_EQ(main.getSetlistList().getSelectedRow(), 0);
    EXPECT_EQ(main.songsHeader.getText(), "Songs");
    EXPECT_EQ(main.titleLabel.getText(), "No MIDI loaded");
    EXPECT_EQ(main.nextLabel.getText(), "Next: -");
}

// Bounds of the main parts for a table of window sizes, worked out by hand from the layout rules.
TEST_F(MainWindowTest, LaysOutThePartsForEveryWindowSize)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> firstStrip, lastStrip, title, status, beat, next, slider, play, channels, table, setlists,
            songList;
        bool pills;
    };
    // The rows follow one pattern: the setlist column is a third of W - 30 but at least 180 (500
    // gives 156, raised to 180), the song list takes the rest after a 10-pixel gap, the channel
    // table spans W - 20 at the bottom with height min(265, H - 430), e.g. 600 - 430 = 170, and
    // both lists run from y = 272 to 8 above the table. Strips step by their width plus 6.
    const Case cases[] = {
        {500,
         600,
         {10, 6, 54, 80},
         {430, 6, 54, 80},
         {200, 91, 100, 48},
         {300, 91, 190, 48},
         {290, 139, 200, 36},
         {220, 139, 60, 36},
         {75, 183, 350, 19},
         {10, 210, 70, 30},
         {410, 210, 80, 30},
         {10, 430, 480, 170},
         {10, 272, 180, 150},
         {200, 272, 290, 150},
         false},
        {1280,
         800,
         {10, 6, 152, 80},
         {1116, 6, 152, 80},
         {200, 91, 880, 48},
         {1080, 91, 190, 48},
         {1070, 139, 200, 36},
         {220, 139, 840, 36},
         {75, 183, 1130, 19},
         {10, 210, 70, 30},
         {1190, 210, 80, 30},
         {10, 535, 1260, 265},
         {10, 272, 417, 255},
         {437, 272, 833, 255},
         true},
        {2400,
         900,
         {10, 6, 292, 80},
         {2096, 6, 292, 80},
         {200, 91, 2000, 48},
         {2200, 91, 190, 48},
         {2190, 139, 200, 36},
         {220, 139, 1960, 36},
         {75, 183, 2250, 19},
         {10, 210, 70, 30},
         {2310, 210, 80, 30},
         {10, 635, 2380, 265},
         {10, 272, 790, 355},
         {810, 272, 1580, 355},
         true},
        {900,
         1600,
         {10, 6, 104, 80},
         {780, 6, 104, 80},
         {200, 91, 500, 48},
         {700, 91, 190, 48},
         {690, 139, 200, 36},
         {220, 139, 460, 36},
         {75, 183, 750, 19},
         {10, 210, 70, 30},
         {810, 210, 80, 30},
         {10, 1335, 880, 265},
         {10, 272, 290, 1055},
         {310, 272, 580, 1055},
         true},
    };
    auto& main = makeComponent();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.w) + " x " + juce::String(c.h));
        // One component is resized through all the cases, so each row also checks that a resize
        // relays out every part.
        main.setSize(c.w, c.h);
        EXPECT_EQ(main.getStripRectangles()[0], c.firstStrip);
        EXPECT_EQ(main.getStripRectangles()[7], c.lastStrip);
        EXPECT_EQ(main.titleLabel.getBounds(), c.title);
        EXPECT_EQ(main.setlistStatusLabel.getBounds(), c.status);
        EXPECT_EQ(main.beatIndicator.getBounds(), c.beat);
        EXPECT_EQ(main.nextLabel.getBounds(), c.next);
        EXPECT_EQ(main.positionSlider.getBounds(), c.slider);
        EXPECT_EQ(main.playButton.getBounds(), c.play);
        EXPECT_EQ(main.channelsButton.getBounds(), c.channels);
        EXPECT_EQ(main.getChannelTable().getBounds(), c.table);
        EXPECT_EQ(main.getSetlistList().getBounds(), c.setlists);
        EXPECT_EQ(main.getSongList().getBounds(), c.songList);
        EXPECT_EQ(main.getFamilyControls()[3]->pill.isVisible(), c.pills);
        // Inside a strip: button, value row, fader from y = 41 to the band's bottom, meter 8 above it.
        const auto& strip = *main.getFamilyControls()[0];
        EXPECT_EQ(strip.button.getBounds(), c.firstStrip.withHeight(22));
        EXPECT_EQ(strip.valueLabel.getBounds(), juce::Rectangle<int>(10, 33, c.firstStrip.getWidth() - 8, 18));
        // The fader starts 1 pixel inside the strip and is 2 narrower than it, running from y = 41
        // for 45 pixels.
        EXPECT_EQ(strip.slider.getBounds(), juce::Rectangle<int>(11, 41, c.firstStrip.getWidth() - 2, 45));
        EXPECT_EQ(strip.meter.getBounds(), juce::Rectangle<int>(16, 78, c.firstStrip.getWidth() - 12, 4));
    }
}

TEST_F(MainWindowTest, PillsShowFromAWidthOf686AndTheChannelTableFollowsItsButton)
{
    auto& main = makeComponent();
    // 700 and 680 bracket the 686 threshold named in the test.
    main.setSize(700, 810);
    EXPECT_TRUE(main.getFamilyControls()[0]->pill.isVisible());
    main.setSize(680, 810);
    EXPECT_FALSE(main.getFamilyControls()[0]->pill.isVisible());

    main.setSize(1280, 800);
    // The channels button starts toggled on; one click turns it off, hides the table, and the song
    // list takes the whole lower area, 800 - 272 = 528 high.
    main.channelsButton.triggerClick();
    uitest::pumpPending();
    EXPECT_FALSE(main.channelsButton.getToggleState());
    EXPECT_FALSE(main.getChannelTable().isVisible());
    EXPECT_EQ(main.getSongList().getBounds(), juce::Rectangle<int>(437, 272, 833, 528)); // the whole lower area

    // Remaining heights of 280, 400 and 600 give tables of 100, 220 and 265 pixels.
    main.channelsButton.triggerClick();
    uitest::pumpPending();
    for (const auto& [remaining, table] : {std::pair{280, 100}, {400, 220}, {600, 265}})
    {
        // 250 + remaining gives window heights 530, 650 and 850, and the table is remaining - 180
        // capped at 265.
        main.setSize(1280, 250 + remaining);
        EXPECT_EQ(main.getChannelTable().getHeight(), table) << remaining;
    }
}

TEST_F(MainWindowTest, TheSplitterStopsAtItsLimits)
{
    auto& main = makeComponent(1280, 800);
    auto& splitter = main.getListSplitter();
    // ratioForX clamps to 0.15 and 0.7; the ratio is measured over W - 30 = 1250 starting at x =
    // 15, so 15 + 625 is halfway.
    EXPECT_DOUBLE_EQ(splitter.ratioForX(0), 0.15);
    EXPECT_DOUBLE_EQ(splitter.ratioForX(5000), 0.7);
    EXPECT_DOUBLE_EQ(splitter.ratioForX(10 + 5 + 625), 0.5);
    // Narrow windows keep the setlist column at least min(180, (F - 10) / 2) wide.
    main.setSize(500, 600);
    EXPECT_EQ(main.getSetlistList().getWidth(), 180);
}

TEST_F(MainWindowTest, SongRowsShowLengthsTimeToEndAndBadges)
{
    const auto known = writeSong(songs.dir, "Known.mid");
    const auto unknown = writeSong(songs.dir, "Unknown.mid");
    SongEntry first = entryFor(known, 200.0);
    first.transpose = 2;
    first.volume = -3;
    first.lyrics = first.chords = first.midi = 1;
    first.audio = 0;
    SongEntry second = entryFor(unknown);
    // Gone.mid is never written, so this entry loads as missing but keeps its stored name and
    // length.
    SongEntry third = entryFor(songs.dir.getChildFile("Gone.mid"), 100.0);
    third.name = "Gone Song";
    SongEntry stale = entryFor(known, 50.0);
    stale.fileTime -= 1000; // the file changed since these facts were taken
    // Each brace pair is a setlist name followed by its songs.
    writeLibrary({{"Main set", {first, second, third, stale}}});

    auto& main = makeComponent();
    const auto& setlist = main.getLibrary().setlists[0];
    ASSERT_EQ(setlist.songs.size(), 4u);
    EXPECT_EQ(main.getSongModel().getNumRows(), 4);
    EXPECT_EQ(main.songsHeader.getText(), "Songs (4)");
    EXPECT_FALSE(setlist.songs[0].missing);
    EXPECT_TRUE(setlist.songs[2].missing);
    EXPECT_EQ(setlist.songs[0].length, 200.0); // cached facts of an unchanged file are kept
    EXPECT_EQ(setlist.songs[3].length, -1.0);  // stale ones are dropped
    EXPECT_EQ(setlist.songs[2].shownName(false), "Gone Song");

    SetlistData table{"t", {first, second, third}};
    // Unknown lengths are skipped and a missing song's cached length still counts: from row 0, 200
    // + 100 = 300 s gives "~05:00"; from row 1, only 100 s gives "~01:40". With no length known at
    // all the result is "--:--".
    EXPECT_EQ(SongModel::timeToEnd(table, 0), "~05:00");
    EXPECT_EQ(SongModel::timeToEnd(table, 1), "~01:40");
    SetlistData nothingKnown{"n", {second}};
    EXPECT_EQ(SongModel::timeToEnd(nothingKnown, 0), "--:--");

    // Badges come in fixed slots, transpose, volume, chords, lyrics, audio, midi; audio = 0 leaves
    // its slot with empty text rather than removing it.
    const auto badges = SongModel::badgesFor(first);
    const juce::StringArray texts{badges[0].text, badges[1].text, badges[2].text,
                                  badges[3].text, badges[4].text, badges[5].text};
    EXPECT_EQ(texts.joinIntoString("|"), "+2|-3 dB|CHORDS|LYRICS||MIDI");

    // Lengths round to whole seconds, so 59.5 becomes a full minute, and an hour or more adds an
    // hours field.
    EXPECT_EQ(formatLength(59.5), "01:00");
    EXPECT_EQ(formatLength(3599.4), "59:59");
    EXPECT_EQ(formatLength(3725.0), "1:02:05");
}

TEST_F(MainWindowTest, TheScannerFillsTheCacheAndTheRowsFollow)
{
    const auto song = writeSong(songs.dir, "Lyric Song.mid", true);
    // The same file sits in two setlists, so one scan has to update both entries.
    writeLibrary({{"One", {entryFor(song)}}, {"Two", {entryFor(song)}}});
    auto& main = makeComponent();
    // A length of -1 means unknown, so waiting for the second setlist's entry to reach 0 or more
    // shows the scan result has spread to every setlist holding the file.
    ASSERT_TRUE(uitest::pumpUntil([&] { return main.getLibrary().setlists[1].songs[0].length >= 0.0; }));
    for (const auto& setlist : main.getLibrary().setlists)
    {
        EXPECT_NEAR(setlist.songs[0].length, 1.0, 0.01);
        EXPECT_EQ(setlist.songs[0].lyrics, 1);
        EXPECT_EQ(setlist.songs[0].midi, 1);
        EXPECT_EQ(setlist.songs[0].audio, 0);
    }
    EXPECT_TRUE(main.getLibrary().isDirty()); // for the deferred save
}

TEST_F(MainWindowTest, SelectingASetlistShowsItsSongsAndIsSaved)
{
    const auto a = writeSong(songs.dir, "A.mid");
    const auto b = writeSong(songs.dir, "B.mid");
    writeLibrary({{"First", {entryFor(a)}}, {"Second", {entryFor(a), entryFor(b)}}});
    auto& main = makeComponent();
    // Selecting a row switches the song model to that setlist and records the selection for
    // saving.
    main.getSetlistList().selectRow(1);
    EXPECT_EQ(main.getLibrary().selectedSetlist, 1);
    EXPECT_EQ(main.getSongModel().getNumRows(), 2);
    EXPECT_EQ(main.songsHeader.getText(), "Songs (2)");

    // flush writes the store to disk, and a new SettingsStore rereads the file to prove the
    // selection was stored.
    main.getSettingsStore().flush();
    SettingsStore reread;
    EXPECT_EQ(reread.settings()->getIntValue("selectedSetlist"), 1);
}

// Pixels of the family strips, a song row with every badge, a missing song and the setlist row.
TEST_F(MainWindowTest, PaintsStripsRowsAndBadgesInTheirColours)
{
    const auto file = writeSong(songs.dir, "Song.mid");
    SongEntry full = entryFor(file, 61.0);
    full.transpose = 1;
    full.volume = 2;
    full.lyrics = full.chords = full.midi = full.audio = 1;
    SongEntry missing = entryFor(songs.dir.getChildFile("Missing Song.mid"), 10.0);
    writeLibrary({{"Set", {full, missing}}});
    auto& main = makeComponent(1280, 800);

    // The full window at 1280 x 800 is snapshotted at scale 1, so pixel coordinates match the
    // layout figures above.
    const auto image = main.createComponentSnapshot(main.getLocalBounds(), true, 1.0f);
    expectColourNear(image.getPixelAt(5, 40), backgroundColour, 0, "left of the first strip");
    expectColourNear(image.getPixelAt(100, 38), familyBlockColour, 0, "inside a strip, between label and fader");
    expectColourNear(image.getPixelAt(80, 6), familyBorderColour, 12, "the strip's top outline");
    // The first strip ends at x = 162 and the second begins at 168, so x = 165 falls in the
    // background gap.
    expectColourNear(image.getPixelAt(165, 40), backgroundColour, 0, "the gap between strips 1 and 2");

    // A song row 800 wide: every badge in its colour over the row's background.
    juce::Image row(juce::Image::RGB, 800, 19, true);
    {
        juce::Graphics g(row);
        g.fillAll(panelDarkColour);
        main.getSongModel().paintListBoxItem(0, g, 800, 19, false);
    }
    struct Badge
    {
        int centre;
        juce::Colour colour;
    };
    // Slots from the right edge - 10: transpose 26, volume 42, chords 44, lyrics 44, audio 38, midi 30.
    const Badge badges[] = {{790 - 13, tolvaBlue},
                            {790 - 29 - 21, juce::Colour(0, 190, 170)},
                            {790 - 74 - 22, juce::Colour(46, 204, 113)},
                            {790 - 121 - 22, juce::Colour(245, 166, 35)},
                            {790 - 168 - 19, juce::Colour(0, 164, 235)},
                            {790 - 209 - 15, juce::Colour(160, 120, 255)}};
    for (const auto& badge : badges)
    {
        // Each badge is filled with its colour at alpha 0.28 over the row background, sampled 3
        // pixels from the top.
        expectColourNear(row.getPixelAt(badge.centre, 3), panelDarkColour.overlaidWith(badge.colour.withAlpha(0.28f)),
                         2, juce::String(badge.centre));
    }

    // The missing song's name is drawn in red: some pixel of its name area is red-dominated.
    juce::Image missingRow(juce::Image::RGB, 800, 19, true);
    {
        juce::Graphics g(missingRow);
        g.fillAll(juce::Colours::black);
        main.getSongModel().paintListBoxItem(1, g, 800, 19, false);
    }
    // A pixel counts as red when its green is below half its red; the brightest such red in the
    // name area must exceed 200.
    int reddest = 0;
    for (int x = 186; x < 400; ++x)
        for (int y = 0; y < 19; ++y)
        {
            const auto p = missingRow.getPixelAt(x, y);
            if (p.getGreen() < p.getRed() / 2)
                reddest = std::max(reddest, static_cast<int>(p.getRed()));
        }
    EXPECT_GT(reddest, 200);

    // A selected setlist row is filled with the accent colour.
    juce::Image setlistRow(juce::Image::RGB, 300, 19, true);
    {
        juce::Graphics g(setlistRow);
        // No fill is drawn first, so the selected row must paint its own background to give
        // exactly tolvaBlue.
        main.getSetlistModel().paintListBoxItem(0, g, 300, 19, true);
    }
    EXPECT_EQ(setlistRow.getPixelAt(150, 1), tolvaBlue);
}

TEST_F(MainWindowTest, SetlistRowsCountUnknownLengths)
{
    writeLibrary({{"Set",
                   {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid")),
                    entryFor(songs.dir.getChildFile("gone.mid"))}}});
    auto& main = makeComponent();
    // Two unknown (not missing) songs: "+2?" in orange at (width - 44).
    juce::Image row(juce::Image::RGB, 400, 19, true);
    {
        juce::Graphics g(row);
        g.fillAll(juce::Colours::black);
        main.getSetlistModel().paintListBoxItem(0, g, 400, 19, false);
    }
    int orangePixels = 0;
    // The scan covers x = 356 to 393, starting 44 from the row's right edge, and counts pixels
    // with high red, medium green and low blue as orange.
    for (int x = 356; x < 394; ++x)
        for (int y = 0; y < 19; ++y)
        {
            const auto p = row.getPixelAt(x, y);
            if (p.getRed() > 150 && p.getGreen() > 90 && p.getBlue() < 60)
                ++orangePixels;
        }
    EXPECT_GT(orangePixels, 10);
}

TEST_F(MainWindowTest, KeysCallTheirActions)
{
    const auto a = writeSong(songs.dir, "A.mid");
    // Two entries of one file, and a second empty setlist so deleting the first still leaves one.
    writeLibrary({{"Set", {entryFor(a), entryFor(a)}}, {"Other", {}}});
    auto& main = makeComponent();
    // Both rows are selected, so the backspace case must remove rows 0 and 1 together.
    main.getSongList().selectRangeOfRows(0, 1);

    struct Case
    {
        juce::KeyPress key;
        juce::Component* origin;
        juce::String request;
    };
    const Case cases[] = {
        {juce::KeyPress(juce::KeyPress::spaceKey), &main, "play"},
        {juce::KeyPress(juce::KeyPress::spaceKey), &main.getSongList(), "play"},
        {juce::KeyPress(juce::KeyPress::deleteKey), &main.getSetlistList(), "removeSetlistAt 0"},
        {juce::KeyPress(juce::KeyPress::backspaceKey), &main.getSongList(), "removeSongs 0,1"},
    };
    for (const auto& c : cases)
    {
        requests.clear();
        // A list handles its own keys first; what it leaves reaches the main component as listener.
        bool used = c.origin != &main && c.origin->keyPressed(c.key);
        if (!used)
            used = main.keyPressed(c.key, c.origin);
        EXPECT_TRUE(used) << c.request;
        EXPECT_EQ(requests.joinIntoString(";"), c.request);
    }

    // Ctrl+F (Cmd+F on macOS) opens the search window, once.
    EXPECT_EQ(main.getSongSearchWindow(), nullptr);
    // commandModifier is the platform's command key, so one KeyPress covers both Ctrl+F and Cmd+F.
    EXPECT_TRUE(main.keyPressed(juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0)));
    auto* window = main.getSongSearchWindow();
    ASSERT_NE(window, nullptr);
    // A second press is still handled but keeps the same window instead of opening another.
    EXPECT_TRUE(main.keyPressed(juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(main.getSongSearchWindow(), window);
}

TEST_F(MainWindowTest, ButtonsCallTheirActions)
{
    auto& main = makeComponent();
    // Transpose and volume requests carry the new absolute value, starting from 0: up, up, down
    // gives 1, 2, 1, and volume down, up gives -1, 0, which the labels then show.
    const std::pair<juce::Button*, juce::String> cases[] = {
        {&main.playButton, "play"},
        {&main.stopButton, "stop"},
        {&main.nextButton, "skipToNextSong"},
        {&main.panicButton, "panic"},
        {&main.settingsButton, "showAudioSettings"},
        {&main.newSetlistButton, "addSetlist"},
        {&main.playOnceButton, "loadMidi"},
        {&main.lyricsButton, "openWebPage"},
        {&main.transposeUp, "setTranspose 1 persist"},
        {&main.transposeUp, "setTranspose 2 persist"},
        {&main.transposeDown, "setTranspose 1 persist"},
        {&main.volumeDown, "setSongVolume -1 persist"},
        {&main.volumeUp, "setSongVolume 0 persist"},
    };
    for (const auto& [button, request] : cases)
    {
        requests.clear();
        button->triggerClick();
        uitest::pumpPending();
        EXPECT_EQ(requests.joinIntoString(";"), request);
    }
    EXPECT_EQ(main.transposeLabel.getText(), "+1");
    EXPECT_EQ(main.volumeLabel.getText(), "0 dB");
    main.searchButton.triggerClick();
    uitest::pumpPending();
    EXPECT_NE(main.getSongSearchWindow(), nullptr);

    // The settings button opens the settings window, once.
    main.settingsButton.triggerClick();
    uitest::pumpPending();
    auto* settings = main.getSettingsWindow();
    ASSERT_NE(settings, nullptr);
    // Calling showAudioSettings directly while the window is open keeps the same window.
    main.showAudioSettings();
    EXPECT_EQ(main.getSettingsWindow(), settings);
}

TEST_F(MainWindowTest, DoubleClickLoadsTheSongAndDirectPlayPlaysIt)
{
    const auto a = writeSong(songs.dir, "A.mid");
    writeLibrary({{"Set", {entryFor(a)}}});
    auto& main = makeComponent();
    main.getSongModel().listBoxItemDoubleClicked(0, mouseEvent(main.getSongList()));
    ASSERT_FALSE(requests.isEmpty());
    // The load request names the file path and the setlist position "0:0" (setlist 0, row 0); by
    // default no play follows.
    EXPECT_TRUE(requests[0].startsWith("loadMidiFile " + a.getFullPathName() + " setlist 0:0 entry"));
    EXPECT_FALSE(requests.contains("play"));
    EXPECT_EQ(main.titleLabel.getText(), "A");

    requests.clear();
    // Turning the toggle on makes a double click also ask to play; the setting is stored under
    // "doubleClickPlays".
    main.doubleClickPlaysToggle.triggerClick();
    uitest::pumpPending();
    main.getSongModel().listBoxItemDoubleClicked(0, mouseEvent(main.getSongList()));
    EXPECT_EQ(requests[requests.size() - 1], "play");
    EXPECT_EQ(main.playButton.getButtonText(), "Play"); // no audio device: play does nothing
    main.getSettingsStore().flush();
    SettingsStore reread;
    EXPECT_TRUE(reread.settings()->getBoolValue("doubleClickPlays"));
}

TEST_F(MainWindowTest, ChannelTableCyclesMutesAndNamesPrograms)
{
    auto& main = makeComponent();
    auto& model = main.getChannelModel();
    // Three clicks cycle the mute cell of channel 4 through three states and back to on.
    for (int click = 0; click < 3; ++click)
        model.cellClicked(4, 1, mouseEvent(main.getChannelTable()));
    EXPECT_EQ(model.getMute(4), ChannelModel::on);

    model.cellClicked(1, 1, mouseEvent(main.getChannelTable())); // off for this song
    model.cellClicked(2, 1, mouseEvent(main.getChannelTable()));
    // One click gives an off that lasts only for this song, which returns to on when the song
    // changes; two clicks give an off that outlasts it.
    model.cellClicked(2, 1, mouseEvent(main.getChannelTable())); // off
    main.updateChannelModel();                                   // another song
    EXPECT_EQ(model.getMute(1), ChannelModel::on);
    EXPECT_EQ(model.getMute(2), ChannelModel::off);

    auto song = std::make_shared<Song>();
    // Program change events, status 0xC9 for channel 10 and 0xC0 for channel 1, both program 9,
    // shown one-based as "10".
    song->events.push_back({0, 0.0, 0, 0, {0xC9, 9}});
    song->events.push_back({0, 0.0, 0, 0, {0xC0, 9}});
    model.setSong(song);
    EXPECT_EQ(model.cellText(9, 5), "10 Room Kit (variation)");
    EXPECT_EQ(model.cellText(0, 5), "10 Glockenspiel");
    // A channel with no program change shows "-", and the channel column shows the one-based
    // number.
    EXPECT_EQ(model.cellText(3, 5), "-");
    EXPECT_TRUE(model.cellText(0, 3).contains(juce::CharPointer_UTF8(" \xe2\x86\x92 "))) // the engine's CC7 -> sent
        << model.cellText(0, 3);
    EXPECT_EQ(model.cellText(15, 2), "16");
    EXPECT_EQ(model.getCellTooltip(2, 1), "Channel OFF");

    // Out-of-range numbers such as -1 fall back to a generic name.
    EXPECT_EQ(getDrumKitName(-1), "Drum Kit");
    EXPECT_EQ(getDrumKitName(127), "CM-64/CM-32L Kit");
    EXPECT_EQ(getDrumKitName(60), "SFX Kit (variation)");
}

TEST_F(MainWindowTest, FamilyLabelsFollowTheSongsNames)
{
    auto& main = makeComponent();
    // Empty names keep each family's default label, and every label is prefixed with its one-based
    // family number.
    main.showFamilyNames({"Kit", "", "Gtr", "", "", "", "", ""});
    EXPECT_EQ(main.getFamilyControls()[0]->button.getButtonText(), "1 Kit");
    EXPECT_EQ(main.getFamilyControls()[1]->button.getButtonText(), "2 Bass");
    EXPECT_EQ(main.getFamilyControls()[2]->button.getButtonText(), "3 Gtr");
    EXPECT_EQ(main.getFamilyControls()[7]->pill.getText(), "CLICK");
    EXPECT_EQ(main.getFamilyControls()[6]->pill.getText(), "MIDI");

    // sendNotificationSync runs the slider's listener before the checks, so the value reaches both
    // the label and the engine at once.
    main.getFamilyControls()[5]->slider.setValue(90.0, juce::sendNotificationSync);
    EXPECT_EQ(main.getFamilyControls()[5]->valueLabel.getText(), "90");
    ASSERT_NE(main.getEngine(), nullptr);
    EXPECT_EQ(main.getEngine()->getFamilySettings(5).volume, 90);
    // Clicking a family button switches that family off in the engine.
    main.getFamilyControls()[2]->button.triggerClick();
    uitest::pumpPending();
    EXPECT_FALSE(main.getEngine()->getFamilySettings(2).enabled);
}

TEST_F(MainWindowTest, DragDescriptionsNameTheRows)
{
    writeLibrary({{"Set",
                   {entryFor(writeSong(songs.dir, "a.mid")), entryFor(writeSong(songs.dir, "b.mid")),
                    entryFor(writeSong(songs.dir, "c.mid"))}},
                  {"Two", {}}});
    auto& main = makeComponent();
    juce::SparseSet<int> rows;
    // SparseSet ranges are half-open, so {0, 1} and {2, 3} select rows 0 and 2.
    rows.addRange({0, 1});
    rows.addRange({2, 3});
    EXPECT_EQ(main.getSongModel().getDragSourceDescription(rows).toString(), "song:0:0,2");
    // The song model names the setlist and rows; the setlist model gives an empty description
    // unless exactly one row is dragged.
    EXPECT_EQ(main.getSetlistModel().getDragSourceDescription(rows).toString(), "");
    juce::SparseSet<int> one;
    one.addRange({1, 2});
    EXPECT_EQ(main.getSetlistModel().getDragSourceDescription(one).toString(), "setlist:1");
}

TEST(Fonts, TextsWithArrowsOrSignsTakeATypefaceThatHasThem)
{
    const auto noto = getMediumFont(15.0f);
    // Plain ASCII text keeps the given font; the other two texts must switch to a different
    // typeface at nearly the same height.
    EXPECT_EQ(fontForText("Play", noto).getTypefaceName(), noto.getTypefaceName());
    for (const char* text : {"CC7 \xe2\x86\x92 New", "\xe2\x88\x92"})
    {
        const auto font = fontForText(juce::String(juce::CharPointer_UTF8(text)), noto);
        EXPECT_NE(font.getTypefaceName(), noto.getTypefaceName()) << text;
        EXPECT_GT(font.getHeight(), 14.0f);
    }
}

// The loading overlay covers the whole window over a real package load; its "Cancel" reaches the
// transport's cancel.
TEST_F(MainWindowTest, TheLoadingOverlayCoversTheWindowAndCancels)
{
    writeLibrary({{"Set", {entryFor(writeSong(songs.dir, "Opener.mid"), 200.0)}}});
    auto& main = makeComponent(1280, 800);
    auto& overlay = main.getLoadingOverlay();
    EXPECT_EQ(overlay.getBounds(), main.getLocalBounds());
    EXPECT_FALSE(overlay.isVisible());

    // One 4-second stereo WAV at 48 kHz filled with samples of 0.1, packaged as a real file for
    // the loader.
    const TempPackage package(
        {{"1-drums.wav", encodeAudio(makeChannels(2, 48000 * 4, [](int, int64_t) { return 0.1f; }), 48000.0)}},
        "Encore.tolva");
    std::atomic<bool> finished{false};
    // The completion callback only sets finished; the test waits on it before stepping the overlay
    // on.
    PackageLoader loader(package.file(), 48000.0, 1, [&finished](int) { finished = true; });
    // The overlay starts at time 1000, so step(1400) lies within its first 500 ms and must leave
    // it hidden.
    overlay.start("Encore", &loader, 1000);
    overlay.step(1400);
    EXPECT_FALSE(overlay.isVisible()); // never shown within the first 500 ms
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished.load(); }));
    // Steps of 16 from 1500, well past the 500 ms delay, make the overlay visible.
    for (uint32_t now = 1500; now < 1600; now += 16)
        overlay.step(now);
    EXPECT_TRUE(overlay.isVisible());
    uitest::saveArtifact(main.createComponentSnapshot(main.getLocalBounds(), true, 1.0f), "main-window-loading");

    requests.clear();
    overlay.getCancelButton().triggerClick();
    uitest::pumpPending();
    EXPECT_EQ(requests.joinIntoString(";"), "cancelPackageLoad");
    // finish closes the overlay before the loader and package go out of scope.
    overlay.finish();
}

// A settings file that cannot be read is kept aside untouched, the window starts with an empty
// library and tells the user once where the file is.
TEST_F(MainWindowTest, AnUnreadableSettingsFileIsKeptAndTheUserIsToldOnce)
{
    if (!uitest::hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog window";
    const auto settingsFile = SettingsStore::options().getDefaultFile();
    settingsFile.getParentDirectory().createDirectory();
    // A settings file cut off in the middle of an element, so it cannot be parsed.
    const juce::String garbage = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"setlistCount\" val=\"3\"/><VAL";
    settingsFile.replaceWithText(garbage);

    auto& main = makeComponent();
    EXPECT_EQ(main.getLibrary().setlists.size(), 1u);
    // The unreadable file is kept under another name with its bytes unchanged, and the library
    // starts with the default single setlist.
    const auto moved = main.getSettingsStore().movedAsideFile();
    ASSERT_TRUE(moved.existsAsFile());
    EXPECT_EQ(moved.loadFileAsString(), garbage);

    // Finds every top-level window named "Settings file", so the test can count the dialogs shown.
    auto dialogs = []
    {
        std::vector<juce::TopLevelWindow*> found;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = juce::TopLevelWindow::getTopLevelWindow(i); w->getName() == "Settings file")
                found.push_back(w);
        return found;
    };
    ASSERT_TRUE(uitest::pumpUntil([&] { return !dialogs().empty(); }));
    // Running the remaining messages after the first dialog appears shows no second one is queued.
    uitest::pumpPending();
    EXPECT_EQ(dialogs().size(), 1u);
    // The dialog window's content is expected to be a StyledDialog, whose message must name where
    // the old file was kept.
    auto* content = dynamic_cast<juce::DialogWindow*>(dialogs()[0])->getContentComponent();
    auto* dialog = dynamic_cast<StyledDialog*>(content);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->getMessageLabel().getText().contains(moved.getFullPathName()));

    // A save writes a new file beside the kept one.
    main.savePersistentState();
    main.getSettingsStore().flush();
    // The kept file is unchanged and the new save lands at the usual path.
    EXPECT_EQ(moved.loadFileAsString(), garbage);
    EXPECT_TRUE(settingsFile.loadFileAsString().contains("Setlist 1"));

    dialog->getAcceptButton().triggerClick();
    // Accepting closes the dialog; the test waits until none is left.
    ASSERT_TRUE(uitest::pumpUntil([&] { return dialogs().empty(); }));
}

// Commands of the web remote act on the window's transport (no audio device here: nothing plays,
// so a queue or a jump-next loads and asks to play at once).
TEST_F(MainWindowTest, RemoteCommandsDriveTheTransport)
{
    writeLibrary({{"Set",
                   {entryFor(writeSong(songs.dir, "A.mid"), 2.0), entryFor(writeSong(songs.dir, "B.mid"), 2.0),
                    entryFor(writeSong(songs.dir, "C.mid"), 2.0)}},
                  {"Other", {entryFor(writeSong(songs.dir, "X.mid"), 2.0)}}});
    auto& main = makeComponent();

    // "jumpnext:0:1" loads row 1 of setlist 0, selects it and asks to play, with C shown as the
    // next song.
    main.dispatchRemoteCommand("jumpnext:0:1");
    EXPECT_EQ(main.getFlow().getCurrentFile().getFileName(), "B.mid");
    EXPECT_EQ(main.titleLabel.getText(), "B");
    EXPECT_EQ(main.nextLabel.getText(), "Next: C");
    EXPECT_EQ(requests[requests.size() - 1], "play");
    EXPECT_EQ(main.getSongList().getSelectedRow(), 1);

    // The queued song from setlist 1 is loaded at once as an insert, and the resume label points
    // back to row 1, shown as "#2".
    main.dispatchRemoteCommand("queue:1:0"); // nothing plays: at once, as an insert
    EXPECT_EQ(main.getFlow().getCurrentFile().getFileName(), "X.mid");
    EXPECT_TRUE(main.getFlow().isInsertSong());
    EXPECT_EQ(main.resumeLabel(), "Set (after #2)");
    EXPECT_EQ(main.nextLabel.getText(), "Next: C");

    requests.clear();
    // Resuming clears the resume label and keeps row 1 selected.
    main.dispatchRemoteCommand("resume");
    EXPECT_EQ(main.resumeLabel(), "");
    EXPECT_EQ(main.getSongList().getSelectedRow(), 1);
    main.dispatchRemoteCommand("resume"); // no resume point any more: nothing
    main.dispatchRemoteCommand("jump:9:9");
    main.dispatchRemoteCommand("bogus");
    // Across these four commands exactly two resume requests appear; the out-of-range jump and the
    // unknown command add none.
    EXPECT_EQ(requests.joinIntoString(";"), "resumeSetlistPosition;resumeSetlistPosition");

    // "click:2" switches family 2 off in the engine, as clicking its button does.
    main.dispatchRemoteCommand("click:2");
    uitest::pumpPending();
    EXPECT_FALSE(main.getEngine()->getFamilySettings(2).enabled);
}
