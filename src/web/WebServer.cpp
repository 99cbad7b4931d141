#include "web/WebServer.h"

#include <atomic>

namespace
{
std::atomic<int> lastListeningPort{0};
}

int WebServer::activePort()
{
    return lastListeningPort.load();
}

void WebServer::setActivePort(int port)
{
    lastListeningPort.store(port);
}
