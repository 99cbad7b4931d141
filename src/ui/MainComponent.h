#pragma once

#include "engine/FluidSynthEngine.h"
#include "engine/MidiDevices.h"
#include "engine/OutputRouting.h"
#include "library/ControllerInput.h"
#include "library/LibraryEditor.h"
#include "library/SetlistLibrary.h"
#include "library/SettingsStore.h"
#include "library/SongInfoScanner.h"
#include "library/TransportFlow.h"
#include "package/PackageLoader.h"
#include "render/RenderJob.h"
#include "song/MidiFileReader.h"
#include "ui/ListModels.h"
#include "ui/MainParts.h"
#include "ui/TolvaLookAndFeel.h"
#include "ui/UpdateChecker.h"
#include "ui/Widgets.h"
#include "web/MdnsResponder.h"
#include "web/WebServer.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

class DevFrameRecorder;
class RenderEngine;
class SongSearchContent;

// The main window's content: family strips, transport band, setlist and song lists and the channel
// table. It owns the library and its settings file, the song-info scanner and the auxiliary
// windows.
class MainComponent : public juce::AudioAppComponent,
                      public juce::DragAndDropContainer,
                      public juce::FileDragAndDropTarget,
                      public juce::KeyListener,
                      public juce::MidiInputCallback,
                      private juce::ChangeListener,
                      private juce::Timer
{
public:
    using SongEntry = ::SongEntry;
    using SetlistData = ::SetlistData;

    using SearchAction = TransportFlow::SearchAction;

    // `startDevices` opens the audio device and loads the SoundFont (tests leave them out).
    // `midi`: the MIDI devices to use (the system's when null).
    explicit MainComponent(bool startDevices = true, std::shared_ptr<MidiDevices> midi = nullptr);
    ~MainComponent() override;

    // Opens a song outside any setlist (command line, the system's open requests).
    void openFile(const juce::File& file);

    //==============================================================================
    // Library and settings
    void loadPersistentState();
    void savePersistentState();
    void updateMissingFlags();
    void scanSongInfo();
    void applySongInfo(const juce::File& file, const SetlistLibrary::Info& info);
    std::vector<SetlistSnapshot> librarySnapshot() const;
    void syncLibraryToWebServer();

    //==============================================================================
    // Lists and labels
    void refreshSetlistModel();
    void refreshSongModel();
    static const std::array<juce::String, 8>& defaultFamilyLabels();
    void showFamilyNames(const std::array<std::string, 8>& names);
    void updateChannelModel();
    std::vector<int> selectedSongRows() const;

    //==============================================================================
    // Transport, editing and windows. Every entry point reports its call to `onTransportRequest`;
    // editing, the settings, update and web windows and the web page are not built yet, and for now
    // only report.
    void play();
    void stop();
    void skipToNextSong();
    void panic();
    void loadMidi();
    void selectSoundFont();
    void setTranspose(int semitones, bool persist);
    void setSongVolume(int dB, bool persist);
    void loadMidiFile(const juce::File& file, bool fromSetlist, const SongEntry* entry, int songIndex, int setlistIndex,
                      bool isInsert);
    void completeLoad(const TransportFlow::LoadRequest& load, const juce::File& midiFile,
                      std::shared_ptr<const StemSet> stems, bool hasTiming);
    void packageLoadFinished(int number);
    void startLoad(const std::optional<TransportFlow::LoadRequest>& request, bool playAfter);
    void jumpToSetlistSong(int setlist, int row, bool play);
    void playNextInSetlist(bool play);
    void updateSongDisplay();
    void updateTransportDisplay();
    void updateSetlistLabel();
    void updateMeters();
    int selectedSongRow() const;
    bool hasOpenAudioDevice() const;
    double playerSampleRate() const;
    // Seconds from the engine's position to the end of the current song.
    double songSecondsLeft() const;
    std::shared_ptr<const Song> getCurrentSong() const { return currentSong; }
    FluidSynthEngine* getEngine() { return engine.get(); }
    TransportFlow& getFlow() { return flow; }
    // One command of the web remote, on the message thread.
    void dispatchRemoteCommand(const std::string& command);
    void syncFamilySettingsToWebServer();
    WebServer& getWebServer() { return *webServer; }
    const juce::String& getWebControlKey() const { return webControlKey; }
    void playFromSearch(int setlist, int row, SearchAction action);
    void resumeSetlistPosition();
    juce::String resumeLabel() const;
    bool isEnginePlaying() const;
    void cancelPackageLoad();
    void showAudioSettings();
    // Editing the library (each change saved at once, and undoable).
    void addSetlist();
    void duplicateSetlist(int index);
    void clearSetlist(int index);
    void removeSetlistAt(int row);
    void moveSetlist(int from, int insertionIndex);
    void removeSongs(const std::vector<int>& rows);
    void moveSongsWithinSetlist(const std::vector<int>& rows, int insertionIndex);
    void moveOrCopySongs(const std::vector<int>& rows, int targetSetlist, bool copy);
    void showSetlistMenu(int index);
    void showSongMenu(int row);
    void promptRename(const juce::String& title, const juce::String& currentName,
                      std::function<void(const juce::String&)> onAccept);
    void confirmDialog(const juce::String& title, const juce::String& message, const juce::String& confirmText,
                       std::function<void()> onConfirm);
    void undo();
    void redo();
    LibraryEditor& getEditor() { return *editor; }
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // The MIDI controller (its messages arrive on the MIDI input thread), the external MIDI output
    // and the controller's LEDs.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    void loadMidiMapping();
    void saveMidiMapping();
    void refreshMidiInputs();
    void refreshMidiOutputs();
    void refreshLedOutputs();
    void applyMidiInput();
    void applyMidiOutput();
    void applyLedOutput();
    void updateControllerLeds();
    void ledsAllOff();
    ControllerInput& getControllerInput() { return *controller; }
    const juce::String& getOpenMidiInput() const { return openMidiInIdentifier; }
    const juce::String& getOpenMidiOutput() const { return openMidiOutIdentifier; }
    const juce::String& getOpenLedOutput() const { return openLedIdentifier; }
    // The last menu opened (for tests): its items as shown.
    const juce::PopupMenu& getLastMenu() const { return lastMenu; }
    // Runs the action of a menu item as if it had been chosen in the last menu.
    void chooseFromLastMenu(int itemId);
    void openWebPage(bool withKey);
    void showSongSearch();
    // Rendering MIDI files into packages: the preferences, and the one job this component owns
    // (it outlives the window that started it). startRender returns "" when the job started, else
    // the message to show.
    void loadRenderPrefs();
    void saveRenderPrefs();
    void setRenderPrefs(const RenderPrefs& prefs);
    const RenderPrefs& getRenderPrefs() const { return renderPrefs; }
    juce::String startRender(RenderOptions options);
    void stopRender();
    RenderStatus renderStatus() const;
    // Loads the SoundFont into the player and remembers it; false with the reason otherwise.
    bool useSoundFont(const juce::File& file, juce::String& error);
    bool isRendering() const { return renderJob != nullptr; }
    void pollRender();
    // The recording engine of live renders and of the calibration window, made on first need.
    RenderEngine& getRenderEngine();
    // The render window and the levels and delay window (one of each; asking again brings it to
    // the front).
    void showRenderWindow();
    void showRenderCalibration();
    juce::DialogWindow* getRenderWindow() const { return renderWindow.getComponent(); }
    juce::DialogWindow* getRenderCalibrationWindow() const { return renderCalibrationWindow.getComponent(); }

    // Backups of the whole library (the settings window's Tools page). `saveBackupTo` and
    // `askToRestore` are what the file choosers' results do.
    void backupSetlists();
    bool writeBackup(const juce::File& file);
    void saveBackupTo(juce::File file);
    void restoreSetlists();
    void askToRestore(const juce::File& file);
    void applyBackup(const juce::XmlElement& document);
    // The copy of the library written before the last restore replaced it (none before).
    const juce::File& getLastSafetyCopy() const { return lastSafetyCopy; }
    juce::File safetyCopyFolder() const;
    // A styled message with one "OK" button.
    void messageDialog(const juce::String& title, const juce::String& message);

    // The settings window's setters: each stores, applies and saves.
    void setWebControlKey(const juce::String& key);
    void applySynthSettings(const SynthSettings& synth);
    void setMainRoute(int route);
    void saveClickSettings(int route, int offsetMs);
    void setStemRoute(int family, int route);
    void setClickOnAtStart(bool on);
    juce::DialogWindow* getSettingsWindow() const { return settingsWindow.getComponent(); }
    // Called when a main toggle changed (the settings window's mirrors follow).
    std::function<void()> onSettingsChanged;

    // The update check: automatic (4 s after start, when switched on and an endpoint is
    // configured) or asked for; a newer version shows the update pill and its dialog.
    void checkForUpdates(bool userInitiated);
    void handleUpdateResult(const UpdateChecker::Result& result, const juce::String& currentVersion,
                            bool userInitiated);
    void showUpdateDialog();
    const juce::String& getUpdateDownloadUrl() const { return updateDownloadUrl; }
    // Opens a web address; the default browser when not set (tests set it).
    std::function<void(const juce::String& address)> onOpenUrl;

    // The package maker window (one at a time).
    void showTolvaMaker();
    juce::Component* getTolvaMakerWindow() const { return tolvaMakerWindow.getComponent(); }

    // Reports each call of the entry points above: the entry point's name and its arguments as text.
    std::function<void(const juce::String& request)> onTransportRequest;

    //==============================================================================
    void resized() override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

    // Audio (the device and engine plug in here).
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    void releaseResources() override;

    //==============================================================================
    // Parts, for the window's tests and the flows that drive them.
    SetlistLibrary& getLibrary() { return library; }
    SettingsStore& getSettingsStore() { return *settingsStore; }
    std::array<std::unique_ptr<FamilyControl>, 8>& getFamilyControls() { return families; }
    const std::array<juce::Rectangle<int>, 8>& getStripRectangles() const { return stripRects; }
    DropListBox& getSetlistList() { return setlistList; }
    DropListBox& getSongList() { return songList; }
    juce::TableListBox& getChannelTable() { return channelTable; }
    SetlistModel& getSetlistModel() { return *setlistModel; }
    SongModel& getSongModel() { return *songModel; }
    ChannelModel& getChannelModel() { return *channelModel; }
    LoadingOverlay& getLoadingOverlay() { return *loadingOverlay; }
    ListSplitter& getListSplitter() { return listSplitter; }
    juce::Component* getSongSearchWindow() const;

    juce::Label titleLabel, setlistStatusLabel, nextLabel, positionLabel, lengthLabel;
    UpdatePill updatePill;
    BeatIndicator beatIndicator;
    juce::Slider positionSlider;
    juce::TextButton playButton{"Play"}, stopButton{"Stop"}, nextButton{"Next"}, settingsButton{"Settings"},
        panicButton{"Panic"}, lyricsButton{"Lyrics"}, channelsButton{"Channels"};
    CapsuleBackdrop transposeCapsule, volumeCapsule;
    juce::TextButton transposeDown, transposeUp, volumeDown, volumeUp;
    juce::Label transposeLabel{{}, "0"}, volumeLabel{{}, "0 dB"};
    juce::Label setlistsHeader, songsHeader;
    juce::TextButton newSetlistButton{"+"}, addSongsButton{"+"};
    IconButton playOnceButton{1}, searchButton{2};

    // Owned here, shown by the settings window.
    juce::ToggleButton doubleClickPlaysToggle{"Direct Play"}, normalizeToggle{"Normalize"},
        continuousPlayToggle{"Auto Next"}, updateCheckToggle{"Check for updates"};
    juce::Label midiInLabel{{}, "MIDI control in"}, midiOutLabel{{}, "MIDI Out"}, soundFontLabel{{}, "SoundFont"};
    juce::ComboBox midiInBox, midiOutBox, ledOutBox;
    juce::TextButton soundFontButton{"Select SoundFont..."};

private:
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void setUpWidgets();
    void setUpLists();
    void transportRequest(const juce::String& request);
    void showMovedAsideSettings();
    void chooseSongsToAdd();
    SetlistLibrary::Toggles toggleStates() const;

    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
    std::unique_ptr<SettingsStore> settingsStore;
    SetlistLibrary library;
    std::mutex songReadMutex;
    std::unique_ptr<SongInfoScanner> scanner;

    std::array<std::unique_ptr<FamilyControl>, 8> families;
    std::array<juce::Rectangle<int>, 8> stripRects;

    DropListBox setlistList{"Setlists"}, songList{"Songs"};
    std::unique_ptr<SetlistModel> setlistModel;
    std::unique_ptr<SongModel> songModel;
    ListSplitter listSplitter{1.0 / 3.0};
    juce::TableListBox channelTable;
    std::unique_ptr<ChannelModel> channelModel;
    std::unique_ptr<LoadingOverlay> loadingOverlay;
    juce::TooltipWindow tooltipWindow{nullptr, 400};

    void showMessage(const juce::String& title, const juce::String& message);
    void libraryEdited();
    void setUpMidi(std::shared_ptr<MidiDevices> devices);
    void shutDownMidi();
    void storeMidiChoice(const juce::String& key, const juce::String& value);
    juce::String midiDeviceSignature() const;
    void pollMidiDevices();
    juce::String resolveLedTarget() const;

    std::shared_ptr<MidiDevices> midiDevices;
    std::unique_ptr<ControllerInput> controller;
    juce::String midiInIdentifier, openMidiInIdentifier;
    std::unique_ptr<MidiDevices::Input> midiInput;
    juce::StringArray midiInIds;
    juce::String midiOutIdentifier, openMidiOutIdentifier;
    std::unique_ptr<MidiOutSink> midiOutSink;
    juce::StringArray midiOutIds;
    juce::String ledOutChoice{"auto"}, openLedIdentifier;
    std::unique_ptr<MidiDevices::Output> ledOutput;
    juce::StringArray ledIds;
    LedCache ledCache;
    int midiPollTicks = 0;
    juce::String lastMidiDeviceList;
    void wireDragAndDrop();
    void runSetlistMenuItem(int index, int itemId);
    void runSongMenuItem(const std::vector<int>& rows, const juce::StringArray& files, int itemId);
    juce::PopupMenu lastMenu;
    std::function<void(int)> lastMenuAction;
    void cancelRunningLoad();
    void markPlayingSession(bool playing);
    void startWebRemote();
    void checkAudioDevice();
    void feedWebServer();
    void restorePlayingSession();
    void loadStartingSoundFont();
    void applyStoredPlayerSettings();
    void setPlayButtonState(bool playing);
    std::shared_ptr<Song> readSong(const TransportFlow::LoadRequest& load, const juce::File& midiFile, bool hasTiming,
                                   juce::String& error);
    void adoptLoadedSong(const TransportFlow::LoadRequest& load, std::shared_ptr<const Song> song,
                         std::shared_ptr<const StemSet> stems);

    // With Auto Next, the song the flow names next is readied in the engine while the current one
    // plays, and the engine goes on to it at the sample where the current one ends; the timer then
    // brings the flow and the window after it.
    void updateReadiedNext();
    void readyNextSong(const TransportFlow::LoadRequest& request, const juce::File& midiFile,
                       std::shared_ptr<const StemSet> stems, bool hasTiming);
    void nextPackageLoaded(int number);
    void dropReadiedNext();
    void completeGaplessChange();

    std::unique_ptr<FluidSynthEngine> engine;
    std::unique_ptr<OutputRouting> routing;
    std::unique_ptr<WebServer> webServer = std::make_unique<WebServer>();
    std::unique_ptr<MdnsResponder> mdnsResponder;
    juce::String webControlKey;
    int lastAudioMask = 0;

    // The audio device: whether the window opened one, whether it was lost (and where the song
    // stood then), and the watch on its callbacks.
    bool devicesStarted = false;
    bool audioLost = false;
    int64_t positionWhenLost = 0;
    uint64_t lastBlockCount = 0;
    int ticksWithoutBlocks = 0;
    int ticksUntilRetry = 0;
    bool retryReported = false;
    TransportFlow flow{library};
    std::unique_ptr<LibraryEditor> editor = std::make_unique<LibraryEditor>(library, flow);
    MidiFileReader reader;
    std::shared_ptr<const Song> currentSong;
    juce::File currentFile;
    std::unique_ptr<PackageLoader> packageLoader;
    TransportFlow::LoadRequest pendingLoad;
    bool playWhenLoaded = false;
    int loadCounter = 0;
    bool wasPlaying = false;
    bool sliderDragging = false;
    bool resumeAfterDrag = false;
    bool nextEnabled = true;
    bool sessionMarked = false;
    std::array<float, 8> shownLevels{}, paintedLevels{};

    bool gaplessEnabled = juce::SystemStats::getEnvironmentVariable("TOLVA_GAPLESS", "1") != "0";
    juce::String readiedKey; // what the readied song was made from; empty: nothing readied
    TransportFlow::LoadRequest readiedRequest;
    std::shared_ptr<const Song> readiedSong;
    std::shared_ptr<const StemSet> readiedStems;
    uint64_t readiedToken = 0, lastToken = 0, seenSwitchToken = 0;
    std::unique_ptr<PackageLoader> nextPackageLoader;

    juce::Component::SafePointer<juce::DialogWindow> songSearchWindow;
    juce::Component::SafePointer<juce::DialogWindow> tolvaMakerWindow;
    juce::Component::SafePointer<juce::DialogWindow> renderWindow;
    juce::Component::SafePointer<juce::DialogWindow> settingsWindow;
    juce::Component::SafePointer<juce::DialogWindow> renderCalibrationWindow;
    bool renderCalibrationOpen() const { return renderCalibrationWindow.getComponent() != nullptr; }
    RenderPrefs renderPrefs;
    std::unique_ptr<RenderEngine> renderEngine; // made on the first live render, kept
    std::unique_ptr<RenderJob> renderJob;       // destroyed before the engine it records with
    RenderStatus lastRenderStatus;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::FileChooser> backupChooser; // one backup or restore chooser at a time
    std::unique_ptr<DevFrameRecorder> frameRecorder;  // developer mode's screen recording
    juce::String updateDownloadUrl, updateLatestVersion, updateRunningVersion; // "" address: nothing offered
    juce::File lastSafetyCopy;
    bool firstPaintReported = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
