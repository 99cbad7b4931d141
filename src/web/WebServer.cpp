#include "web/WebServer.h"

#include "song/ChordParser.h"
#include "web/JsonDocuments.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

extern const char remotePageData[];
extern const size_t remotePageSize;

namespace
{
using Clock = std::chrono::steady_clock;

// Set by the server when it starts listening.
std::atomic<int> lastListeningPort{0};

constexpr auto connectionTimeout = std::chrono::seconds(2);
constexpr size_t requestLimit = 4095;
constexpr int listenBacklog = 128;
const char* const jsonType = "application/json; charset=utf-8";
const char* const unauthorized = "{\"ok\":false,\"error\":\"unauthorized\"}";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The text between the first and the second space (to the end when there is no second space).
std::optional<std::string> requestTarget(const std::string& request)
{
    const auto first = request.find(' ');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = request.find(' ', first + 1);
    return request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+" is a space, "%" and two hex digits inside the value a byte; everything else stays.
std::string percentDecode(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        if (c == '+')
        {
            out += ' ';
        }
        else if (c == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 && hexDigit(value[i + 2]) >= 0)
        {
            out += static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
            i += 2;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

// The value from `start` to the next "&" or the end of the target.
std::string valueFrom(const std::string& target, size_t start)
{
    const auto end = target.find('&', start);
    return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A query parameter that stands directly after "?" (first place), else after "&"; percent-decoded.
std::string queryParameter(const std::string& target, const std::string& name)
{
    auto at = target.find("?" + name + "=");
    if (at == std::string::npos)
        at = target.find("&" + name + "=");
    if (at == std::string::npos)
        return {};
    return percentDecode(valueFrom(target, at + name.size() + 2));
}

// Equal byte for byte, in a time that does not depend on where the texts differ.
bool sameKey(const std::string& offered, const std::string& key)
{
    unsigned difference = offered.size() == key.size() ? 0u : 1u;
    for (size_t i = 0; i < key.size(); ++i)
        difference |=
            static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(i < offered.size() ? offered[i] : 0);
    return difference == 0;
}

bool validCommand(const std::string& command)
{
    for (const char* prefix : {"load:", "playnow:", "queue:", "jump:", "jumpnext:"})
    {
        if (startsWith(command, prefix))
        {
            int setlist = -1, row = -1;
            return std::sscanf(command.c_str() + std::strlen(prefix), "%d:%d", &setlist, &row) == 2 && setlist >= 0
                   && row >= 0;
        }
    }
    if (command == "play" || command == "stop" || command == "next" || command == "resume")
        return true;
    if (std::getenv("TOLVA_DEV") != nullptr)
    {
        if (command == "recordstop")
            return true;
        for (const char* prefix : {"seek:", "snapshot:", "settings:", "record:", "click:", "backupto:", "restorefrom:"})
        {
            if (startsWith(command, prefix))
                return true;
        }
    }
    return false;
}

// A decimal int32 with optional leading blanks and sign; trailing characters are ignored.
std::optional<int32_t> parseInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// The value after the first "name=" anywhere in the target, to the next "&"; not decoded.
std::string rawParameter(const std::string& target, const std::string& name)
{
    const auto at = target.find(name + "=");
    return at == std::string::npos ? std::string() : valueFrom(target, at + name.size() + 1);
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

void closeClient(int fd)
{
    // Whatever the client sent beyond what was read goes unread; take it so that closing sends a
    // plain FIN rather than a reset that could destroy the answer on its way.
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i)
    {
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
} // namespace

struct WebServer::Connection
{
    int fd = -1;
    Clock::time_point deadline;
    bool reading = true;
    std::string out;
    size_t sent = 0;
};

WebServer::WebServer()
{
    familyVolumes.fill(127);
    familyEnabled.fill(true);
}

WebServer::~WebServer()
{
    stop();
}

int WebServer::activePort()
{
    return lastListeningPort.load();
}

bool WebServer::start(int32_t portToUse)
{
    if (running)
        return true;
    if (tryStart(portToUse))
        return true;
    return portToUse == 80 && tryStart(8888);
}

bool WebServer::tryStart(int32_t portToUse)
{
    if (running)
        return false; // one listener per server
    port = portToUse;
    listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return false;
    const int one = 1;
    ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(portToUse));
    if (portToUse <= 0 || portToUse > 65535
        || ::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenSocket, listenBacklog) != 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close(listenSocket);
        listenSocket = -1;
        return false;
    }
    setNonBlocking(listenSocket);
    lastListeningPort = portToUse;
    running = true;
    serverThread = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "Tolva web");
            serve();
        });
    return true;
}

void WebServer::stop()
{
    if (!running.exchange(false))
        return;
    const char wake = 1;
    [[maybe_unused]] const auto ignored = ::write(wakePipe[1], &wake, 1);
    if (serverThread.joinable())
        serverThread.join();
    ::shutdown(listenSocket, SHUT_RDWR);
    ::close(listenSocket);
    listenSocket = -1;
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

void WebServer::serve()
{
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    bool acceptPaused = false;
    while (running)
    {
        const auto now = Clock::now();
        int timeout = -1;
        for (const auto& c : connections)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(std::max<int64_t>(0, left))
                                  : std::min(timeout, static_cast<int>(std::max<int64_t>(0, left)));
        }
        if (acceptPaused)
            timeout = timeout < 0 ? 50 : std::min(timeout, 50);

        fds.clear();
        fds.push_back({wakePipe[0], POLLIN, 0});
        const bool accepting = !acceptPaused && connections.size() < static_cast<size_t>(maxConnections);
        fds.push_back({accepting ? listenSocket : -1, POLLIN, 0});
        for (const auto& c : connections)
            fds.push_back({c.fd, static_cast<short>(c.reading ? POLLIN : POLLOUT), 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (!running)
            break;
        acceptPaused = false;

        const auto ready = Clock::now();
        for (size_t i = 0; i < connections.size(); ++i)
        {
            auto& c = connections[i];
            const auto events = fds[i + 2].revents;
            if (events == 0)
                continue;
            if (c.reading)
            {
                // One read: the request is judged on what arrived first, up to 4095 bytes.
                char buffer[requestLimit + 1] = {};
                const auto received = ::recv(c.fd, buffer, requestLimit, 0);
                if (received < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (received <= 0)
                {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.out = buildResponse(respond(std::string(buffer, ::strnlen(buffer, static_cast<size_t>(received)))));
                c.reading = false;
                c.deadline = ready + connectionTimeout;
            }
            const auto n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0)
            {
                c.sent += static_cast<size_t>(n);
                c.deadline = Clock::now() + connectionTimeout;
            }
            if (c.sent == c.out.size() || (n <= 0 && errno != EAGAIN && errno != EINTR))
            {
                closeClient(c.fd);
                c.fd = -1;
            }
        }

        // Time-outs: 2 s to send a request, and 2 s for every step of the answer.
        const auto after = Clock::now();
        for (auto& c : connections)
        {
            if (c.fd >= 0 && after >= c.deadline)
            {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        connections.erase(
            std::remove_if(connections.begin(), connections.end(), [](const Connection& c) { return c.fd < 0; }),
            connections.end());

        if (accepting && (fds[1].revents & POLLIN) != 0)
        {
            while (connections.size() < static_cast<size_t>(maxConnections))
            {
                const int fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                {
                    // Out of descriptors and the like: leave the rest in the backlog for a moment.
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                        acceptPaused = true;
                    break;
                }
                Connection c;
                c.fd = fd;
                c.deadline = Clock::now() + connectionTimeout;
                connections.push_back(std::move(c));
            }
        }
    }
    for (const auto& c : connections)
        ::close(c.fd);
}

std::string WebServer::buildResponse(const Answer& answer)
{
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: ";
    out += answer.contentType;
    out += "\r\nContent-Length: ";
    out += std::to_string(answer.body.size());
    out += "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    out += answer.body;
    return out;
}

WebServer::Answer WebServer::respond(const std::string& request)
{
    if (startsWith(request, "GET /api/state"))
        return {createStateJson(isAuthorized(request)), jsonType};
    if (startsWith(request, "POST /api/control?cmd="))
        return controlCommand(request);
    if (startsWith(request, "GET /api/setlist"))
        return setlistView(request);
    if (startsWith(request, "GET /api/search"))
        return searchResults(request);
    if (startsWith(request, "GET /api/families"))
        return {createFamilyJson(), jsonType};
    if (startsWith(request, "GET /api/song"))
        return {createJson(), jsonType};
    if (startsWith(request, "GET /api/family?"))
        return familyControl(request);
    return {createHtml(), "text/html; charset=utf-8"};
}

bool WebServer::isAuthorized(const std::string& request) const
{
    std::string key;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        key = controlKey;
    }
    if (key.empty())
        return false;

    std::string offered;
    if (const auto target = requestTarget(request))
    {
        const auto query = target->find('?');
        for (size_t at = query; at != std::string::npos; at = target->find('&', at + 1))
        {
            if (target->compare(at + 1, 4, "key=") == 0)
            {
                offered = percentDecode(valueFrom(*target, at + 5));
                break;
            }
        }
    }
    return !offered.empty() && sameKey(offered, key);
}

WebServer::Answer WebServer::controlCommand(const std::string& request)
{
    const auto start = std::strlen("POST /api/control?cmd=");
    const auto end = request.find_first_of(" &", start);
    const auto command = request.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ControlCallback callback;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        callback = controlCallback;
    }
    if (!isAuthorized(request))
        return {unauthorized, jsonType};
    if (!callback || !validCommand(command))
        return {"{\"ok\":false}", jsonType};
    callback(command);
    return {"{\"ok\":true}", jsonType};
}

WebServer::Answer WebServer::setlistView(const std::string& request)
{
    if (!isAuthorized(request))
        return {unauthorized, jsonType};
    std::vector<SetlistSnapshot> setlists;
    PlaybackContext where;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        setlists = library;
        where = context;
    }
    const int32_t shown = where.flowSetlist >= 0 ? where.flowSetlist : where.selectedSetlist;
    if (shown < 0 || static_cast<size_t>(shown) >= setlists.size())
        return {"{\"ok\":false,\"error\":\"no setlist\"}", jsonType};

    const auto& setlist = setlists[static_cast<size_t>(shown)];
    std::string out = "{\"ok\":true,\"setlist\":";
    appendJsonInteger(out, shown);
    out += ",\"name\":";
    appendJsonString(out, setlist.name);
    out += ",\"current\":";
    appendJsonInteger(out, where.flowSetlist == shown ? where.flowRow : -1);
    if (where.remainingSeconds >= 0.0)
    {
        out += ",\"remaining\":";
        appendJsonReal(out, where.remainingSeconds);
        out += ",\"remainingApprox\":";
        appendJsonBool(out, where.remainingApprox);
    }
    out += ",\"rows\":[";
    for (size_t i = 0; i < setlist.songs.size(); ++i)
    {
        out += i == 0 ? "{\"title\":" : ",{\"title\":";
        appendJsonString(out, setlist.songs[i]);
        out += ",\"seconds\":";
        appendJsonReal(out, i < setlist.lengths.size() ? setlist.lengths[i] : -1.0);
        out += '}';
    }
    out += "]}";
    return {out, jsonType};
}

WebServer::Answer WebServer::searchResults(const std::string& request)
{
    if (!isAuthorized(request))
        return {unauthorized, jsonType};
    std::vector<SetlistSnapshot> setlists;
    int32_t selected = 0;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        setlists = library;
        selected = context.selectedSetlist;
    }
    const auto target = requestTarget(request).value_or(std::string());
    const auto scope = queryParameter(target, "scope");
    const auto query = queryParameter(target, "q");
    const auto hits = SongSearch::search(setlists, query, scope == "current" ? selected : -1, 60);

    std::string out = "{\"ok\":true,\"results\":[";
    for (size_t i = 0; i < hits.size(); ++i)
    {
        out += i == 0 ? "{\"setlist\":" : ",{\"setlist\":";
        appendJsonInteger(out, hits[i].setlistIndex);
        out += ",\"row\":";
        appendJsonInteger(out, hits[i].songIndex);
        out += ",\"setlistName\":";
        appendJsonString(out, hits[i].setlistName);
        out += ",\"title\":";
        appendJsonString(out, hits[i].songName);
        out += '}';
    }
    out += "]}";
    return {out, jsonType};
}

WebServer::Answer WebServer::familyControl(const std::string& request)
{
    if (!isAuthorized(request))
        return {unauthorized, jsonType};
    const auto first = request.find(' ');
    if (first == std::string::npos || request.find(' ', first + 1) == std::string::npos)
        return {"{\"ok\":false}", jsonType};
    const auto target = *requestTarget(request);
    const auto family = parseInteger(rawParameter(target, "family"));
    const auto volume = parseInteger(rawParameter(target, "volume"));
    const auto enabled = parseInteger(rawParameter(target, "enabled"));
    if (!family || !volume || !enabled)
        return {"{\"ok\":false,\"error\":\"invalid_parameters\"}", jsonType};
    if (*family < 0 || *family >= familyCount || *volume < 0 || *volume > 127 || *enabled < 0 || *enabled > 1)
        return {"{\"ok\":false}", jsonType};

    FamilyVolumeCallback callback;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        familyVolumes[static_cast<size_t>(*family)] = *volume;
        familyEnabled[static_cast<size_t>(*family)] = *enabled == 1;
        callback = familyVolumeCallback;
    }
    if (!callback)
        return {"{\"ok\":false,\"error\":\"no_callback\"}", jsonType};
    callback(*family, *volume, *enabled == 1);
    return {"{\"ok\":true}", jsonType};
}

//==============================================================================
void WebServer::setSong(std::shared_ptr<const Song> newSong)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    song = std::move(newSong);
    positionSamples = 0;
    ++rev;
    ++songRev;
}

void WebServer::setSongTitle(const std::string& title)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (title == songTitle)
        return;
    songTitle = title;
    ++rev;
}

void WebServer::setTranspose(int32_t semitones)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (semitones == transpose)
        return;
    transpose = semitones;
    ++rev;
}

void WebServer::setPositionSamples(int64_t position)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    positionSamples = std::max<int64_t>(0, position);
}

void WebServer::setTransportInfo(bool isPlaying, const std::string& next)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    playing = isPlaying;
    nextTitle = next;
}

void WebServer::setPlaybackContext(const PlaybackContext& newContext)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    context = newContext;
}

void WebServer::setLibrary(std::vector<SetlistSnapshot> newLibrary)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    library = std::move(newLibrary);
}

void WebServer::setFamilyNames(const std::array<std::string, familyCount>& names)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    familyNames = names;
}

void WebServer::setMeters(const std::array<float, familyCount>& levels, uint32_t mask)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    meters = levels;
    audioMask = mask;
}

void WebServer::setFamilySettings(const std::array<int32_t, familyCount>& volumes,
                                  const std::array<bool, familyCount>& enabled)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    for (size_t i = 0; i < familyCount; ++i)
        familyVolumes[i] = std::clamp(volumes[i], 0, 127);
    familyEnabled = enabled;
}

void WebServer::setControlKey(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    controlKey = key;
}

void WebServer::setControlCallback(ControlCallback callback)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    controlCallback = std::move(callback);
}

void WebServer::setFamilyVolumeCallback(FamilyVolumeCallback callback)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    familyVolumeCallback = std::move(callback);
}

//==============================================================================
std::string WebServer::escapeJson(const std::string& text)
{
    return ::escapeJson(text);
}

const std::string& WebServer::createHtml()
{
    static const std::string page(remotePageData, remotePageSize);
    return page;
}

std::string WebServer::createStateJson(bool control) const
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
    const double rate = current != nullptr && current->sampleRate > 0.0 ? current->sampleRate : 48000.0;

    std::string out = "{\"rev\":";
    appendJsonInteger(out, static_cast<int64_t>(revision));
    out += ",\"songRev\":";
    appendJsonInteger(out, static_cast<int64_t>(songRevision));
    out += ",\"position\":";
    appendJsonReal(out, static_cast<double>(position) / rate);
    out += ",\"playing\":";
    appendJsonBool(out, isPlaying);
    out += ",\"transpose\":";
    appendJsonInteger(out, semitones);
    out += ",\"next\":";
    appendJsonString(out, next);
    if (remaining >= 0.0)
    {
        out += ",\"remaining\":";
        appendJsonReal(out, remaining);
        out += ",\"remainingApprox\":";
        appendJsonBool(out, approx);
    }
    out += ",\"control\":";
    appendJsonBool(out, control);
    if (control)
    {
        const auto families = createFamilyJson();
        out += ',';
        out.append(families, 1, families.size() - 2);
        out += ",\"resume\":";
        appendJsonString(out, resume);
    }
    out += '}';
    return out;
}

std::string WebServer::createFamilyJson() const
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
    std::string out = "{\"families\":[";
    for (size_t i = 0; i < familyCount; ++i)
    {
        out += i == 0 ? "{\"volume\":" : ",{\"volume\":";
        appendJsonInteger(out, volumes[i]);
        out += ",\"enabled\":";
        appendJsonBool(out, enabled[i]);
        out += ",\"level\":";
        const double level = std::isfinite(levels[i]) ? std::clamp(static_cast<double>(levels[i]), -1e6, 1e6) : 0.0;
        appendJsonInteger(out, static_cast<int64_t>(level * 100.0 + 0.5));
        out += ",\"name\":";
        appendJsonString(out, names[i]);
        out += ",\"source\":";
        out += (mask >> i) & 1u ? "\"audio\"" : i == familyCount - 1 ? "\"click\"" : "\"midi\"";
        out += '}';
    }
    out += "]}";
    return out;
}

std::string WebServer::createJson() const
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (songJsonCacheRev == rev && !songJsonCache.empty())
        return songJsonCache;
    songJsonCache = createSongDocument(song.get(), songTitle, transpose, rev, songRev);
    songJsonCacheRev = rev;
    return songJsonCache;
}
