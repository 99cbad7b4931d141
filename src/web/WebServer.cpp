#include "web/WebServer.h"

#include <atomic>

namespace
{
// Set by the server when it starts listening.
std::atomic<int> lastListeningPort{0};
} // namespace

int WebServer::activePort()
{
    return lastListeningPort.load();
}
