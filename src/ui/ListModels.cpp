/*
 * Paints and handles input for three list models: setlists, the songs of the selected setlist, and
 * a table of the 16 MIDI channels. It also defines a ListBox that draws drag-and-drop feedback.
 * SetlistModel and SongModel keep references to the same setlist vector, and SongModel also to the
 * selected index, so each paint shows the current state. User actions go back to the owner through
 * optional std::function members, each checked before the call. ChannelModel reads the engine's
 * channel state on every paint and keeps its own per-channel mute state.
 */
#include "ui/ListModels.h"

#include "engine/FluidSynthEngine.h"
#include "ui/TolvaLookAndFeel.h"
#include "ui/Widgets.h"

#include <cmath>

namespace
{

const juce::Colour orange{245, 166, 35};
const juce::Colour missingRed{255, 85, 85};
const juce::Colour cellTextColour{210, 210, 210};
const juce::Colour cellLine{40, 43, 49};

juce::Colour rowTextColour(bool selected)
{
    return selected ? juce::Colours::white.withAlpha(0.85f) : secondaryTextColour;
}

// Even rows paint nothing, so the list's own background shows through and alternates with the
// darker odd rows.
void paintRowBackground(juce::Graphics& g, int row, bool selected)
{
    if (selected)
        g.fillAll(tolvaBlue);
    else if (row % 2 == 1)
        g.fillAll(panelDarkColour);
}

// A right-pointing triangle 10 px tall and 8 px wide, centred vertically with its left edge at x.
void drawTriangle(juce::Graphics& g, float x, int height, bool selected)
{
    const float mid = static_cast<float>(height) / 2.0f;
    juce::Path p;
    p.addTriangle(x, mid - 5.0f, x, mid + 5.0f, x + 8.0f, mid);
    g.setColour(selected ? juce::Colours::white : tolvaBlue);
    g.fillPath(p);
}

bool isPopupClick(const juce::MouseEvent& e)
{
    return e.mods.isPopupMenu();
}

} // namespace

// Negative lengths count as 0, and the value is rounded to whole seconds. 125.4 s gives "02:05";
// 3725 s passes an hour and gives "1:02:05" with an unpadded hour.
juce::String formatLength(double seconds)
{
    const auto total = static_cast<int64_t>(std::llround(std::max(0.0, seconds)));
    const auto h = total / 3600;
    const auto m = (total / 60) % 60;
    const auto s = total % 60;
    if (total < 3600)
        return juce::String(total / 60).paddedLeft('0', 2) + ":" + juce::String(s).paddedLeft('0', 2);
    return juce::String(h) + ":" + juce::String(m).paddedLeft('0', 2) + ":" + juce::String(s).paddedLeft('0', 2);
}

juce::String getDrumKitName(int program)
{
    if (program < 0)
        return "Drum Kit";
    // Program 127 and the programs listed here have their own names; every other program falls
    // through to the variation loop below.
    switch (program)
    {
        case 0: return "Standard Kit";
        case 1: return "Standard Kit 2";
        case 2: return "Standard Kit 3";
        case 8: return "Room Kit";
        case 16: return "Power Kit";
        case 24: return "Electronic Kit";
        case 25: return "TR-808 / Analog Kit";
        case 26: return "Dance Kit";
        case 27: return "CR-78 Kit";
        case 28: return "TR-606 Kit";
        case 29: return "TR-707 Kit";
        case 30: return "TR-909 Kit";
        case 32: return "Jazz Kit";
        case 40: return "Brush Kit";
        case 48: return "Orchestra Kit";
        case 49: return "Ethnic Kit";
        case 50: return "Kick & Snare Kit";
        case 56: return "SFX Kit";
        case 127: return "CM-64/CM-32L Kit";
        default: break;
    }
    // An unlisted program takes the nearest listed base below it. Program 33 gives "Jazz Kit
    // (variation)", and 60 gives "SFX Kit (variation)". Bases 49 and 50 are not searched, so 51
    // gives "Orchestra Kit (variation)".
    for (int base : {56, 48, 40, 32, 24, 16, 8, 0})
        if (program >= base)
            return getDrumKitName(base) + " (variation)";
    return "Drum Kit";
}

juce::String generalMidiInstrumentName(int program)
{
    static const char* const names[128] = {"Acoustic Grand Piano",
                                           "Bright Acoustic Piano",
                                           "Electric Grand Piano",
                                           "Honky-tonk Piano",
                                           "Electric Piano 1",
                                           "Electric Piano 2",
                                           "Harpsichord",
                                           "Clavinet",
                                           "Celesta",
                                           "Glockenspiel",
                                           "Music Box",
                                           "Vibraphone",
                                           "Marimba",
                                           "Xylophone",
                                           "Tubular Bells",
                                           "Dulcimer",
                                           "Drawbar Organ",
                                           "Percussive Organ",
                                           "Rock Organ",
                                           "Church Organ",
                                           "Reed Organ",
                                           "Accordion",
                                           "Harmonica",
                                           "Tango Accordion",
                                           "Acoustic Guitar (nylon)",
                                           "Acoustic Guitar (steel)",
                                           "Electric Guitar (jazz)",
                                           "Electric Guitar (clean)",
                                           "Electric Guitar (muted)",
                                           "Overdriven Guitar",
                                           "Distortion Guitar",
                                           "Guitar Harmonics",
                                           "Acoustic Bass",
                                           "Electric Bass (finger)",
                                           "Electric Bass (pick)",
                                           "Fretless Bass",
                                           "Slap Bass 1",
                                           "Slap Bass 2",
                                           "Synth Bass 1",
                                           "Synth Bass 2",
                                           "Violin",
                                           "Viola",
                                           "Cello",
                                           "Contrabass",
                                           "Tremolo Strings",
                                           "Pizzicato Strings",
                                           "Orchestral Harp",
                                           "Timpani",
                                           "String Ensemble 1",
                                           "String Ensemble 2",
                                           "Synth Strings 1",
                                           "Synth Strings 2",
                                           "Choir Aahs",
                                           "Voice Oohs",
                                           "Synth Voice",
                                           "Orchestra Hit",
                                           "Trumpet",
                                           "Trombone",
                                           "Tuba",
                                           "Muted Trumpet",
                                           "French Horn",
                                           "Brass Section",
                                           "Synth Brass 1",
                                           "Synth Brass 2",
                                           "Soprano Sax",
                                           "Alto Sax",
                                           "Tenor Sax",
                                           "Baritone Sax",
                                           "Oboe",
                                           "English Horn",
                                           "Bassoon",
                                           "Clarinet",
                                           "Piccolo",
                                           "Flute",
                                           "Recorder",
                                           "Pan Flute",
                                           "Blown Bottle",
                                           "Shakuhachi",
                                           "Whistle",
                                           "Ocarina",
                                           "Lead 1 (square)",
                                           "Lead 2 (sawtooth)",
                                           "Lead 3 (calliope)",
                                           "Lead 4 (chiff)",
                                           "Lead 5 (charang)",
                                           "Lead 6 (voice)",
                                           "Lead 7 (fifths)",
                                           "Lead 8 (bass + lead)",
                                           "Pad 1 (new age)",
                                           "Pad 2 (warm)",
                                           "Pad 3 (polysynth)",
                                           "Pad 4 (choir)",
                                           "Pad 5 (bowed)",
                                           "Pad 6 (metallic)",
                                           "Pad 7 (halo)",
                                           "Pad 8 (sweep)",
                                           "FX 1 (rain)",
                                           "FX 2 (soundtrack)",
                                           "FX 3 (crystal)",
                                           "FX 4 (atmosphere)",
                                           "FX 5 (brightness)",
                                           "FX 6 (goblins)",
                                           "FX 7 (echoes)",
                                           "FX 8 (sci-fi)",
                                           "Sitar",
                                           "Banjo",
                                           "Shamisen",
                                           "Koto",
                                           "Kalimba",
                                           "Bagpipe",
                                           "Fiddle",
                                           "Shanai",
                                           "Tinkle Bell",
                                           "Agogo",
                                           "Steel Drums",
                                           "Woodblock",
                                           "Taiko Drum",
                                           "Melodic Tom",
                                           "Synth Drum",
                                           "Reverse Cymbal",
                                           "Guitar Fret Noise",
                                           "Breath Noise",
                                           "Seashore",
                                           "Bird Tweet",
                                           "Telephone Ring",
                                           "Helicopter",
                                           "Applause",
                                           "Gunshot"};
    // The table is indexed by the 0-based program; values outside 0 to 127 give an empty string.
    if (program < 0 || program > 127)
        return {};
    return names[program];
}

//==============================================================================
void DropListBox::setDropHighlight(bool on)
{
    // Repaints only when the state changes.
    if (dropHighlight != on)
    {
        dropHighlight = on;
        repaint();
    }
}

bool DropListBox::isInterestedInDragSource(const SourceDetails& details)
{
    // With no accepts callback, every drag is refused; otherwise the callback decides from the
    // drag description's text.
    return accepts != nullptr && accepts(details.description.toString());
}

void DropListBox::updateDrag(const SourceDetails& details)
{
    dragActive = true;
    // Each enter and move asks the visual callback again for the insertion line and highlighted
    // row at the current position; without it the overlay falls back to a default Visual.
    dragVisual = visual != nullptr ? visual(details.description.toString(), details.localPosition) : Visual{};
    repaint();
}

void DropListBox::itemDragEnter(const SourceDetails& details)
{
    updateDrag(details);
}

void DropListBox::itemDragMove(const SourceDetails& details)
{
    updateDrag(details);
    if (auto* view = getViewport())
    {
        // Converts the drag position to viewport coordinates. autoScroll then scrolls when the
        // pointer is within 24 px of an edge, by at most 10 px per step.
        const auto inViewport = view->getLocalPoint(this, details.localPosition);
        view->autoScroll(inViewport.x, inViewport.y, 24, 10);
    }
}

void DropListBox::itemDragExit(const SourceDetails&)
{
    dragActive = false;
    dragVisual = {};
    repaint();
}

void DropListBox::itemDropped(const SourceDetails& details)
{
    // The overlay is cleared before the dropped callback runs, so a callback that changes or
    // rebuilds the list sees no stale drag state. The callback also receives whether the command
    // key is held.
    dragActive = false;
    dragVisual = {};
    repaint();
    if (dropped != nullptr)
        dropped(details.description.toString(), details.localPosition,
                juce::ModifierKeys::getCurrentModifiers().isCommandDown());
}

juce::MouseCursor DropListBox::getMouseCursor()
{
    // The copying cursor needs all three: a drag over the list, a visual that allows copying, and
    // the command key held.
    if (dragActive && dragVisual.copyAllowed && juce::ModifierKeys::getCurrentModifiers().isCommandDown())
        return juce::MouseCursor::CopyingCursor;
    return juce::ListBox::getMouseCursor();
}

void DropListBox::paintOverChildren(juce::Graphics& g)
{
    // Drawn after the rows so the frame, insertion line and row highlight sit on top of them.
    juce::ListBox::paintOverChildren(g);
    if (dropHighlight)
    {
        g.setColour(tolvaBlue);
        g.drawRect(getLocalBounds(), 2);
    }
    if (!dragActive)
        return;
    g.setColour(highlightColour.withAlpha(0.55f));
    g.drawRect(getLocalBounds(), 1);
    const int rows = getModel() != nullptr ? getModel()->getNumRows() : 0;
    if (dragVisual.insertionIndex >= 0)
    {
        // An index at or past the last row draws the line under the last row instead of above a
        // row that does not exist. With 5 rows, index 5 draws at the bottom of row 4, while index
        // 2 draws at the top of row 2.
        const bool pastEnd = dragVisual.insertionIndex >= rows && rows > 0;
        const auto rowBounds = getRowPosition(pastEnd ? rows - 1 : dragVisual.insertionIndex, true);
        const int y = pastEnd ? rowBounds.getBottom() : rowBounds.getY();
        g.setColour(highlightColour);
        // A 2 px line centred on the row edge, inset 6 px on each side, with a 6 px dot at its
        // left end.
        g.fillRect(6, y - 1, getWidth() - 12, 2);
        g.fillEllipse(2.0f, static_cast<float>(y) - 3.0f, 6.0f, 6.0f);
    }
    if (dragVisual.highlightedRow >= 0)
    {
        const auto row = getRowPosition(dragVisual.highlightedRow, true).toFloat();
        // The row box is trimmed by 1 px at the top and bottom so the rounded outline stays inside
        // the row.
        const auto box = row.withTrimmedTop(1.0f).withHeight(row.getHeight() - 2.0f);
        g.setColour(highlightColour.withAlpha(0.2f));
        g.fillRoundedRectangle(box, 4.0f);
        g.setColour(highlightColour);
        g.drawRoundedRectangle(box, 4.0f, 2.0f);
        // The green plus badge appears only under the same conditions as the copying cursor.
        if (dragVisual.copyAllowed && juce::ModifierKeys::getCurrentModifiers().isCommandDown())
        {
            const float cx = box.getRight() - 14.0f, cy = box.getCentreY();
            g.setColour(juce::Colour(46, 204, 113));
            g.fillEllipse(cx - 8.0f, cy - 8.0f, 16.0f, 16.0f);
            g.setColour(juce::Colours::white);
            g.drawLine(cx - 4.0f, cy, cx + 4.0f, cy, 1.8f);
            g.drawLine(cx, cy - 4.0f, cx, cy + 4.0f, 1.8f);
        }
    }
}

//==============================================================================
SetlistModel::SetlistModel(const std::vector<SetlistData>& setlistsToShow)
    : setlists(setlistsToShow)
{
}

int SetlistModel::getNumRows()
{
    return static_cast<int>(setlists.size());
}

void SetlistModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Rows outside the vector are ignored, because the list may ask for rows that are not there.
    if (row < 0 || row >= getNumRows())
        return;
    const auto& setlist = setlists[static_cast<size_t>(row)];

    paintRowBackground(g, row, selected);
    drawGrip(g, height, selected);

    // Songs with a known length add to the total. Songs with an unknown length add to the "+N?"
    // count, unless they are missing, in which case they count in neither. Example: lengths 200,
    // -1 (missing) and -1 show 03:20 and "+1?".
    double total = 0.0;
    int unknown = 0;
    for (const auto& song : setlist.songs)
    {
        if (song.length >= 0.0)
            total += song.length;
        else if (!song.missing)
            ++unknown;
    }

    g.setFont(makeNotoFont(15.0f));
    g.setColour(rowTextColour(selected));
    // The columns run right to left: song count at width - 146, total at width - 112 and the
    // unknown count at width - 44. The name ends at width - 152, before the count.
    g.drawText(juce::String(static_cast<int>(setlist.songs.size())), width - 146, 0, 28, height,
               juce::Justification::centredRight);
    g.drawText(formatLength(total), width - 112, 0, 62, height, juce::Justification::centredRight);

    if (unknown > 0)
    {
        g.setFont(makeNotoFont(13.0f));
        g.setColour(selected ? juce::Colours::white.withAlpha(0.85f) : orange);
        g.drawText("+" + juce::String(unknown) + "?", width - 44, 0, 38, height, juce::Justification::centredLeft);
    }

    if (isPlayingSetlist && isPlayingSetlist(row))
        drawTriangle(g, 18.0f, height, selected);

    g.setFont(fontForText(setlist.name, makeNotoFont(17.0f)));
    g.setColour(textColour);
    g.drawText(setlist.name, 32, 0, width - 184, height, juce::Justification::centredLeft);
}

void SetlistModel::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (isPopupClick(e) && onRowMenu)
        onRowMenu(row, e);
}

void SetlistModel::backgroundClicked(const juce::MouseEvent& e)
{
    if (isPopupClick(e) && onBackgroundMenu)
        onBackgroundMenu(e);
}

void SetlistModel::selectedRowsChanged(int lastRowSelected)
{
    // Selection and delete reach the owner only for rows that exist.
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows() && onSelectionChanged)
        onSelectionChanged(lastRowSelected);
}

void SetlistModel::deleteKeyPressed(int lastRowSelected)
{
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows() && onDeleteKey)
        onDeleteKey(lastRowSelected);
}

juce::var SetlistModel::getDragSourceDescription(const juce::SparseSet<int>& rows)
{
    // Only a single row can be dragged, as "setlist:<row>", for example "setlist:2"; a multi-row
    // selection has no description and so starts no drag.
    if (rows.size() != 1)
        return {};
    return "setlist:" + juce::String(rows[0]);
}

//==============================================================================
SongModel::SongModel(const std::vector<SetlistData>& setlistsToShow, const int32_t& selected)
    : setlists(setlistsToShow),
      selectedSetlist(selected)
{
}

const SetlistData* SongModel::selected() const
{
    // The index is read through a reference on every call, so a selection changed elsewhere shows
    // on the next paint. Out-of-range values such as -1 mean there is no setlist and no rows.
    if (selectedSetlist < 0 || selectedSetlist >= static_cast<int32_t>(setlists.size()))
        return nullptr;
    return &setlists[static_cast<size_t>(selectedSetlist)];
}

int SongModel::getNumRows()
{
    const auto* setlist = selected();
    return setlist == nullptr ? 0 : static_cast<int>(setlist->songs.size());
}

// The result always has six slots in a fixed order; an empty text hides that badge. Transpose and
// volume show with a sign, such as "+3" or "-2 dB", and 0 hides them. The other four badges appear
// only when their flag is exactly 1.
std::array<SongModel::Badge, 6> SongModel::badgesFor(const SongEntry& song)
{
    auto signedText = [](int value) { return (value > 0 ? "+" : "") + juce::String(value); };
    return {{
        {song.transpose != 0 ? signedText(song.transpose) : juce::String(), 26, tolvaBlue},
        {song.volume != 0 ? signedText(song.volume) + " dB" : juce::String(), 42, juce::Colour(0, 190, 170)},
        {song.chords == 1 ? juce::String("CHORDS") : juce::String(), 44, juce::Colour(46, 204, 113)},
        {song.lyrics == 1 ? juce::String("LYRICS") : juce::String(), 44, orange},
        {song.audio == 1 ? juce::String("AUDIO") : juce::String(), 38, juce::Colour(0, 164, 235)},
        {song.midi == 1 ? juce::String("MIDI") : juce::String(), 30, juce::Colour(160, 120, 255)},
    }};
}

juce::String SongModel::timeToEnd(const SetlistData& setlist, int row)
{
    double sum = 0.0;
    bool approximate = false;
    // Sums lengths from this row to the end; any unknown length marks the result with "~". Songs
    // of 180, -1 and 240 s from row 0 give "~07:00", and a sum of 0 gives "--:--".
    for (size_t i = static_cast<size_t>(std::max(row, 0)); i < setlist.songs.size(); ++i)
    {
        if (setlist.songs[i].length >= 0.0)
            sum += setlist.songs[i].length;
        else
            approximate = true;
    }
    if (sum <= 0.0)
        return "--:--";
    return (approximate ? "~" : "") + formatLength(sum);
}

void SongModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool isSelected)
{
    const bool selected = isSelected;
    const auto* setlist = this->selected();
    if (setlist == nullptr || row < 0 || row >= static_cast<int>(setlist->songs.size()))
        return;
    const auto& song = setlist->songs[static_cast<size_t>(row)];

    paintRowBackground(g, row, selected);
    drawGrip(g, height, selected);

    g.setFont(makeNotoFont(15.0f));
    g.setColour(rowTextColour(selected));
    // Row numbers are shown 1-based.
    g.drawText(juce::String(row + 1), 16, 0, 28, height, juce::Justification::centredRight);

    if (isPlayingRow && isPlayingRow(row))
        drawTriangle(g, 50.0f, height, selected);

    g.setFont(makeNotoFont(15.0f));
    g.setColour(rowTextColour(selected));
    g.drawText(song.length >= 0.0 ? formatLength(song.length) : juce::String("--:--"), 64, 0, 50, height,
               juce::Justification::centredLeft);

    g.setFont(makeNotoFont(13.0f));
    g.setColour(selected ? juce::Colours::white.withAlpha(0.7f) : secondaryTextColour.withAlpha(0.8f));
    g.drawText(timeToEnd(*setlist, row), 116, 0, 66, height, juce::Justification::centredLeft);

    // Badges are laid out right to left from width - 10 with 3 px gaps. Each slot is reserved even
    // when its badge is empty, so the badges line up in columns across rows. All six take 224 + 18
    // = 242 px, so the name ends at width - 252.
    int right = width - 10;
    for (const auto& badge : badgesFor(song))
    {
        const int slot = badge.width + 3;
        const int x = right - badge.width;
        right -= slot;
        if (badge.text.isEmpty())
            continue;
        const juce::Rectangle<float> r(static_cast<float>(x), (static_cast<float>(height) - 15.0f) / 2.0f,
                                       static_cast<float>(badge.width), 15.0f);
        g.setColour(selected ? juce::Colours::white.withAlpha(0.25f) : badge.colour.withAlpha(0.28f));
        g.fillRoundedRectangle(r, 7.5f);
        g.setColour(textColour);
        g.setFont(makeNotoFont(10.5f));
        // The text is fitted on one line and may be squeezed to 80% width inside the pill.
        g.drawFittedText(badge.text, r.reduced(1.0f, 0.0f).toNearestInt(), juce::Justification::centred, 1, 0.8f);
    }

    const auto name = song.shownName(true);
    g.setFont(fontForText(name, makeNotoFont(17.0f)));
    // Missing songs are drawn in red, lighter on a selected row so they stay readable on the blue
    // background.
    if (song.missing)
        g.setColour(selected ? juce::Colour(255, 190, 190) : missingRed);
    else
        g.setColour(textColour);
    // The name runs from x 186 to where the badges begin; on narrow rows the width is clamped at
    // 0.
    g.drawText(name, 186, 0, std::max(0, right - 186), height, juce::Justification::centredLeft);
}

void SongModel::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (isPopupClick(e) && onRowMenu)
        onRowMenu(row, e);
}

void SongModel::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row >= 0 && row < getNumRows() && onDoubleClick)
        onDoubleClick(row);
}

void SongModel::deleteKeyPressed(int)
{
    // No row is passed, so the owner acts on its own selection.
    if (onDeleteKey)
        onDeleteKey();
}

juce::var SongModel::getDragSourceDescription(const juce::SparseSet<int>& rows)
{
    if (rows.isEmpty())
        return {};
    juce::StringArray parts;
    for (int i = 0; i < rows.size(); ++i)
        parts.add(juce::String(rows[i]));
    // The description names the setlist and every dragged row, in the SparseSet's ascending order:
    // "song:1:0,3,4".
    return "song:" + juce::String(selectedSetlist) + ":" + parts.joinIntoString(",");
}

//==============================================================================
ChannelModel::ChannelModel(const FluidSynthEngine* engineToRead, std::function<void(int, bool)> muteCallback)
    : engine(engineToRead),
      onMute(std::move(muteCallback))
{
    // Program -1 means unknown. Every change time is now, so with an engine every row starts fully
    // highlighted and fades over two seconds.
    songPrograms.fill(-1);
    changeTimes.fill(Clock::now());
}

void ChannelModel::setSong(std::shared_ptr<const Song> newSong)
{
    song = std::move(newSong);
    songPrograms.fill(-1);
    if (song != nullptr)
        for (const auto& event : song->events)
            if (event.bytes.size() >= 2 && (event.bytes[0] & 0xF0) == 0xC0)
                songPrograms[event.bytes[0] & 0x0F] = event.bytes[1] & 0x7F;
    // The mute states are kept across songs here; resetThisSongOnly clears them separately.
    lastEventCounts.fill(0);
    changeTimes.fill(Clock::now());
}

void ChannelModel::resetThisSongOnly()
{
    // Only the this-song state turns back on, and the owner is told the channel is unmuted; a
    // plain off stays off.
    for (int channel = 0; channel < 16; ++channel)
        if (mutes[static_cast<size_t>(channel)] == offThisSong)
        {
            mutes[static_cast<size_t>(channel)] = on;
            if (onMute)
                onMute(channel, false);
        }
}

juce::String ChannelModel::cellText(int row, int columnId) const
{
    if (row < 0 || row > 15)
        return {};
    const bool hasEngine = engine != nullptr;
    const ChannelState state = hasEngine ? engine->getChannelState(row) : ChannelState{};

    switch (columnId)
    {
        case 2: return juce::String(row + 1);
        case 3:
            // Shows the channel's volume and the engine's adjusted volume joined by a UTF-8
            // separator, or "-" without an engine.
            return hasEngine ? juce::String(state.volume) + juce::String(juce::CharPointer_UTF8(" \xe2\x86\x92 "))
                                   + juce::String(engine->getAdjustedChannelVolume(row))
                             : juce::String("-");
        case 4: return hasEngine ? juce::String(state.expression) : juce::String("-");
        case 5:
        {
            const int program =
                (hasEngine && state.program >= 0) ? state.program : songPrograms[static_cast<size_t>(row)];
            if (program < 0 || program > 127)
                return "-";
            // Row 9, shown as channel 10, uses kit names. Programs are shown 1-based, so program 0
            // on row 0 reads "1 Acoustic Grand Piano".
            const auto name = row == 9 ? getDrumKitName(program) : generalMidiInstrumentName(program);
            return juce::String(program + 1) + " " + name;
        }
        case 6:
        {
            static const char* const families[8] = {"1 Drums",   "2 Bass",  "3 Guitars", "4 Keys",
                                                    "5 Strings", "6 Winds", "7 Others",  "8 Click"};
            const int family = hasEngine ? state.family : -1;
            // Only family values 0 to 7 have a label; anything else, or no engine, shows "-".
            return (family < 0 || family > 7) ? juce::String("-") : juce::String(families[family]);
        }
        default: return {};
    }
}

void ChannelModel::paintRowBackground(juce::Graphics& g, int row, int width, int height, bool)
{
    auto background = panelDarkColour;
    if (row >= 0 && row < 16)
    {
        const auto now = Clock::now();
        if (engine != nullptr)
        {
            const auto count = engine->getChannelState(row).eventCount;
            // Activity is detected only while rows are repainted: a changed event count restarts
            // that row's flash.
            if (count != lastEventCounts[static_cast<size_t>(row)])
            {
                lastEventCounts[static_cast<size_t>(row)] = count;
                changeTimes[static_cast<size_t>(row)] = now;
            }
            const auto ms =
                std::chrono::duration<double, std::milli>(now - changeTimes[static_cast<size_t>(row)]).count();
            if (ms < 2000.0)
                background = background.interpolatedWith(tolvaBlue, static_cast<float>(1.0 - ms / 2000.0));
        }
    }
    g.setColour(background);
    g.fillRect(0, 0, width, height);
    g.setColour(cellLine);
    // A 1 px line along the bottom edge separates the rows.
    g.fillRect(0, height - 1, width, 1);
}

void ChannelModel::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    if (columnId == 1)
    {
        const float y0 = static_cast<float>(height - 12) / 2.0f;
        // A row outside 0 to 15 is drawn as on.
        const int mute = (row >= 0 && row < 16) ? mutes[static_cast<size_t>(row)] : on;
        // On shows a green filled dot, off-this-song an orange ring with a centre dot, and off a
        // red ring with a slash.
        if (mute == on)
        {
            g.setColour(juce::Colour(46, 204, 113));
            g.fillEllipse(7.0f, y0, 12.0f, 12.0f);
        }
        else if (mute == offThisSong)
        {
            g.setColour(orange);
            g.drawEllipse(8.0f, y0 + 1.0f, 10.0f, 10.0f, 1.6f);
            g.fillEllipse(11.0f, y0 + 4.0f, 4.0f, 4.0f);
        }
        else
        {
            g.setColour(juce::Colour(235, 64, 52));
            g.drawEllipse(8.0f, y0 + 1.0f, 10.0f, 10.0f, 1.6f);
            g.drawLine(9.2f, y0 + 9.8f, 16.8f, y0 + 2.2f, 1.6f);
        }
    }
    else
    {
        const auto text = cellText(row, columnId);
        g.setColour(cellTextColour);
        g.setFont(fontForText(text, makeNotoFont(14.0f)));
        g.drawText(text, 6, 0, width - 12, height, juce::Justification::centredLeft);
    }
    g.setColour(cellLine);
    // A 1 px line at the right edge forms the column grid.
    g.fillRect(width - 1, 0, 1, height);
}

void ChannelModel::cellClicked(int row, int columnId, const juce::MouseEvent&)
{
    if (columnId != 1 || row < 0 || row > 15)
        return;
    auto& mute = mutes[static_cast<size_t>(row)];
    // Steps through the three mute values in their numeric order and wraps after the last. The
    // owner is told true for either off state and false for on.
    mute = (mute + 1) % 3;
    if (onMute)
        onMute(row, mute != on);
}

juce::String ChannelModel::getCellTooltip(int row, int columnId)
{
    if (columnId != 1 || row < 0 || row > 15)
        return {};
    // Any value other than the two off states reads as on.
    switch (mutes[static_cast<size_t>(row)])
    {
        case offThisSong: return "Channel OFF (This Song only)";
        case off: return "Channel OFF";
        default: return "Channel ON";
    }
}

void ChannelModel::addColumns(juce::TableHeaderComponent& header)
{
    // The column ids 1 to 6 match the cases of cellText and paintCell. Each column has a minimum
    // width of 30 and, with -1, no maximum.
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn("Active", 1, 55, 30, -1, flags);
    header.addColumn("CH", 2, 45, 30, -1, flags);
    header.addColumn(juce::CharPointer_UTF8("CC7 \xe2\x86\x92 New"), 3, 110, 30, -1, flags);
    header.addColumn("CC11 Expression", 4, 125, 30, -1, flags);
    header.addColumn("Program", 5, 210, 30, -1, flags);
    header.addColumn("Family", 6, 110, 30, -1, flags);
}
