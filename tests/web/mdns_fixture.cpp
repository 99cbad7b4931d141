// mdns_fixture HOSTNAME: runs the mDNS responder for HOSTNAME until SIGTERM or SIGINT, then stops
// it (which sends the goodbye) and exits 0. Prints "ready" once the responder has started.
#include "web/MdnsResponder.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: mdns_fixture HOSTNAME\n");
        return 2;
    }

    // Blocked before the responder thread starts, so that only sigwait below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    MdnsResponder responder;
    if (!responder.start(argv[1]))
    {
        std::fprintf(stderr, "mdns_fixture: the responder did not start (port 5353 taken?)\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    responder.stop();
    return 0;
}
