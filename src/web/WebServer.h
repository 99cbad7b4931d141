#pragma once

#include "song/Song.h"
#include "song/SongSearch.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HttpListener;
class WebRoutes;
class WebState;

// The built-in web server of the phone remote: a small HTTP/1.1 server that serves the remote
// page and the JSON documents the page polls, and hands commands and mixer moves back to the
// application through two callbacks. The application pushes everything the page may show in
// through the setters.
//
// Connections are served concurrently by one thread with non-blocking sockets: a phone that
// connects and stalls costs only its own connection (dropped after 2 s), never the others'.
//
// The parts: HttpListener (sockets), WebRoutes (requests, read with WebRequest, and their answers)
// and WebState (what the setters stored, and the documents made from it).
class WebServer
{
public:
    // Where playback stands in the setlists, and the set time left.
    struct PlaybackContext
    {
        int32_t selectedSetlist = 0;
        int32_t flowSetlist = -1;
        int32_t flowRow = -1;
        std::string resumeLabel;
        double remainingSeconds = -1.0;
        bool remainingApprox = false;
    };

    // What one request is answered with (always "200 OK").
    struct Answer
    {
        std::string body;
        std::string contentType;
    };

    using ControlCallback = std::function<void(const std::string& command)>;
    using FamilyVolumeCallback = std::function<void(int32_t family, int32_t volume, bool enabled)>;

    static constexpr int familyCount = 8;

    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on `port` (80 falls back to 8888 once); true when a server now listens.
    bool start(int32_t port);
    bool tryStart(int32_t port);
    void stop();
    bool isRunning() const;

    // The port on which a server listens now (the one that started last); 0 when none does.
    static int activePort();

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
    void setControlKey(const std::string& key);
    void setControlCallback(ControlCallback callback);
    void setFamilyVolumeCallback(FamilyVolumeCallback callback);

    std::string createStateJson(bool control) const;
    std::string createJson() const;
    std::string createFamilyJson() const;
    static std::string escapeJson(const std::string& text);
    static const std::string& createHtml();

    // Routes one request text (the first bytes a client sent) and runs what it asks for,
    // callbacks included.
    Answer respond(const std::string& request);
    bool isAuthorized(const std::string& request) const;
    // The whole response: status line, headers and body.
    static std::string buildResponse(const Answer& answer);

private:
    int32_t port = 80; // of the last start attempt
    std::unique_ptr<WebState> state;
    std::unique_ptr<WebRoutes> routes;
    std::unique_ptr<HttpListener> listener;
};

// The host label announced on the local network when the setting gives none; phones find the
// page at http://<label>.local.
inline constexpr const char* defaultWebHostLabel = "tolva";
