#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// The socket side of the web server: listens on a TCP port and serves every connection with one
// thread ("Tolva web") and non-blocking sockets, so that a client that connects and stalls costs
// only its own connection, never the others'.
//
// Each connection is read once: the request is the first bytes that arrive (at most 4095, up to
// the first zero byte). The responder turns it into the whole response, which is sent, and the
// connection is closed. A client gets 2 s to send its request and 2 s for every step of the
// answer; one that takes longer is dropped. There is no keep-alive.
class HttpListener
{
public:
    // Request text in, response bytes out; called on the serving thread.
    using Responder = std::function<std::string(const std::string& request)>;

    static constexpr int maxConnections = 256;

    explicit HttpListener(Responder responder);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Listens on all local addresses on `port` and starts serving; false when the port cannot be
    // had or this listener already listens.
    bool listen(int32_t port);
    // Stops serving and closes the listening socket and every open connection.
    void stop();
    bool isRunning() const { return running.load(); }

    // The port on which a listener listens now (the one that started last); 0 when none does.
    static int lastListeningPort();

private:
    struct Connection;

    void serve();

    Responder respond;
    int32_t boundPort = 0;
    std::atomic<bool> running{false};
    int listenSocket = -1;
    int wakePipe[2] = {-1, -1}; // wakes the serving thread for `stop`
    std::thread serverThread;
};
