#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A minimal multicast-DNS responder: it answers questions for one host name, "<label>.local",
// with the machine's IPv4 addresses and announces that name when it starts and whenever new
// addresses appear, so that phones find the remote page. One name, A records only: no service
// records, no probing, no unicast replies. Socket errors are silent.
class MdnsResponder
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr uint32_t multicastGroup = 0xE00000FB; // 224.0.0.251
    static constexpr uint16_t mdnsPort = 5353;
    static constexpr uint32_t recordTtl = 120; // seconds; 0 in the goodbye
    static constexpr std::chrono::milliseconds answerThrottle{200};
    static constexpr std::chrono::milliseconds reannounceAfter{1000};
    static constexpr std::chrono::milliseconds interfaceCheckInterval{5000};
    static constexpr int receiveTimeoutMs = 500;
    static constexpr size_t receiveBufferSize = 1500;
    static constexpr int maxNameSteps = 40; // labels and pointers per parsed name
    static constexpr size_t maxLabelLength = 63;

    // What the questions of one datagram ask about our name.
    struct Question
    {
        bool wantsAddresses = false; // type A or ANY
        bool wantsNegative = false;  // type AAAA
    };

    enum class Answer
    {
        none,
        addresses,
        negative
    };

    MdnsResponder() = default;
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Opens the socket on port 5353, joins the group and starts the responder thread, which
    // announces the name at once. Returns false when the socket cannot be opened or bound.
    bool start(const std::string& hostName);

    // Sends the goodbye (the address records with TTL 0), ends the thread and closes the socket.
    void stop();

    // The machine's IPv4 addresses in host byte order, as the system lists them, without
    // 0.x.x.x, loopback and link-local addresses.
    static std::vector<uint32_t> localAddresses();

    // The host label for a host setting: ASCII letters (lowered), digits and "-" only, at most
    // 63 bytes; the default label when nothing is left.
    static std::string sanitiseLabel(const std::string& hostName);

    // Reads the questions of one received datagram and tells what they ask about fullName
    // (lower case, without the trailing dot). Responses and malformed questions ask nothing.
    static Question parseQuestions(const uint8_t* data, size_t size, const std::string& fullName);

    // One response packet for host (the label without ".local"): with addressesFlag one A record
    // per address (TTL 0 when goodbye is set), else the NSEC record saying the name has only an
    // A record. Empty when addresses are asked for and there are none.
    static std::vector<uint8_t> buildPacket(const std::string& host, const std::vector<uint32_t>& addresses,
                                            bool addressesFlag, bool goodbye);

    // The one answer a datagram with these questions gets at time now, at most one of each kind
    // per throttle interval; notes the time of the answer chosen.
    Answer chooseAnswer(const Question& question, Clock::time_point now);

private:
    void joinInterfaces();
    void sendAnswer(bool addressesFlag, bool goodbye);
    void run();

    std::atomic<bool> running{false};
    int socketFd = -1;
    std::thread thread;
    std::string host;
    std::set<uint32_t> joined;
    Clock::time_point lastAddressAnswer = Clock::time_point::min(); // min: never
    Clock::time_point lastNegativeAnswer = Clock::time_point::min();
};
