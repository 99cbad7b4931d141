/*
 * A minimal HTTP server on its own thread that polls one listening socket with the POSIX socket
 * API. Each accepted connection gets a single read, handed to the `Responder`, whose answer is
 * written back before the connection is closed. `listen` opens the socket and a wake pipe and
 * starts `serve`. `stop` writes to the pipe to break `poll`, joins the thread, and only then
 * closes the descriptors. The process-wide `listeningPort` records the active port for
 * `lastListeningPort`.
 */
#include "web/HttpListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Set by a listener when it starts listening, cleared when that listener stops.
std::atomic<int> listeningPort{0};

constexpr auto connectionTimeout = std::chrono::seconds(2);
// The receive buffer is one byte larger than this limit so that a full read still ends in a zero
// byte.
constexpr size_t requestLimit = 4095;
constexpr int listenBacklog = 128;

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

void closeClient(int fd)
{
    // Whatever the client sent beyond what was read goes unread; take it so that closing sends a
    // plain FIN rather than a reset that could destroy the answer on its way.
    char scratch[4096];
    // Draining stops after 16 reads (64 KiB), so a client that keeps sending cannot hold the
    // server thread here.
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i)
    {
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
} // namespace

struct HttpListener::Connection
{
    int fd = -1;
    Clock::time_point deadline;
    // True until the single request read; afterwards the connection only sends `out`, with `sent`
    // counting the bytes already written.
    bool reading = true;
    std::string out;
    size_t sent = 0;
};

HttpListener::HttpListener(Responder responder)
    : respond(std::move(responder))
{
}

HttpListener::~HttpListener()
{
    stop();
}

int HttpListener::lastListeningPort()
{
    return listeningPort.load();
}

bool HttpListener::listen(int32_t port)
{
    if (running)
        return false; // one listener per server
    listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return false;
    const int one = 1;
    ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The port is checked only after the socket exists, so any failure here, including an
    // out-of-range port, goes through the same cleanup.
    if (port <= 0 || port > 65535
        || ::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenSocket, listenBacklog) != 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close(listenSocket);
        listenSocket = -1;
        return false;
    }
    setNonBlocking(listenSocket);
    boundPort = port;
    // Published before the thread starts, so `lastListeningPort` shows the port as soon as
    // `listen` returns true.
    listeningPort = port;
    running = true;
    serverThread = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "Tolva web");
            serve();
        });
    return true;
}

void HttpListener::stop()
{
    // Only the call that flips `running` from true to false does the teardown; repeated calls and
    // the destructor return at once.
    if (!running.exchange(false))
        return;
    const char wake = 1;
    // The byte only wakes `poll`; the thread then sees `running` false and leaves.
    [[maybe_unused]] const auto ignored = ::write(wakePipe[1], &wake, 1);
    // Joined before closing, so the thread never polls a closed or reused descriptor.
    if (serverThread.joinable())
        serverThread.join();
    ::shutdown(listenSocket, SHUT_RDWR);
    ::close(listenSocket);
    listenSocket = -1;
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    int expected = boundPort;
    // Cleared only if the global still holds this listener's port.
    listeningPort.compare_exchange_strong(expected, 0);
    boundPort = 0;
}

void HttpListener::serve()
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
            // Milliseconds to the nearest deadline, plus 1 so `poll` does not wake just before it;
            // -1 (no timeout) when there are no connections.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(std::max<int64_t>(0, left))
                                  : std::min(timeout, static_cast<int>(std::max<int64_t>(0, left)));
        }
        // After an accept failure, retry within 50 ms.
        if (acceptPaused)
            timeout = timeout < 0 ? 50 : std::min(timeout, 50);

        fds.clear();
        // Slot 0 is the wake pipe and slot 1 the listening socket, with -1 making `poll` ignore it
        // when not accepting. Connections follow from slot 2 in order, so `fds[i + 2]` belongs to
        // `connections[i]`.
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
                    // Closed connections are only marked with -1 here and removed after the loop,
                    // keeping the slot indices aligned.
                    c.fd = -1;
                    continue;
                }
                // The request ends at the first zero byte, if any.
                c.out = respond(std::string(buffer, ::strnlen(buffer, static_cast<size_t>(received))));
                c.reading = false;
                c.deadline = ready + connectionTimeout;
            }
            // Sends in the same pass as the read, without waiting for POLLOUT. MSG_NOSIGNAL keeps
            // a vanished client from raising SIGPIPE.
            const auto n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0)
            {
                c.sent += static_cast<size_t>(n);
                // Each successful send renews the deadline.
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
            // Accepts until the backlog is empty or the connection limit is reached; new
            // connections are polled from the next round.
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
    // Connections still open when the loop ends are closed without draining.
    for (const auto& c : connections)
        ::close(c.fd);
}
