#pragma once

#include "web/WebServer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JsonWriter;

// What the web server knows about the application: everything the application pushes in through
// the setters, the revisions of the song document, and the song document built last. One mutex
// guards it all; every member function takes it, the setters for their whole body, the readers
// only to copy what they need. Any thread may call any member.
class WebState
{
public:
    using PlaybackContext = WebServer::PlaybackContext;
    static constexpr size_t familyCount = WebServer::familyCount;

    WebState();

    void setSong(std::shared_ptr<const Song> newSong);
    void setSongTitle(const std::string& title);
    void setTranspose(int32_t semitones);
    void setPositionSamples(int64_t position);
    void setTransportInfo(bool isPlaying, const std::string& next);
    void setPlaybackContext(const PlaybackContext& newContext);
    void setLibrary(std::vector<SetlistSnapshot> newLibrary);
    void setFamilyNames(const std::array<std::string, familyCount>& names);
    void setMeters(const std::array<float, familyCount>& levels, uint32_t mask);
    void setFamilySettings(const std::array<int32_t, familyCount>& volumes,
                           const std::array<bool, familyCount>& enabled);
    void setControlKey(const std::string& newKey);
    void setControlCallback(WebServer::ControlCallback callback);
    void setFamilyVolumeCallback(WebServer::FamilyVolumeCallback callback);

    // The state document; `control` says whether the asking page may control.
    std::string createStateJson(bool control) const;
    // The song document, built at most once per revision.
    std::string createJson() const;
    // The family document.
    std::string createFamilyJson() const;

    // Copies for the API routes.
    struct LibraryView
    {
        std::vector<SetlistSnapshot> setlists;
        PlaybackContext context;
    };
    LibraryView libraryView() const;
    std::string controlKeyCopy() const;
    WebServer::ControlCallback controlCallbackCopy() const;
    // Stores one family's volume and switch as the page set them; returns the callback that
    // passes them on.
    WebServer::FamilyVolumeCallback storeFamily(size_t family, int32_t volume, bool enabled);

private:
    // The "families" member of the family and state documents, from copies taken under the lock.
    void writeFamilies(JsonWriter& json) const;

    mutable std::mutex stateMutex;
    std::shared_ptr<const Song> song;
    int64_t positionSamples = 0;
    WebServer::FamilyVolumeCallback familyVolumeCallback;
    WebServer::ControlCallback controlCallback;
    std::string songTitle;
    std::string controlKey;
    int32_t transpose = 0;
    bool playing = false;
    std::string nextTitle;
    uint64_t rev = 1;
    uint64_t songRev = 1;
    mutable std::string songJsonCache;
    mutable uint64_t songJsonCacheRev = 0;
    std::vector<SetlistSnapshot> library;
    PlaybackContext context;
    std::array<float, familyCount> meters{};
    uint32_t audioMask = 0;
    std::array<std::string, familyCount> familyNames;
    std::array<int32_t, familyCount> familyVolumes;
    std::array<bool, familyCount> familyEnabled;
};
