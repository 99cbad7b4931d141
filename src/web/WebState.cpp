/*
 * Holds everything the application pushes in and builds the JSON documents from it, all behind one
 * mutex. Setters write under the lock. Readers copy what they need under it and build afterwards,
 * except createJson, which builds under the lock so its cache stays consistent with rev. rev moves
 * when the song, title or transpose changes and songRev only on a new song; the song document
 * cache is keyed by rev.
 */
#include "web/WebState.h"

#include "web/JsonDocuments.h"

#include <algorithm>
#include <cmath>

WebState::WebState()
{
    // Families start at full volume 127 and switched on until the application sends its settings.
    familyVolumes.fill(127);
    familyEnabled.fill(true);
}

void WebState::setSong(std::shared_ptr<const Song> newSong)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    song = std::move(newSong);
    // A new song restarts at position 0, and both counters move, so the cached song document is
    // rebuilt on its next request.
    positionSamples = 0;
    ++rev;
    ++songRev;
}

void WebState::setSongTitle(const std::string& title)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    // An unchanged value returns early, so rev moves only on a real change and the song document
    // cache survives.
    if (title == songTitle)
        return;
    songTitle = title;
    ++rev;
}

void WebState::setTranspose(int32_t semitones)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (semitones == transpose)
        return;
    transpose = semitones;
    ++rev;
}

void WebState::setPositionSamples(int64_t position)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    // Negative positions become 0; rev is not touched, since the song document is built without
    // the position.
    positionSamples = std::max<int64_t>(0, position);
}

void WebState::setTransportInfo(bool isPlaying, const std::string& next)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    playing = isPlaying;
    nextTitle = next;
}

void WebState::setPlaybackContext(const PlaybackContext& newContext)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    context = newContext;
}

void WebState::setLibrary(std::vector<SetlistSnapshot> newLibrary)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    library = std::move(newLibrary);
}

void WebState::setFamilyNames(const std::array<std::string, familyCount>& names)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    familyNames = names;
}

void WebState::setMeters(const std::array<float, familyCount>& levels, uint32_t mask)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    meters = levels;
    audioMask = mask;
}

void WebState::setFamilySettings(const std::array<int32_t, familyCount>& volumes,
                                 const std::array<bool, familyCount>& enabled)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    for (size_t i = 0; i < familyCount; ++i)
        familyVolumes[i] = std::clamp(volumes[i], 0, 127);
    familyEnabled = enabled;
}

void WebState::setControlKey(const std::string& newKey)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    controlKey = newKey;
}

void WebState::setControlCallback(WebServer::ControlCallback callback)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    controlCallback = std::move(callback);
}

void WebState::setFamilyVolumeCallback(WebServer::FamilyVolumeCallback callback)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    familyVolumeCallback = std::move(callback);
}

//==============================================================================
WebState::LibraryView WebState::libraryView() const
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    return {library, context};
}

std::string WebState::controlKeyCopy() const
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    return controlKey;
}

WebServer::ControlCallback WebState::controlCallbackCopy() const
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    return controlCallback;
}

WebServer::FamilyVolumeCallback WebState::storeFamily(size_t family, int32_t volume, bool enabled)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    // family is not range-checked here; the caller must pass an index below familyCount.
    familyVolumes[family] = volume;
    familyEnabled[family] = enabled;
    // Returned as a copy so the caller can call it after the lock is released.
    return familyVolumeCallback;
}

//==============================================================================
std::string WebState::createStateJson(bool control) const
{
    std::string resume, next;
    double remaining = -1.0;
    bool approx = false, isPlaying = false;
    std::shared_ptr<const Song> current;
    int64_t position = 0;
    uint64_t revision = 0, songRevision = 0;
    int32_t semitones = 0;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        resume = context.resumeLabel;
        remaining = context.remainingSeconds;
        approx = context.remainingApprox;
        current = song;
        position = positionSamples;
        revision = rev;
        songRevision = songRev;
        semitones = transpose;
        isPlaying = playing;
        next = nextTitle;
    }
    // With no song or a non-positive rate the rate falls back to 48000, so position 96000 reads as
    // 2.0 seconds.
    const double rate = current != nullptr && current->sampleRate > 0.0 ? current->sampleRate : 48000.0;

    JsonWriter json;
    json.beginObject().key("rev").integer(revision).key("songRev").integer(songRevision);
    json.key("position").real(static_cast<double>(position) / rate).key("playing").boolean(isPlaying);
    json.key("transpose").integer(semitones).key("next").string(next);
    if (remaining >= 0.0)
        json.key("remaining").real(remaining).key("remainingApprox").boolean(approx);
    json.key("control").boolean(control);
    if (control)
    {
        writeFamilies(json); // takes the lock again, for a fresh copy
        json.key("resume").string(resume);
    }
    json.endObject();
    return json.take();
}

std::string WebState::createFamilyJson() const
{
    JsonWriter json;
    json.beginObject();
    writeFamilies(json);
    json.endObject();
    return json.take();
}

void WebState::writeFamilies(JsonWriter& json) const
{
    std::array<int32_t, familyCount> volumes;
    std::array<bool, familyCount> enabled;
    std::array<float, familyCount> levels;
    std::array<std::string, familyCount> names;
    uint32_t mask = 0;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        volumes = familyVolumes;
        enabled = familyEnabled;
        levels = meters;
        mask = audioMask;
        names = familyNames;
    }
    json.key("families").beginArray();
    for (size_t i = 0; i < familyCount; ++i)
    {
        // Non-finite meters become 0 and others are clamped to ±1e6, so the int64 conversion below
        // stays in range.
        const double level = std::isfinite(levels[i]) ? std::clamp(static_cast<double>(levels[i]), -1e6, 1e6) : 0.0;
        json.beginObject().key("volume").integer(volumes[i]).key("enabled").boolean(enabled[i]);
        // The level is given in hundredths, rounded by adding 0.5 and truncating: 0.256 gives 26,
        // while -0.256 gives -25.1, truncated to -25.
        json.key("level").integer(static_cast<int64_t>(level * 100.0 + 0.5)).key("name").string(names[i]);
        // Bit i of the mask marks an audio family; otherwise the last family is the click and the
        // rest are midi, so mask 5 makes families 0 and 2 audio.
        json.key("source").string((mask >> i) & 1u ? "audio" : i == familyCount - 1 ? "click" : "midi");
        json.endObject();
    }
    json.endArray();
}

std::string WebState::createJson() const
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    // An empty cache counts as not built, so a build that produced nothing is retried on the next
    // call.
    if (songJsonCacheRev == rev && !songJsonCache.empty())
        return songJsonCache;
    songJsonCache = createSongDocument(song.get(), songTitle, transpose, rev, songRev);
    songJsonCacheRev = rev;
    return songJsonCache;
}
