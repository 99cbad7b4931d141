/*
 * Works out a song's facts: its length, and whether it has lyrics, chords, sounding notes and
 * audio stems. It reads either a MIDI file, or a package's MIDI with the package's score applied
 * on top. scan does this synchronously without locking. request swaps in a new file list under
 * queueMutex and signals wake. run takes one file at a time, reads it while holding the shared
 * song-read mutex, and posts the file and its facts to the message thread. Any exception during a
 * read gives a default Info.
 */
#include "library/SongInfoScanner.h"

#include "package/TolvaPackage.h"
#include "song/MidiFileReader.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// A note-on status (0x9n, any channel) with a nonzero velocity; a note-on with velocity 0 acts as
// a note-off in MIDI, so it does not mark the song as having notes.
bool isSoundingNoteOn(const RawMidiEvent& event)
{
    return event.bytes.size() >= 3 && (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0;
}

// The length is the latest of the last event, the last lyric and the end of the last chord: events
// ending at 180 s, a last lyric at 182 s and a last chord ending at 185 s give 185.
SongInfoScanner::Info infoOf(const Song& song, bool audio)
{
    SongInfoScanner::Info info;
    double length = 0.0;
    if (!song.events.empty() && song.events.back().seconds > 0.0)
        length = song.events.back().seconds;
    if (!song.lyrics.empty())
        length = std::max(length, song.lyrics.back().seconds);
    if (!song.chords.empty())
        length = std::max(length, song.chords.back().endSeconds);
    info.lengthSeconds = length;
    info.hasLyrics = song.lyrics.empty() ? 0 : 1;
    info.hasChords = song.chords.empty() ? 0 : 1;
    info.hasMidi = std::any_of(song.events.begin(), song.events.end(), isSoundingNoteOn) ? 1 : 0;
    info.hasAudio = audio ? 1 : 0;
    return info;
}

// Reads the song while holding `readMutex` (when given); the stem count is taken outside it.
SongInfoScanner::Info scanHolding(const juce::File& file, std::mutex* readMutex)
{
    try
    {
        const bool package = TolvaPackage::isPackage(file);
        Song song;
        {
            // Stays empty when no mutex is given, so scan reads without locking; the enclosing
            // scope releases the mutex before the stem count.
            std::unique_lock<std::mutex> lock;
            if (readMutex != nullptr)
                lock = std::unique_lock<std::mutex>(*readMutex);
            juce::File midi = file;
            if (package)
            {
                juce::String error;
                midi = TolvaPackage::midiFor(file, error);
                // A non-empty error from midiFor becomes an exception, so the catch below returns
                // the default Info.
                if (error.isNotEmpty())
                    throw std::runtime_error(error.toStdString());
            }
            song = MidiFileReader().read(midi.getFullPathName().toStdString(), 48000.0);
            if (package)
                TolvaPackage::applyScore(file, song);
        }
        return infoOf(song, package && TolvaPackage::stemCount(file) > 0);
    }
    catch (const std::exception&)
    {
        return {};
    }
}
} // namespace

SongInfoScanner::SongInfoScanner(std::mutex& readMutex, std::function<void(const juce::File&, const Info&)> callback)
    : juce::Thread("Tolva song info"),
      songReadMutex(readMutex),
      onInfo(std::move(callback))
{
    startThread(juce::Thread::Priority::low);
}

SongInfoScanner::~SongInfoScanner()
{
    // Flags exit and signals wake first, so a run loop blocked in wait(500) returns at once
    // instead of after its timeout.
    signalThreadShouldExit();
    wake.signal();
    stopThread(10000);
}

void SongInfoScanner::request(std::vector<juce::File> files)
{
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        // Anything still queued from an earlier request is dropped; a file already taken by run
        // still finishes and posts its result.
        queue.assign(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    }
    wake.signal();
}

size_t SongInfoScanner::queued() const
{
    const std::lock_guard<std::mutex> lock(queueMutex);
    return queue.size();
}

SongInfoScanner::Info SongInfoScanner::scan(const juce::File& file)
{
    return scanHolding(file, nullptr);
}

void SongInfoScanner::run()
{
    while (!threadShouldExit())
    {
        juce::File file;
        bool have = false;
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            if (!queue.empty())
            {
                file = std::move(queue.front());
                queue.pop_front();
                have = true;
            }
        }
        if (!have)
        {
            // The 500 ms timeout rechecks threadShouldExit even when no signal comes.
            wake.wait(500);
            continue;
        }

        const auto info = scanHolding(file, &songReadMutex);
        // The lambda captures copies of the callback, file and info, so the posted call never
        // touches the scanner object itself.
        juce::MessageManager::callAsync(
            [callback = onInfo, file, info]
            {
                if (callback)
                    callback(file, info);
            });
    }
}
