// The transport side of the main component: loading songs, play, pause, stop, seek, transpose and
// volume, the setlist flow, and the 20 Hz timer that keeps the display, the meters and the deferred
// save going.

#include "ui/MainComponent.h"

#include "library/Backup.h"
#include "ui/DevFrameRecorder.h"
#include "ui/SettingsWindow.h"

#include "library/RemoteCommand.h"
#include "package/TolvaPackage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
// The blue that setPlayButtonState paints on the play button in both states, so the colour does
// not change between Play and Pause.
const juce::Colour playButtonColour{0, 164, 235};

// The SoundFont a fresh installation plays with: the system's General MIDI font.
juce::File systemGeneralMidiSoundFont()
{
    // The candidates are tried in this order and the first that exists wins; if none exists an
    // empty File comes back, which loadStartingSoundFont treats as nothing to load.
    for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                             "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"})
        if (juce::File(path).existsAsFile())
            return juce::File(path);
    return {};
}

juce::String shownSoundFontName(const juce::File& file)
{
    const auto name = file.getFileName();
    // Names longer than 27 characters keep their first 24 plus "...", which is again 27
    // characters; a 30-character name is cut, while a name of exactly 27 is shown whole.
    return name.length() > 27 ? name.substring(0, 24) + "..." : name;
}
} // namespace

//==============================================================================
void MainComponent::applyStoredPlayerSettings()
{
    auto* settings = settingsStore->settings();
    // Nothing is applied unless both the settings and the engine exist; the routing calls below
    // assume routing is set whenever these checks pass.
    if (settings == nullptr || engine == nullptr)
        return;
    SynthSettings synth;
    // Keys never stored fall back to their defaults: 50 for the gain and three of the reverb
    // values, and 10 for the reverb level.
    synth.gain = settings->getIntValue("synth.gain", 50);
    synth.reverbRoom = settings->getIntValue("synth.reverbRoom", 50);
    synth.reverbDamp = settings->getIntValue("synth.reverbDamp", 50);
    synth.reverbWidth = settings->getIntValue("synth.reverbWidth", 50);
    synth.reverbLevel = settings->getIntValue("synth.reverbLevel", 10);
    engine->setSynthSettings(synth);
    routing->setMainRoute(settings->getIntValue("main.route", OutputRouting::stereoBase));
    routing->setClickRoute(settings->getIntValue("click.route", OutputRouting::autoRoute));
    // Family 7 is the click (updateMeters labels it CLICK); whether it starts enabled comes from
    // click.onAtStart, which is on by default.
    engine->setFamilyEnabled(7, settings->getBoolValue("click.onAtStart", true));
    // Families 0 to 6 each read a stem route under "stem.route.N", defaulting to 0; the click's
    // route was set separately above.
    for (int i = 0; i < 7; ++i)
        routing->setStemRoute(i, settings->getIntValue("stem.route." + juce::String(i), 0));
    engine->setClickOffsetMs(settings->getIntValue("click.offsetMs", 0));
}

void MainComponent::loadStartingSoundFont()
{
    if (engine == nullptr)
        return;
    // The source is chosen in order: the stored soundFontPath, then the system General MIDI font,
    // then nothing at all, which leaves the button text unchanged.
    juce::File file;
    if (auto* settings = settingsStore->settings())
        file = juce::File::createFileWithoutCheckingPath(settings->getValue("soundFontPath"));
    if (!file.existsAsFile())
        file = systemGeneralMidiSoundFont();
    if (!file.existsAsFile())
        return;
    std::string error;
    // A failure is only written to stderr, with no dialog, and the button keeps its previous text.
    if (engine->loadSoundFont(file.getFullPathName().toStdString(), error))
        soundFontButton.setButtonText(shownSoundFontName(file));
    else
        std::cerr << "[FluidSynth] " << error << "\n";
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // While audioLost is set, checkAudioDevice closes and reopens the device itself; returning
    // here keeps those closes from being saved as the user's device state.
    if (audioLost)
        return; // closing the lost device is not the user's choice of device
    // The device changed: keep every output on and remember the device for the next start.
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        deviceManager.getAudioDeviceSetup(setup);
        // At most 64 outputs are enabled, the same bound checkAudioDevice asks for when it
        // reopens; a device with 10 outputs gets bits 0 to 9 set.
        const int outputs = std::min(64, device->getOutputChannelNames().size());
        juce::BigInteger all;
        all.setRange(0, outputs, true);
        // The device is reset only when its channel mask differs, so a callback that finds every
        // output already on does not reopen the device again.
        if (setup.outputChannels != all)
        {
            setup.outputChannels = all;
            // Without clearing useDefaultOutputChannels, the explicit mask could be replaced by
            // the default outputs.
            setup.useDefaultOutputChannels = false;
            deviceManager.setAudioDeviceSetup(setup, true);
        }
    }
    // The device state is saved after every change that is not a loss, including the reset above,
    // so the next start opens the same device with every output on.
    if (auto* settings = settingsStore->settings())
        if (auto state = deviceManager.createStateXml())
        {
            settings->setValue("audioDeviceState", state.get());
            settingsStore->saveIfNeeded();
        }
}

bool MainComponent::hasOpenAudioDevice() const
{
    // All three must hold: a current device, a routing object, and routing reporting itself
    // prepared. play, updateReadiedNext and playerSampleRate depend on this.
    return deviceManager.getCurrentAudioDevice() != nullptr && routing != nullptr && routing->isPrepared();
}

double MainComponent::playerSampleRate() const
{
    // Without an open device, or with a routing that reports no rate, 48000 is used, so songs can
    // still be read and timed; at that rate a length of 480000 samples shows as 10 s.
    if (hasOpenAudioDevice() && routing->getDeviceSampleRate() > 0.0)
        return routing->getDeviceSampleRate();
    return 48000.0;
}

void MainComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    if (routing != nullptr)
        routing->prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    // Without routing the buffer is cleared, so the device plays silence instead of whatever the
    // buffer held.
    if (routing != nullptr)
        routing->getNextAudioBlock(bufferToFill);
    else
        bufferToFill.clearActiveBufferRegion();
}

void MainComponent::releaseResources()
{
    if (routing != nullptr)
        routing->releaseResources();
}

//==============================================================================
void MainComponent::showMessage(const juce::String& title, const juce::String& message)
{
    // The dialog has only an OK button and an empty callback, so it only informs.
    auto dialog = std::make_unique<StyledDialog>(message, std::nullopt, "OK", false, [](const juce::String&) {});
    StyledDialog::show(title, std::move(dialog), this);
}

void MainComponent::openFile(const juce::File& file)
{
    // The file loads on its own: not from a setlist, with no entry, -1 for both indexes, and not
    // as an insert.
    loadMidiFile(file, false, nullptr, -1, -1, false);
}

void MainComponent::startLoad(const std::optional<TransportFlow::LoadRequest>& request, bool playAfter)
{
    // An empty request, meaning the flow had nothing to load, does nothing, and play is not called
    // either.
    if (!request)
        return;
    loadMidiFile(request->file, request->fromSetlist, request->hasEntry ? &request->entry : nullptr, request->songIndex,
                 request->setlistIndex, request->isInsert);
    // The row is selected only when the request asks for it and its setlist is the one shown, so a
    // song from another setlist does not move the visible selection.
    if (request->selectRow && request->setlistIndex == library.selectedSetlist)
        songList.selectRow(request->songIndex);
    // For a package, play finds packageLoader still set and only sets playWhenLoaded, so playback
    // begins in packageLoadFinished.
    if (playAfter)
        play();
}

void MainComponent::loadMidiFile(const juce::File& file, bool fromSetlist, const SongEntry* entry, int songIndex,
                                 int setlistIndex, bool isInsert)
{
    // The text passed to transportRequest names the call and its arguments, for example
    // "loadMidiFile /songs/a.mid setlist 2:5 entry" for a setlist entry at setlist 2, song 5.
    transportRequest("loadMidiFile " + file.getFullPathName() + (fromSetlist ? " setlist " : " ")
                     + juce::String(setlistIndex) + ":" + juce::String(songIndex) + (entry != nullptr ? " entry" : "")
                     + (isInsert ? " insert" : ""));
    // A missing file is reported and the current song stays loaded and keeps its transport state;
    // any package load already running is not cancelled.
    if (!file.existsAsFile())
    {
        showMessage("File not found", "This MIDI file can no longer be found:\n" + file.getFullPathName());
        return;
    }
    // A package load still in flight is cancelled before this one starts, so at most one
    // packageLoader exists and an old completion cannot replace this song.
    cancelRunningLoad();

    TransportFlow::LoadRequest load;
    load.file = file;
    load.fromSetlist = fromSetlist;
    load.hasEntry = entry != nullptr;
    if (entry != nullptr)
        load.entry = *entry;
    load.songIndex = songIndex;
    load.setlistIndex = setlistIndex;
    load.isInsert = isInsert;

    // A package opens in the background: the transport stops first, the request waits in
    // pendingLoad, and the loaded song arrives through packageLoadFinished.
    if (TolvaPackage::isPackage(file))
    {
        if (engine != nullptr)
            engine->stop();
        if (routing != nullptr)
            routing->transportRunning = false;
        setPlayButtonState(false);
        pendingLoad = load;
        // This clears a play pressed during an earlier load; a play pressed during this load sets
        // it again.
        playWhenLoaded = false;
        // Each loader gets a fresh number from loadCounter, which the next-song loader shares;
        // packageLoadFinished ignores any number that is not the current loader's.
        const int number = loadCounter++;
        // If the component is gone when the loader finishes, the weak reference is empty and the
        // callback does nothing.
        juce::WeakReference<MainComponent> weakThis(this);
        packageLoader = std::make_unique<PackageLoader>(file, playerSampleRate(), number,
                                                        [weakThis](int finished)
                                                        {
                                                            if (auto* self = weakThis.get())
                                                                self->packageLoadFinished(finished);
                                                        });
        // The overlay shows the setlist entry's name when it has one, otherwise the file name
        // without its extension.
        const auto title =
            (entry != nullptr && entry->name.isNotEmpty()) ? entry->name : file.getFileNameWithoutExtension();
        loadingOverlay->start(title, packageLoader.get());
        return;
    }
    // A plain MIDI file is read at once on this thread, with hasTiming set to true and no stems.
    completeLoad(load, file, nullptr, true);
}

void MainComponent::cancelPackageLoad()
{
    transportRequest("cancelPackageLoad");
    // This is the same teardown a new load performs, so the current song stays loaded.
    cancelRunningLoad();
}

void MainComponent::cancelRunningLoad()
{
    if (packageLoader != nullptr)
    {
        // The cancel flag is set before the loader is destroyed, and the overlay is closed even
        // when no loader was running.
        packageLoader->progress.cancel = true;
        packageLoader.reset();
    }
    if (loadingOverlay != nullptr)
        loadingOverlay->finish();
    playWhenLoaded = false;
}

void MainComponent::packageLoadFinished(int number)
{
    // Stale completions are ignored: if loader 3 was replaced by loader 4, a late callback
    // carrying 3 returns here.
    if (packageLoader == nullptr || packageLoader->getRequestId() != number)
        return;
    loadingOverlay->finish();
    // The result is copied before reset because reset destroys the loader that holds it.
    const auto result = packageLoader->result;
    packageLoader.reset();
    // Both a cancel and an error drop a pending play; only an error shows a message, and the
    // previous song stays loaded.
    if (result.cancelled)
    {
        playWhenLoaded = false;
        return;
    }
    if (result.error.isNotEmpty())
    {
        playWhenLoaded = false;
        showMessage("Could not load .tolva", result.error);
        return;
    }
    // pendingLoad was stored when this loader started, and any newer load replaces the loader, so
    // the request and the result belong together.
    completeLoad(pendingLoad, result.midiFile, result.stems, result.hasTiming);
    if (playWhenLoaded)
    {
        playWhenLoaded = false;
        play();
    }
}

std::shared_ptr<Song> MainComponent::readSong(const TransportFlow::LoadRequest& load, const juce::File& midiFile,
                                              bool hasTiming, juce::String& error)
{
    try
    {
        std::shared_ptr<Song> song;
        {
            // The lock covers only the reader's work; the score is applied after it is released.
            const std::lock_guard<std::mutex> reading(songReadMutex);
            // Reading at playerSampleRate makes the song's sample positions match the rate the
            // engine is set to in completeLoad.
            song = std::make_shared<Song>(reader.read(midiFile.getFullPathName().toStdString(), playerSampleRate()));
        }
        song->hasTiming = hasTiming;
        // applyScore reads the package itself (load.file), not the extracted midiFile it was
        // given.
        if (TolvaPackage::isPackage(load.file))
            TolvaPackage::applyScore(load.file, *song);
        return song;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return nullptr;
    }
}

void MainComponent::completeLoad(const TransportFlow::LoadRequest& load, const juce::File& midiFile,
                                 std::shared_ptr<const StemSet> stems, bool hasTiming)
{
    const double rate = playerSampleRate();
    juce::String error;
    const auto song = readSong(load, midiFile, hasTiming, error);
    // On failure nothing has changed yet: the old song, its stems and any readied next song
    // remain.
    if (song == nullptr)
    {
        showMessage("Could not load MIDI", error);
        return;
    }

    // The readied gapless song is dropped before the new song is adopted; updateReadiedNext
    // prepares a fresh one on a later tick if its conditions hold.
    dropReadiedNext();
    // The flow learns about the stems before adoptLoadedSong calls songLoaded and reads the
    // transpose and volume back from it.
    flow.setHasStems(stems != nullptr);
    if (engine != nullptr)
        engine->setStems(stems);
    adoptLoadedSong(load, song, stems);

    if (routing != nullptr)
        routing->transportRunning = false;
    setPlayButtonState(false);
    // The engine is stopped, its rate matched, and then given the song; routing gets the same song
    // so that both play from one object.
    if (engine != nullptr)
    {
        engine->stop();
        if (engine->getSampleRate() != rate)
            engine->setSampleRate(rate);
        engine->loadSong(currentSong);
        routing->setCurrentSong(currentSong);
    }

    // The displays refresh after the engine holds the new song, so updateTransportDisplay reads
    // the new length.
    updateChannelModel();
    updateSongDisplay();
    songList.repaint();
    setlistList.repaint();
}

void MainComponent::adoptLoadedSong(const TransportFlow::LoadRequest& load, std::shared_ptr<const Song> song,
                                    std::shared_ptr<const StemSet> stems)
{
    // Transposing is offered only for songs without stems, matching readyNextSong, which forces a
    // transpose of 0 for stem songs.
    transposeDown.setEnabled(stems == nullptr);
    transposeUp.setEnabled(stems == nullptr);
    // Without stems all eight names stay empty.
    std::array<std::string, 8> names{};
    if (stems != nullptr)
        names = stems->familyLabels;
    showFamilyNames(names);

    currentSong = std::move(song);
    currentFile = load.file;
    // songLoaded comes first so that the transpose and volume read next belong to the new load.
    flow.songLoaded(load);
    // With persist false, applying the song's own values does not write them back to its entry.
    setTranspose(flow.getTranspose(), false);
    setSongVolume(flow.getSongVolume(), false);

    channelModel->setSong(currentSong);
    beatIndicator.setSong(currentSong);
    webServer->setSong(currentSong);
    webServer->setSongTitle(
        (flow.getCurrentName().isNotEmpty() ? flow.getCurrentName() : load.file.getFileNameWithoutExtension())
            .toStdString());
}

//==============================================================================
void MainComponent::updateReadiedNext()
{
    // Readying needs all of these: gapless on, an engine, a current song, no package load running,
    // Auto Next on, and an open device. If any is missing, whatever was readied is dropped.
    if (!gaplessEnabled || engine == nullptr || currentSong == nullptr || packageLoader != nullptr
        || !continuousPlayToggle.getToggleState() || !hasOpenAudioDevice())
    {
        dropReadiedNext();
        return;
    }
    // peek does not advance the flow; completeGaplessChange advances it with playNextInSetlist
    // once the engine has switched.
    const auto request = flow.peekNextInSetlist(selectedSongRow());
    if (!request)
    {
        dropReadiedNext();
        return;
    }
    const auto& entry = request->entry;
    // The key joins the path, the entry's transpose and volume (0 without an entry), the muted
    // channel mask, the sample rate and the file's modification time. Any change, such as the next
    // entry's transpose going from 2 to 3, readies the song again.
    const auto key = request->file.getFullPathName() + "\n" + juce::String(request->hasEntry ? entry.transpose : 0)
                     + "\n" + juce::String(request->hasEntry ? entry.volume : 0) + "\n"
                     + juce::String(static_cast<juce::int64>(channelModel->mutedForEverySong())) + "\n"
                     + juce::String(playerSampleRate()) + "\n"
                     + juce::String(request->file.getLastModificationTime().toMilliseconds());
    // With the same key nothing is redone, so the 20 Hz timer does not re-read the next song on
    // every tick.
    if (key == readiedKey)
        return;
    dropReadiedNext();
    readiedKey = key;
    readiedRequest = *request;
    if (TolvaPackage::isPackage(request->file))
    {
        // Opened in the background like any package; readied when its stems are in.
        const int number = loadCounter++;
        juce::WeakReference<MainComponent> weakThis(this);
        nextPackageLoader = std::make_unique<PackageLoader>(request->file, playerSampleRate(), number,
                                                            [weakThis](int finished)
                                                            {
                                                                if (auto* self = weakThis.get())
                                                                    self->nextPackageLoaded(finished);
                                                            });
        return;
    }
    // A plain MIDI file is read and handed to the engine right away, on this thread.
    readyNextSong(*request, request->file, nullptr, true);
}

void MainComponent::nextPackageLoaded(int number)
{
    // A completion from a dropped or replaced loader is ignored.
    if (nextPackageLoader == nullptr || nextPackageLoader->getRequestId() != number)
        return;
    const auto result = nextPackageLoader->result;
    nextPackageLoader.reset();
    if (result.cancelled || result.error.isNotEmpty())
        return; // left to the flow at the end of the song, which reports it
    // readiedRequest was set just before this loader started, and dropReadiedNext destroys the
    // loader whenever it is replaced, so the request matches the result.
    readyNextSong(readiedRequest, result.midiFile, result.stems, result.hasTiming);
}

void MainComponent::readyNextSong(const TransportFlow::LoadRequest& request, const juce::File& midiFile,
                                  std::shared_ptr<const StemSet> stems, bool hasTiming)
{
    juce::String error;
    const auto song = readSong(request, midiFile, hasTiming, error);
    // readiedKey stays set after a failure, so the same song is not tried again until its key
    // changes.
    if (song == nullptr)
        return; // the flow at the end of the song loads it and reports the error
    FluidSynthEngine::NextSong next;
    next.song = song;
    next.stems = stems;
    // Stems or a missing entry give a transpose of 0; otherwise the entry's value is clamped to
    // -12..12, so 15 becomes 12.
    next.transpose = stems != nullptr || !request.hasEntry ? 0 : juce::jlimit(-12, 12, request.entry.transpose);
    // The entry's volume is clamped to -24..12 dB, so -30 becomes -24; without an entry it is 0.
    next.volumeDb = static_cast<float>(request.hasEntry ? juce::jlimit(-24, 12, request.entry.volume) : 0);
    next.mutedChannels = channelModel->mutedForEverySong();
    // Each readied song gets a new token; a readiedToken of 0 means nothing is readied, which is
    // what dropReadiedNext and completeGaplessChange test.
    next.token = ++lastToken;
    // If the engine refuses the song, nothing is recorded as readied, but readiedKey stays set
    // until the key changes.
    if (!engine->prepareNextSong(next))
        return;
    readiedToken = next.token;
    readiedSong = song;
    readiedStems = stems;
}

void MainComponent::dropReadiedNext()
{
    if (nextPackageLoader != nullptr)
    {
        nextPackageLoader->progress.cancel = true;
        nextPackageLoader.reset();
    }
    // The engine is told to cancel only when a song was actually handed to it.
    if (readiedToken != 0 && engine != nullptr)
        engine->cancelNextSong();
    readiedToken = 0;
    // Clearing the key lets updateReadiedNext ready a song again on the next tick.
    readiedKey = {};
    readiedSong.reset();
    readiedStems.reset();
}

void MainComponent::completeGaplessChange()
{
    if (engine == nullptr)
        return;
    engine->collectRetired();
    // The engine reports the token of the song it last switched to by itself; a token already seen
    // means no new switch has happened.
    const auto token = engine->switchedSongToken();
    if (token == seenSwitchToken)
        return;
    seenSwitchToken = token;
    // A switch to any token other than the readied one is recorded in seenSwitchToken but not
    // adopted.
    if (token != readiedToken)
        return;
    // The readied state is moved out and cleared before the flow is asked, because startLoad or
    // stop below may run.
    auto song = std::move(readiedSong);
    auto stems = std::move(readiedStems);
    const auto readied = readiedRequest;
    readiedToken = 0;
    readiedKey = {};

    // The flow goes on as at the end of any song; the engine is already playing what it names.
    const auto request = flow.playNextInSetlist(selectedSongRow());
    if (!request || request->file != readied.file)
    {
        // The flow changed in the last moment: it has the final word.
        if (request)
            startLoad(request, true);
        else
            stop();
        return;
    }
    flow.setHasStems(stems != nullptr);
    // The engine is not given the song again because it is already playing it; routing is told
    // explicitly because adoptLoadedSong does not do that.
    adoptLoadedSong(*request, song, stems);
    routing->setCurrentSong(currentSong);
    if (request->selectRow && request->setlistIndex == library.selectedSetlist)
        songList.selectRow(request->songIndex);
    updateChannelModel();
    updateSongDisplay();
    songList.repaint();
    setlistList.repaint();
    // Renewing the session mark makes a restart after a crash name the new row.
    markPlayingSession(true);
    // The trace is printed only when TOLVA_STARTUP_TRACE is set to a non-empty value.
    if (const char* trace = std::getenv("TOLVA_STARTUP_TRACE"); trace != nullptr && *trace != '\0')
        std::fprintf(stderr, "went on to: %s\n", request->file.getFullPathName().toRawUTF8());
}

//==============================================================================
void MainComponent::setPlayButtonState(bool playing)
{
    playButton.setButtonText(playing ? "Pause" : "Play");
    playButton.setColour(juce::TextButton::buttonColourId, playButtonColour);
}

bool MainComponent::isEnginePlaying() const
{
    return engine != nullptr && engine->isPlaying();
}

void MainComponent::play()
{
    transportRequest("play");
    // While a package loads, play only asks for playback once it is loaded; pressing it again does
    // not undo the request.
    if (packageLoader != nullptr)
    {
        playWhenLoaded = true;
        return;
    }
    // Without a song, an engine or an open device nothing happens, and the button is left as it
    // was.
    if (currentSong == nullptr || engine == nullptr || !hasOpenAudioDevice())
        return;
    // Play toggles, and pausing stops the engine without seeking, so play goes on from the same
    // place; stop() rewinds instead.
    if (engine->isPlaying())
    {
        engine->stop();
        routing->transportRunning = false;
        setPlayButtonState(false);
    }
    else
    {
        engine->start();
        // transportRunning follows whether the engine really started, so the button reads Pause
        // only if it did.
        routing->transportRunning = engine->isPlaying();
        setPlayButtonState(routing->transportRunning.load());
    }
    updateTransportDisplay();
}

void MainComponent::stop()
{
    transportRequest("stop");
    // A pending play-when-loaded is cancelled, but the package load itself keeps running.
    playWhenLoaded = false;
    if (engine != nullptr)
    {
        engine->stop();
        // Unlike a pause, stop rewinds to the start of the song.
        engine->seekSamples(0);
    }
    if (routing != nullptr)
        routing->transportRunning = false;
    setPlayButtonState(false);
    updateTransportDisplay();
}

void MainComponent::panic()
{
    transportRequest("panic");
    if (engine != nullptr)
        engine->panic();
}

void MainComponent::setTranspose(int semitones, bool persist)
{
    transportRequest("setTranspose " + juce::String(semitones) + (persist ? " persist" : ""));
    // The value the flow returns, not the one requested, is what the label, the engine and the web
    // page receive.
    const int value = flow.setTranspose(semitones, persist);
    if (persist)
        songList.repaint();
    transposeLabel.setText(TransportFlow::transposeText(value), juce::dontSendNotification);
    if (engine != nullptr)
        engine->setTranspose(value);
    webServer->setTranspose(value);
}

void MainComponent::setSongVolume(int dB, bool persist)
{
    transportRequest("setSongVolume " + juce::String(dB) + (persist ? " persist" : ""));
    const int value = flow.setSongVolume(dB, persist);
    if (persist)
        songList.repaint();
    // The label is built from both the requested dB and the value the flow accepted.
    volumeLabel.setText(TransportFlow::volumeText(dB, value), juce::dontSendNotification);
    if (engine != nullptr)
        engine->setSongVolumeDb(static_cast<float>(value));
}

int MainComponent::selectedSongRow() const
{
    return songList.getSelectedRow();
}

void MainComponent::jumpToSetlistSong(int setlist, int row, bool play)
{
    startLoad(flow.jumpToSetlistSong(setlist, row), play);
}

void MainComponent::playFromSearch(int setlist, int row, SearchAction action)
{
    transportRequest("playFromSearch " + juce::String(setlist) + ":" + juce::String(row) + " "
                     + juce::String(static_cast<int>(action)));
    const auto request = flow.playFromSearch(setlist, row, action, isEnginePlaying(), selectedSongRow());
    // An empty request means the flow only queued the song, so the display is refreshed for
    // "Next:" to name it.
    if (!request)
    {
        updateSongDisplay(); // queued: "Next:" names it
        return;
    }
    // Every action other than Load plays after loading, including a Queue that the flow turned
    // into a load.
    startLoad(request, action != SearchAction::Load);
}

void MainComponent::playNextInSetlist(bool playAfter)
{
    startLoad(flow.playNextInSetlist(selectedSongRow()), playAfter);
}

void MainComponent::skipToNextSong()
{
    transportRequest("skipToNextSong");
    // Playback continues only if something was already playing, so skipping while stopped only
    // loads the next song.
    startLoad(flow.skipToNextSong(selectedSongRow()), isEnginePlaying());
}

void MainComponent::resumeSetlistPosition()
{
    transportRequest("resumeSetlistPosition");
    // The position is taken from the flow, so a second call finds none and returns.
    const auto position = flow.takeResumePosition();
    if (!position)
        return;
    library.selectedSetlist = position->first;
    refreshSetlistModel();
    refreshSongModel();
    // A negative row selects the setlist only; no song is selected or loaded.
    if (position->second >= 0)
        songList.selectRow(position->second);
}

juce::String MainComponent::resumeLabel() const
{
    return flow.resumeLabel();
}

void MainComponent::loadMidi()
{
    transportRequest("loadMidi");
    // The chooser opens in the current file's folder when that file still exists, otherwise in the
    // default place.
    auto start = currentFile.existsAsFile() ? currentFile.getParentDirectory() : juce::File();
    // The chooser is kept as a member because it must outlive this call while the asynchronous
    // dialog is open.
    fileChooser = std::make_unique<juce::FileChooser>("Select MIDI file", start,
                                                      "*.mid;*.midi;*.MID;*.MIDI;*.kar;*.KAR;*.tolva;*.TOLVA");
    juce::WeakReference<MainComponent> weakThis(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [weakThis](const juce::FileChooser& chooser)
                             {
                                 auto* self = weakThis.get();
                                 // A cancelled dialog yields a result that does not exist, so
                                 // nothing is opened.
                                 if (self != nullptr && chooser.getResult().existsAsFile())
                                     self->openFile(chooser.getResult());
                             });
}

void MainComponent::selectSoundFont()
{
    transportRequest("selectSoundFont");
    if (engine == nullptr)
        return;
    const auto current = juce::File::createFileWithoutCheckingPath(engine->soundFontPath());
    fileChooser = std::make_unique<juce::FileChooser>("Select SoundFont", current.getParentDirectory(), "*.sf2;*.SF2");
    juce::WeakReference<MainComponent> weakThis(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [weakThis](const juce::FileChooser& chooser)
                             {
                                 auto* self = weakThis.get();
                                 const auto file = chooser.getResult();
                                 if (self == nullptr || !file.existsAsFile())
                                     return;
                                 juce::String error;
                                 // Unlike the starting font, a font chosen here shows its error in
                                 // a dialog.
                                 if (!self->useSoundFont(file, error))
                                     self->showMessage("Could not load SoundFont", error);
                             });
}

bool MainComponent::useSoundFont(const juce::File& file, juce::String& error)
{
    if (engine == nullptr)
        return false;
    std::string message;
    // The path is saved only after the engine loads the font, so a font that fails never becomes
    // the starting font.
    if (!engine->loadSoundFont(file.getFullPathName().toStdString(), message))
    {
        error = juce::String(message);
        return false;
    }
    if (auto* settings = settingsStore->settings())
    {
        settings->setValue("soundFontPath", file.getFullPathName());
        settingsStore->saveIfNeeded();
    }
    soundFontButton.setButtonText(shownSoundFontName(file));
    return true;
}

//==============================================================================
void MainComponent::updateSongDisplay()
{
    // With no song, or a file that has gone, the labels keep their old text.
    if (currentSong == nullptr || !currentFile.existsAsFile())
        return;
    const auto name = flow.getCurrentName();
    titleLabel.setText(name.isNotEmpty() ? name : currentFile.getFileNameWithoutExtension(),
                       juce::dontSendNotification);
    const auto* next = flow.nextSetlistEntry();
    // Without a next entry the label reads "Next: -".
    nextLabel.setText(next != nullptr ? "Next: " + next->shownName(false) : juce::String("Next: -"),
                      juce::dontSendNotification);
    updateSetlistLabel();
    updateTransportDisplay();
}

double MainComponent::songSecondsLeft() const
{
    if (engine == nullptr)
        return 0.0;
    const double rate = playerSampleRate();
    // At 48000 Hz, a length of 480000 and a position of 120000 give 10 - 2.5 = 7.5 seconds left.
    return static_cast<double>(engine->lengthSamples()) / rate - static_cast<double>(engine->positionSamples()) / rate;
}

void MainComponent::updateSetlistLabel()
{
    auto text = currentSong != nullptr ? flow.setlistLabel(songSecondsLeft()) : juce::String();
    // A device problem is put before the setlist text, separated by three spaces; a lost device
    // takes precedence over a missing one.
    if (audioLost)
        text = "Audio device lost" + (text.isNotEmpty() ? "   " + text : juce::String());
    else if (devicesStarted && deviceManager.getCurrentAudioDevice() == nullptr)
        text = "No audio device" + (text.isNotEmpty() ? "   " + text : juce::String());
    // The label is set only when its text changes, because this runs on every timer tick.
    if (setlistStatusLabel.getText() != text)
        setlistStatusLabel.setText(text, juce::dontSendNotification);
}

void MainComponent::updateTransportDisplay()
{
    // With no song or engine, the display shows zero and the transport is marked stopped.
    if (currentSong == nullptr || engine == nullptr)
    {
        positionLabel.setText("00:00", juce::dontSendNotification);
        lengthLabel.setText("00:00", juce::dontSendNotification);
        positionSlider.setValue(0.0, juce::dontSendNotification);
        if (routing != nullptr)
            routing->transportRunning = false;
        setPlayButtonState(false);
        return;
    }
    const double rate = playerSampleRate();
    const auto position = engine->positionSamples();
    const auto length = engine->lengthSamples();
    positionLabel.setText(TransportFlow::formatTime(static_cast<double>(position) / rate), juce::dontSendNotification);
    lengthLabel.setText(TransportFlow::formatTime(static_cast<double>(length) / rate), juce::dontSendNotification);
    // The slider is not moved while the user drags it; with a position of 120000 in a length of
    // 480000 it shows 0.25, and a zero length shows 0.
    if (!sliderDragging)
        positionSlider.setValue(
            length < 1 ? 0.0 : juce::jlimit(0.0, 1.0, static_cast<double>(position) / static_cast<double>(length)),
            juce::dontSendNotification);

    const bool playing = engine->isPlaying();
    const bool playingBefore = wasPlaying;
    // wasPlaying keeps the state from the previous tick, which the end-of-song check below needs.
    wasPlaying = playing;
    // The session mark follows the engine itself, so a stop the engine makes on its own also
    // clears it.
    if (playing != sessionMarked)
        markPlayingSession(playing);
    // The engine's state is authoritative: the routing flag and the button are corrected to match
    // it.
    if (playing != routing->transportRunning.load())
    {
        routing->transportRunning = playing;
        setPlayButtonState(playing);
    }
    else if (playButton.getButtonText() != (playing ? "Pause" : "Play"))
        setPlayButtonState(playing);
    updateSetlistLabel();

    // The end of the song: the next one (the queued one first) is loaded, and plays with Auto Next.
    if (!playing && length > 0 && playingBefore && position >= length)
        playNextInSetlist(continuousPlayToggle.getToggleState());
}

void MainComponent::updateMeters()
{
    if (engine == nullptr)
        return;
    const auto peaks = engine->takeMeters();
    const int underruns = engine->takeStemUnderruns();
    const int audioMask = engine->stemFamilyMaskForCallback();
    lastAudioMask = audioMask;
    for (size_t i = 0; i < 8; ++i)
    {
        const float peak = peaks[i];
        // The peak is converted to decibels and raised by 48, so -48 dBFS maps to 0 and 0 dBFS to
        // 48; peaks at or below 0.00001 count as -52.
        const float level = peak > 0.00001f ? 20.0f * std::log10(peak) + 48.0f : -52.0f;
        // Dividing by 48 and clamping gives 0..1; a peak of 0.5 gives about 41.98 / 48, roughly
        // 0.875.
        const float target = juce::jlimit(0.0f, 1.0f, level / 48.0f);
        // The meter rises at once but falls by 0.82 times its level minus 0.01 per tick, never
        // below the target: from 1.0 toward 0 it shows 0.81, then about 0.654.
        float shown = target > shownLevels[i] ? target : std::max(shownLevels[i] * 0.82f - 0.01f, target);
        if (shown < 0.005f)
            shown = 0.0f;
        shownLevels[i] = shown;
        // The meter is only given a new level when it moves by more than 0.004, which saves
        // repaints.
        if (std::abs(shown - paintedLevels[i]) > 0.004f)
        {
            paintedLevels[i] = shown;
            families[i]->meter.setLevel(shown);
        }
        const int bit = 1 << static_cast<int>(i);
        // The pill follows a priority: BUFFER for an underrun, then AUDIO for a stem family, then
        // CLICK for family 7, then MIDI.
        if ((underruns & bit) != 0)
            families[i]->pill.setPill("BUFFER", juce::Colour(245, 166, 35));
        else if ((audioMask & bit) != 0)
            families[i]->pill.setPill("AUDIO", juce::Colour(0, 164, 235));
        else if (i == 7)
            families[i]->pill.setPill("CLICK", juce::Colour(160, 164, 178));
        else
            families[i]->pill.setPill("MIDI", juce::Colour(160, 120, 255));
    }
}

void MainComponent::timerCallback()
{
    // 0. A device that stopped calling back is noticed and opened again; a song the engine went on
    //    to by itself is taken into the flow, and the next one readied.
    checkAudioDevice();
    // A switch is adopted before the next song is readied, so the readied song follows the song
    // now playing.
    completeGaplessChange();
    updateReadiedNext();

    // 1. The transport display (and the flow at the end of a song), the channel table.
    updateTransportDisplay();
    channelTable.repaint();

    // 2. to 5. The web server: position, transport, meters, where the set stands.
    // 3. Family levels.
    updateMeters();
    feedWebServer();

    // 6. The family controls follow the engine (remote and controller moves).
    if (engine != nullptr)
    {
        // The controls are set without notifications, so following the engine does not echo back
        // as a user change.
        const auto settings = engine->getAllFamilySettings();
        for (size_t i = 0; i < 8; ++i)
        {
            auto& family = *families[i];
            if (static_cast<int>(family.slider.getValue()) != settings[i].volume)
            {
                family.slider.setValue(settings[i].volume, juce::dontSendNotification);
                family.valueLabel.setText(juce::String(settings[i].volume), juce::dontSendNotification);
            }
            if (family.button.getToggleState() != settings[i].enabled)
                family.button.setToggleState(settings[i].enabled, juce::dontSendNotification);
        }
    }

    // 7. The family settings as shown, to the page.
    syncFamilySettingsToWebServer();

    // 8. The deferred save.
    if (library.tickDeferredSave())
        savePersistentState();

    // The controller's LEDs, the MIDI devices plugged in or out, and a render that finished.
    updateControllerLeds();
    pollMidiDevices();
    pollRender();

    // 9. "Next" is enabled when there is a song to go to.
    const bool next = flow.hasNextSong(selectedSongRow());
    // The button is touched only when its state changes.
    if (next != nextEnabled)
    {
        nextEnabled = next;
        nextButton.setEnabled(next);
    }
}

//==============================================================================
// While a setlist song plays, the settings file names it ("session.playing" = "setlist:row"), so
// that a start after a crash or a power cut comes back to it; a pause, a stop and a clean quit
// remove the mark.
void MainComponent::markPlayingSession(bool playing)
{
    // sessionMarked is updated even without settings, so updateTransportDisplay does not call this
    // again on every tick.
    sessionMarked = playing;
    auto* settings = settingsStore->settings();
    if (settings == nullptr)
        return;
    const int row = flow.currentRowInPlayingSetlist();
    // Only a setlist song with a valid row is marked, as "setlist:row"; setlist 2, row 5 gives
    // "2:5".
    if (playing && flow.isFromSetlist() && row >= 0)
        settings->setValue("session.playing", juce::String(flow.getPlayingSetlist()) + ":" + juce::String(row));
    else if (settings->containsKey("session.playing"))
        settings->removeValue("session.playing");
    else
        return;
    settingsStore->saveInBackground();
}

void MainComponent::restorePlayingSession()
{
    auto* settings = settingsStore->settings();
    if (settings == nullptr || !settings->containsKey("session.playing"))
        return;
    const auto mark = settings->getValue("session.playing");
    // The mark is removed and saved before it is used, so it can be restored only once.
    settings->removeValue("session.playing");
    settingsStore->saveInBackground();

    // "2:5" gives setlist 2 and row 5; a part that is not a number reads as 0.
    const int setlist = mark.upToFirstOccurrenceOf(":", false, false).getIntValue();
    const int row = mark.fromFirstOccurrenceOf(":", false, false).getIntValue();
    // A mark that falls outside the current library is dropped without loading anything.
    if (setlist < 0 || setlist >= static_cast<int>(library.setlists.size()) || row < 0
        || row >= static_cast<int>(library.setlists[static_cast<size_t>(setlist)].songs.size()))
        return;
    library.selectedSetlist = setlist;
    refreshSetlistModel();
    refreshSongModel();
    const auto request = flow.jumpToSetlistSong(setlist, row);
    // The restored song is loaded but not played.
    startLoad(request, false);
    if (const char* trace = std::getenv("TOLVA_STARTUP_TRACE"); trace != nullptr && *trace != '\0' && request)
        std::fprintf(stderr, "restored: %d:%d %s\n", setlist, row, request->file.getFullPathName().toRawUTF8());
}

//==============================================================================
void MainComponent::startWebRemote()
{
    // The volume callback captures the engine pointer itself, not the component, and calls the
    // engine directly from the server's thread.
    auto* player = engine.get();
    webServer->setFamilyVolumeCallback(
        [player](int32_t family, int32_t volume, bool enabled)
        {
            // Straight to the engine (its setters are safe from any thread); the window follows it.
            if (player != nullptr)
            {
                player->setFamilyVolume(family, volume);
                player->setFamilyEnabled(family, enabled);
            }
        });
    juce::WeakReference<MainComponent> weakThis(this);
    webServer->setControlCallback(
        [weakThis](const std::string& command)
        {
            // Control commands are moved onto the message thread, and the weak reference skips
            // them if the component is gone.
            juce::MessageManager::callAsync(
                [weakThis, command]
                {
                    if (auto* self = weakThis.get())
                        self->dispatchRemoteCommand(command);
                });
        });
    webServer->setControlKey(webControlKey.toStdString());

    // The port comes from TOLVA_WEB_PORT when it is positive; an unset or non-numeric value reads
    // as 0, and port 80 is used.
    const int requested = juce::SystemStats::getEnvironmentVariable("TOLVA_WEB_PORT", {}).getIntValue();
    // If the server does not start, no mDNS responder is created.
    if (!webServer->start(requested > 0 ? requested : 80))
        return;
    juce::String host = defaultWebHostLabel;
    if (auto* settings = settingsStore->settings())
        host = settings->getValue("webHostName", defaultWebHostLabel);
    mdnsResponder = std::make_unique<MdnsResponder>();
    // A responder that fails to start is discarded.
    if (!mdnsResponder->start(host.toStdString()))
        mdnsResponder.reset();
}

void MainComponent::feedWebServer()
{
    webServer->setPositionSamples(engine != nullptr ? engine->positionSamples() : 0);
    const auto* next = flow.nextSetlistEntry();
    webServer->setTransportInfo(isEnginePlaying(), next != nullptr ? next->shownName(false).toStdString() : "");
    webServer->setMeters(shownLevels, static_cast<uint32_t>(lastAudioMask));

    WebServer::PlaybackContext context;
    context.selectedSetlist = library.selectedSetlist;
    // Without a flow cursor, the flow setlist and row keep their defaults in the context.
    if (const auto flowPosition = flow.flowCursor())
    {
        context.flowSetlist = flowPosition->setlist;
        context.flowRow = flowPosition->row;
    }
    context.resumeLabel = flow.resumeLabel().toStdString();
    // A remaining time of -1 means no song is loaded.
    context.remainingSeconds =
        currentSong != nullptr ? flow.setlistRemainingSeconds(songSecondsLeft(), &context.remainingApprox) : -1.0;
    webServer->setPlaybackContext(context);
}

void MainComponent::syncFamilySettingsToWebServer()
{
    std::array<int32_t, 8> volumes{};
    std::array<bool, 8> enabled{};
    for (size_t i = 0; i < 8; ++i)
    {
        // Slider values are rounded, so 49.6 is sent as 50.
        volumes[i] = static_cast<int32_t>(std::lround(families[i]->slider.getValue()));
        enabled[i] = families[i]->button.getToggleState();
    }
    webServer->setFamilySettings(volumes, enabled);
}

void MainComponent::dispatchRemoteCommand(const std::string& text)
{
    using Kind = RemoteCommand::Kind;
    // The command is parsed before anything is dispatched; Kind::none does nothing.
    const auto command = RemoteCommand::parse(text);
    switch (command.kind)
    {
        case Kind::play: play(); break;
        case Kind::stop: stop(); break;
        case Kind::next: skipToNextSong(); break;
        case Kind::resume: resumeSetlistPosition(); break;
        case Kind::load: playFromSearch(command.setlist, command.row, SearchAction::Load); break;
        case Kind::playNow: playFromSearch(command.setlist, command.row, SearchAction::PlayNow); break;
        case Kind::queue: playFromSearch(command.setlist, command.row, SearchAction::Queue); break;
        case Kind::jump: jumpToSetlistSong(command.setlist, command.row, true); break;
        case Kind::jumpNext:
        {
            // A jump is queued only while playing and only with indexes inside the library;
            // otherwise it jumps and plays at once.
            const bool valid =
                command.setlist >= 0 && command.setlist < static_cast<int>(library.setlists.size()) && command.row >= 0
                && command.row < static_cast<int>(library.setlists[static_cast<size_t>(command.setlist)].songs.size());
            if (isEnginePlaying() && valid)
            {
                flow.queueJump(command.setlist, command.row);
                updateSongDisplay();
            }
            else
                jumpToSetlistSong(command.setlist, command.row, true);
            break;
        }
        case Kind::seek:
            if (engine != nullptr)
                engine->seekSamples(static_cast<int64_t>(std::max(0.0, command.seconds) * playerSampleRate()));
            break;
        case Kind::click: families[static_cast<size_t>(command.family)]->button.triggerClick(); break;
        case Kind::snapshot:
        {
            const auto file = juce::File::createFileWithoutCheckingPath(juce::String(command.path));
            const auto image = createComponentSnapshot(getLocalBounds(), true, 1.0f);
            // The old file is deleted first because a juce::FileOutputStream on an existing file
            // appends to it.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            if (!out.openedOk() || !png.writeImageToStream(image, out))
                std::cerr << "[Remote] cannot write " << command.path << "\n";
            break;
        }
        case Kind::backupTo:
        {
            const auto path = juce::String(command.path);
            // Only absolute paths are accepted; a relative path and a failed write give the same
            // message.
            if (!juce::File::isAbsolutePath(path) || !writeBackup(juce::File(path)))
                std::cerr << "[Remote] cannot write a backup to " << command.path << "\n";
            break;
        }
        case Kind::restoreFrom:
        {
            const auto path = juce::String(command.path);
            const auto contents =
                juce::File::isAbsolutePath(path) ? Backup::read(juce::File(path)) : Backup::Contents{};
            if (contents.document != nullptr)
                applyBackup(*contents.document);
            else
                std::cerr << "[Remote] not a backup: " << command.path << "\n";
            break;
        }
        case Kind::record:
        {
            const auto path = juce::String(command.path);
            frameRecorder.reset(); // a running one ends first and writes its list
            if (juce::File::isAbsolutePath(path))
                frameRecorder =
                    std::make_unique<DevFrameRecorder>(*this, juce::File(path), command.framesPerSecond, command.scale);
            else
                std::cerr << "[Remote] not a full path: " << command.path << "\n";
            break;
        }
        case Kind::recordStop: frameRecorder.reset(); break;
        case Kind::settings:
        {
            const auto path = juce::String(command.path);
            if (!juce::File::isAbsolutePath(path))
            {
                std::cerr << "[Remote] not a full path: " << command.path << "\n";
                break;
            }
            // The settings window is opened, switched to the tab, captured, and then deleted.
            showAudioSettings();
            if (auto* window = dynamic_cast<SettingsWindow*>(getSettingsWindow()))
            {
                auto& content = window->getContent();
                // The tab index is clamped to the tabs that exist, so 9 with four tabs selects tab
                // 3.
                content.tabs.setCurrentTabIndex(juce::jlimit(0, content.tabs.getNumTabs() - 1, command.tab));
                const auto image = content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f);
                const juce::File file(path);
                file.deleteFile();
                juce::FileOutputStream out(file);
                if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
                    std::cerr << "[Remote] cannot write " << command.path << "\n";
                delete window;
            }
            break;
        }
        case Kind::none: break;
    }
}

//==============================================================================
// The framework closes a device whose sound server went away (or whose interface was pulled)
// without telling anyone, so the window watches the callbacks itself: a device that is meant to run
// and renders no block for half a second is lost. The song stops where the sound stopped, the
// status line says so, the device is opened again every three seconds, and once it is back the
// song plays on from where it stopped.
void MainComponent::checkAudioDevice()
{
    if (!devicesStarted || routing == nullptr)
        return;
    constexpr int ticksToNotice = 10; // 0.5 s at 20 Hz
    // 60 ticks is 3 s at 20 Hz.
    constexpr int ticksBetweenRetries = 60;

    if (!audioLost)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
            return; // none opened at all: shown in the status line
        const auto blocks = routing->blockCount();
        // routing's block count rises as blocks render; if it has not changed since the previous
        // tick, no audio was produced.
        const bool moving = blocks != lastBlockCount;
        lastBlockCount = blocks;
        ticksWithoutBlocks = moving ? 0 : ticksWithoutBlocks + 1;
        // The device counts as lost when it is closed, or when it is open but has rendered nothing
        // for 10 ticks.
        if (device->isOpen() && (moving || ticksWithoutBlocks < ticksToNotice))
            return;

        // audioLost is set before the device is closed, so the change callback that closing may
        // fire is ignored.
        audioLost = true;
        retryReported = false;
        // The position is saved before stopping so that playback can resume there once the device
        // is back.
        positionWhenLost = engine != nullptr ? engine->positionSamples() : 0;
        if (engine != nullptr)
            engine->stop();
        routing->transportRunning = false;
        setPlayButtonState(false);
        std::cerr << "[Audio] the audio device stopped; trying to open it again\n";
        deviceManager.closeAudioDevice();
        ticksUntilRetry = ticksBetweenRetries;
        updateSetlistLabel();
        return;
    }

    // Retries count down one tick at a time and run every 60 ticks.
    if (--ticksUntilRetry > 0)
        return;
    ticksUntilRetry = ticksBetweenRetries;
    // The list of devices was taken while the device was gone: look again before opening it.
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        type->scanForDevices();
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup(setup);
    // A device whose server went away lost its connections first, and the framework took that for
    // a choice of no outputs at all: every output is asked for again (those the device lacks are
    // left out when it opens).
    setup.useDefaultOutputChannels = false;
    // Bits 0 to 63 are set, the same bound changeListenerCallback uses.
    setup.outputChannels.setRange(0, 64, true);
    const auto error = deviceManager.setAudioDeviceSetup(setup, true);
    auto* device = deviceManager.getCurrentAudioDevice();
    // A failed attempt closes the device again and waits for the next retry; only the first
    // failure is printed.
    if (device == nullptr || !device->isOpen() || !routing->isPrepared())
    {
        if (!retryReported)
            std::cerr << "[Audio] cannot open " << deviceManager.getCurrentAudioDeviceType() << " \""
                      << setup.outputDeviceName << "\" yet" << (error.isNotEmpty() ? ": " + error : juce::String())
                      << "; trying again every 3 s\n";
        retryReported = true;
        deviceManager.closeAudioDevice();
        return;
    }
    audioLost = false;
    // The block counter is synced with routing, so the count from before the loss does not look
    // like movement or stillness.
    lastBlockCount = routing->blockCount();
    ticksWithoutBlocks = 0;
    // Opening rewinds the song; after a loss it goes on from where it stopped.
    if (engine != nullptr && currentSong != nullptr)
        engine->seekSamples(positionWhenLost);
    std::cerr << "[Audio] the audio device is back\n";
    updateSetlistLabel();
}
