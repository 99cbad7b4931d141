#pragma once

#include "engine/MidiTransformer.h"
#include "library/SongEntry.h"
#include "song/Song.h"

#include "ui/TolvaLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class FluidSynthEngine;

// Seconds as "mm:ss", or "h:mm:ss" from an hour on (rounded to whole seconds).
juce::String formatLength(double seconds);

// Names of drum kits by program number (channel 10) and of the 128 General MIDI instruments.
juce::String getDrumKitName(int program);
juce::String generalMidiInstrumentName(int program);

// A list box that highlights itself while something is dragged over it.
class DropListBox : public juce::ListBox, public juce::DragAndDropTarget
{
public:
    using juce::ListBox::ListBox;

    // What a drag at a point would do: insert before a row, land on a row, and whether holding
    // the command key copies.
    struct Visual
    {
        int insertionIndex = -1;
        int highlightedRow = -1;
        bool copyAllowed = false;
    };
    std::function<bool(const juce::String& description)> accepts;
    std::function<Visual(const juce::String& description, juce::Point<int> position)> visual;
    std::function<void(const juce::String& description, juce::Point<int> position, bool copy)> dropped;
    juce::Colour highlightColour = tolvaBlue;

    void setDropHighlight(bool on);
    bool hasDropHighlight() const { return dropHighlight; }
    bool isDragActive() const { return dragActive; }
    const Visual& getDragVisual() const { return dragVisual; }

    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    juce::MouseCursor getMouseCursor() override;
    void paintOverChildren(juce::Graphics&) override;

private:
    void updateDrag(const SourceDetails&);

    bool dropHighlight = false;
    bool dragActive = false;
    Visual dragVisual;
};

// The rows of the setlist list.
class SetlistModel : public juce::ListBoxModel
{
public:
    explicit SetlistModel(const std::vector<SetlistData>& setlists);

    std::function<void(int row, const juce::MouseEvent&)> onRowMenu;
    std::function<void(const juce::MouseEvent&)> onBackgroundMenu;
    std::function<void(int row)> onSelectionChanged;
    std::function<void(int row)> onDeleteKey;
    std::function<bool(int setlist)> isPlayingSetlist;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void backgroundClicked(const juce::MouseEvent&) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rowsToDescribe) override;

private:
    const std::vector<SetlistData>& setlists;
};

// The rows of the song list: the songs of the selected setlist with their facts as badges.
class SongModel : public juce::ListBoxModel
{
public:
    SongModel(const std::vector<SetlistData>& setlists, const int32_t& selectedSetlist);

    std::function<void(int row)> onDoubleClick;
    std::function<void(int row, const juce::MouseEvent&)> onRowMenu;
    std::function<void()> onDeleteKey;
    std::function<bool(int row)> isPlayingRow;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    void deleteKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rowsToDescribe) override;

    // "+3", "-2 dB", "CHORDS", ...: the badges a song shows, right to left, with their slot
    // widths and colours (an empty text keeps its slot free).
    struct Badge
    {
        juce::String text;
        int width;
        juce::Colour colour;
    };
    static std::array<Badge, 6> badgesFor(const SongEntry& song);

    // The time from `row` to the end of the setlist: "mm:ss", "~mm:ss" when some length is unknown,
    // "--:--" when nothing is known.
    static juce::String timeToEnd(const SetlistData& setlist, int row);

private:
    const SetlistData* selected() const;

    const std::vector<SetlistData>& setlists;
    const int32_t& selectedSetlist;
};

// The sixteen MIDI channels of the current song: mute state, live controller values, program and
// family. Reads the engine's state when there is one.
class ChannelModel : public juce::TableListBoxModel
{
public:
    enum Mute
    {
        on = 0,
        offThisSong = 1,
        off = 2
    };

    ChannelModel(const FluidSynthEngine* engine, std::function<void(int channel, bool muted)> onMute);

    void setEngine(const FluidSynthEngine* newEngine) { engine = newEngine; }
    void setSong(std::shared_ptr<const Song> song);
    void resetThisSongOnly();

    int getMute(int channel) const { return mutes[static_cast<size_t>(channel)]; }
    // Bit c: channel c stays muted into the next song.
    uint32_t mutedForEverySong() const
    {
        uint32_t mask = 0;
        for (size_t c = 0; c < mutes.size(); ++c)
            if (mutes[c] == off)
                mask |= 1u << c;
        return mask;
    }
    juce::String cellText(int row, int columnId) const;

    int getNumRows() override { return 16; }
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent&) override;
    juce::String getCellTooltip(int row, int columnId) override;

    // Adds the six columns to `header`.
    static void addColumns(juce::TableHeaderComponent& header);

private:
    using Clock = std::chrono::steady_clock;

    const FluidSynthEngine* engine;
    std::function<void(int, bool)> onMute;
    std::shared_ptr<const Song> song;
    std::array<int, 16> mutes{};
    std::array<int, 16> songPrograms{};
    std::array<int64_t, 16> lastEventCounts{};
    std::array<Clock::time_point, 16> changeTimes{};
};
