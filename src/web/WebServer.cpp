/*
 * Wires the three parts together and forwards the public interface to them. The listener's handler
 * captures this and runs respond and then buildResponse on each request text. respond reaches
 * WebRoutes through a temporary WebRequest, and each setter and document builder forwards to
 * WebState, which keeps the shared data under its lock.
 */
#include "web/WebServer.h"

#include "web/HttpListener.h"
#include "web/JsonWriter.h"
#include "web/WebRequest.h"
#include "web/WebRoutes.h"
#include "web/WebState.h"

extern const char remotePageData[];
extern const size_t remotePageSize;

// Members are built in declaration order: state first, then routes holding a reference to it, then
// the listener whose handler reaches routes through this.
WebServer::WebServer()
    : state(std::make_unique<WebState>()),
      routes(std::make_unique<WebRoutes>(*state)),
      listener(std::make_unique<HttpListener>([this](const std::string& request)
                                              { return buildResponse(respond(request)); }))
{
}

WebServer::~WebServer()
{
    // Stops the listener while routes and state still exist, so no handler runs into destroyed
    // members.
    stop();
}

int WebServer::activePort()
{
    return HttpListener::lastListeningPort();
}

bool WebServer::start(int32_t portToUse)
{
    if (isRunning())
        return true;
    if (tryStart(portToUse))
        return true;
    // Only a failed start on 80 gets a second attempt, on 8888; any other port that fails returns
    // false.
    return portToUse == 80 && tryStart(8888);
}

bool WebServer::tryStart(int32_t portToUse)
{
    if (isRunning())
        return false; // one listener per server
    // Recorded before listening, so port names the last attempt even when it fails.
    port = portToUse;
    return listener->listen(portToUse);
}

void WebServer::stop()
{
    listener->stop();
}

bool WebServer::isRunning() const
{
    return listener->isRunning();
}

//==============================================================================
WebServer::Answer WebServer::respond(const std::string& request)
{
    // The WebRequest only views request, which outlives this call, as WebRequest requires.
    return routes->respond(WebRequest(request));
}

bool WebServer::isAuthorized(const std::string& request) const
{
    return routes->isAuthorized(WebRequest(request));
}

std::string WebServer::buildResponse(const Answer& answer)
{
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: ";
    out += answer.contentType;
    out += "\r\nContent-Length: ";
    // Content-Length counts the body's bytes, and "Connection: close" ends each exchange after one
    // response.
    out += std::to_string(answer.body.size());
    out += "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    out += answer.body;
    return out;
}

//==============================================================================
void WebServer::setSong(std::shared_ptr<const Song> newSong)
{
    state->setSong(std::move(newSong));
}

void WebServer::setSongTitle(const std::string& title)
{
    state->setSongTitle(title);
}

void WebServer::setTranspose(int32_t semitones)
{
    state->setTranspose(semitones);
}

void WebServer::setPositionSamples(int64_t position)
{
    state->setPositionSamples(position);
}

void WebServer::setTransportInfo(bool isPlaying, const std::string& next)
{
    state->setTransportInfo(isPlaying, next);
}

void WebServer::setPlaybackContext(const PlaybackContext& newContext)
{
    state->setPlaybackContext(newContext);
}

void WebServer::setLibrary(std::vector<SetlistSnapshot> newLibrary)
{
    state->setLibrary(std::move(newLibrary));
}

void WebServer::setFamilyNames(const std::array<std::string, familyCount>& names)
{
    state->setFamilyNames(names);
}

void WebServer::setMeters(const std::array<float, familyCount>& levels, uint32_t mask)
{
    state->setMeters(levels, mask);
}

void WebServer::setFamilySettings(const std::array<int32_t, familyCount>& volumes,
                                  const std::array<bool, familyCount>& enabled)
{
    state->setFamilySettings(volumes, enabled);
}

void WebServer::setControlKey(const std::string& key)
{
    state->setControlKey(key);
}

void WebServer::setControlCallback(ControlCallback callback)
{
    state->setControlCallback(std::move(callback));
}

void WebServer::setFamilyVolumeCallback(FamilyVolumeCallback callback)
{
    state->setFamilyVolumeCallback(std::move(callback));
}

//==============================================================================
std::string WebServer::createStateJson(bool control) const
{
    return state->createStateJson(control);
}

std::string WebServer::createJson() const
{
    return state->createJson();
}

std::string WebServer::createFamilyJson() const
{
    return state->createFamilyJson();
}

std::string WebServer::escapeJson(const std::string& text)
{
    return ::escapeJson(text);
}

const std::string& WebServer::createHtml()
{
    // Built once, from the embedded bytes, on first use; function-local static initialization is
    // thread-safe, and the explicit size keeps any zero bytes in the page.
    static const std::string page(remotePageData, remotePageSize);
    return page;
}
