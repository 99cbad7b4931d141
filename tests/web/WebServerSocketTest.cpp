// The web server on real sockets. Runs inside a private network namespace (see
// in_private_network.sh), where it may take ports 80 and 8888.
#include "web/WebServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Builds an IPv4 address from host-order values. htonl and htons convert to network byte order, so
// INADDR_LOOPBACK and the port reach the kernel in the form it expects. The port is cast to 16
// bits, so callers pass values from 0 to 65535.
sockaddr_in addressOf(uint32_t host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Opens a TCP connection to the loopback interface. On a refused connection it closes the socket
// and returns -1, which lets a test compare directly with -1 once the server has stopped
// listening.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto address = addressOf(INADDR_LOOPBACK, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, waiting at most `limit`.
std::string readAll(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    // Polling in 50 ms slices lets the deadline be rechecked even while nothing arrives. recv
    // returning 0 (an orderly close) or a negative value (for example after a reset) ends the loop
    // early. Otherwise the result is whatever came in before `limit` ran out.
    std::string out;
    const auto end = Clock::now() + limit;
    char buffer[8192];
    while (Clock::now() < end)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Sends one request per connection and reads until the server closes. MSG_NOSIGNAL keeps a send on
// a socket the server already closed from raising SIGPIPE in the test process. A failed connect
// yields a text that no expected answer matches.
std::string exchange(int port, const std::string& request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return "(no connection)";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto answer = readAll(fd);
    ::close(fd);
    return answer;
}

// Binds and listens on all interfaces, so a later bind of the same port by the server fails. It
// returns -1 if the port is already taken, and the caller closes the descriptor to release the
// port.
int holdPort(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto address = addressOf(INADDR_ANY, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

// With 80 held, start(80) still succeeds by moving to 8888, and the static activePort reports
// 8888. When a second server finds both ports busy it fails and leaves activePort unchanged. Once
// 80 is free it is used directly, and a busy port other than 80 gives no fallback.
TEST(WebServerSockets, Port80FallsBackTo8888AndNothingElse)
{
    const int blocker = holdPort(80);
    ASSERT_GE(blocker, 0) << "the test needs its own network namespace";
    {
        WebServer server;
        EXPECT_TRUE(server.start(80));
        EXPECT_TRUE(server.isRunning());
        EXPECT_EQ(WebServer::activePort(), 8888);
        // Fifteen characters is exactly the length of "HTTP/1.1 200 OK".
        EXPECT_EQ(exchange(8888, "GET /api/families HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");

        WebServer second; // 80 and 8888 are both taken now
        EXPECT_FALSE(second.start(80));
        EXPECT_FALSE(second.isRunning());
        EXPECT_EQ(WebServer::activePort(), 8888);
    }
    ::close(blocker);

    WebServer plain;
    EXPECT_TRUE(plain.start(80));
    EXPECT_EQ(WebServer::activePort(), 80);
    const int taken = holdPort(8123);
    WebServer other;
    EXPECT_FALSE(other.start(8123)); // no fallback from any other port
    ::close(taken);
}

// tryStart refuses a second port on a running server, while start reports success because the
// server already runs. readAll collects until the server closes, so equality with buildResponse
// means the whole response arrived with nothing after it.
TEST(WebServerSockets, AnswersWithTheWholeResponseAndCloses)
{
    WebServer server;
    ASSERT_TRUE(server.tryStart(8201));
    EXPECT_FALSE(server.tryStart(8205)); // one listener per server
    EXPECT_TRUE(server.start(8205));     // already running
    const auto answer = exchange(8201, "GET /api/song HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer, WebServer::buildResponse({server.createJson(), "application/json; charset=utf-8"}));
    const auto page = exchange(8201, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(page, WebServer::buildResponse({WebServer::createHtml(), "text/html; charset=utf-8"}));
    EXPECT_EQ(WebServer::activePort(), 8201);
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(WebServer::activePort(), 0); // nothing listens any more
    EXPECT_EQ(connectTo(8201), -1);
}

// A client that connects and says nothing is dropped after 2 s, and meanwhile everybody else is
// served as usual.
TEST(WebServerSockets, AStalledClientHoldsUpNobody)
{
    // The stalled connection opens first. All 20 requests must finish within 1.5 s, well before
    // that connection's 2 s limit. The stalled socket then reads nothing until the server closes
    // it. The 1.8 to 3.5 s window leaves room for scheduling around the 2 s time-out.
    WebServer server;
    ASSERT_TRUE(server.tryStart(8202));
    const int stalled = connectTo(8202);
    ASSERT_GE(stalled, 0);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
    {
        const auto answer = exchange(8202, "GET /api/state HTTP/1.1\r\n\r\n");
        ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << i;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)); // all before the stalled one's time-out
    EXPECT_EQ(readAll(stalled, std::chrono::milliseconds(4000)), ""); // closed without a byte
    const auto dropped = Clock::now() - start;
    EXPECT_GE(dropped, std::chrono::milliseconds(1800));
    EXPECT_LT(dropped, std::chrono::milliseconds(3500));
    ::close(stalled);
}

// Clients that vanish (a reset in the middle of a large answer, or a close before the answer)
// end only their own answer: no signal, and the server carries on.
TEST(WebServerSockets, VanishedClientsEndOnlyTheirOwnAnswer)
{
    // A 1024-byte receive buffer keeps a large page answer from fitting on the client side.
    // SO_LINGER with a zero time makes close send a reset instead of a normal close. Even rounds
    // request the page, and odd rounds send nothing at all. The final exchange shows the server
    // still answers.
    WebServer server;
    ASSERT_TRUE(server.tryStart(8203));
    for (int i = 0; i < 20; ++i)
    {
        const int fd = connectTo(8203);
        ASSERT_GE(fd, 0);
        const int small = 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        const std::string request = i % 2 == 0 ? "GET / HTTP/1.1\r\n\r\n" : "";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(fd);
    }
    EXPECT_EQ(exchange(8203, "GET /api/families HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
}

// 50 threads each send 10 requests, so 500 answers are expected. Threads with c divisible by 5 (0,
// 5, …, 45, ten of them) send commands, giving 10 × 10 = 100 callback calls. The callback runs on
// server threads, hence the atomic counter.
TEST(WebServerSockets, ServesManyClientsAtOnce)
{
    WebServer server;
    server.setControlKey("k");
    std::atomic<int> commands{0};
    server.setControlCallback([&](const std::string&) { ++commands; });
    ASSERT_TRUE(server.tryStart(8204));
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 50; ++c)
    {
        clients.emplace_back(
            [&, c]
            {
                for (int i = 0; i < 10; ++i)
                {
                    const auto answer = exchange(8204, c % 5 == 0 ? "POST /api/control?cmd=next&key=k HTTP/1.1\r\n\r\n"
                                                                  : "GET /api/state?key=k HTTP/1.1\r\n\r\n");
                    // A JSON body begins right after the blank line that ends the headers, so this
                    // pattern counts only answers carrying a document.
                    if (answer.find("\r\n\r\n{\"") != std::string::npos)
                        ++good;
                }
            });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), 500);
    EXPECT_EQ(commands.load(), 100);
}
