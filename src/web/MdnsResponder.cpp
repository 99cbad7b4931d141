/*
 * Makes this machine findable as "<label>.local" over multicast DNS. `start` cleans the label,
 * opens a UDP socket on 5353 with a receive timeout, joins the group on each usable interface and
 * starts `run`. The thread announces the name at once and once more after a second. Every five
 * seconds it joins new interfaces and announces again if any were added. It answers questions that
 * `parseQuestions` reads and `chooseAnswer` throttles. `stop` clears `running`, sends the goodbye
 * from the caller's thread, waits for the thread, which the 500 ms timeout lets notice the flag,
 * and only then closes the socket.
 */
#include "web/MdnsResponder.h"

#include "song/Ascii.h"
#include "web/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
#ifdef MSG_NOSIGNAL
// Where the platform defines MSG_NOSIGNAL, sends are asked not to raise SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

constexpr uint16_t typeA = 1;
constexpr uint16_t typeAaaa = 28;
constexpr uint16_t typeNsec = 47;
constexpr uint16_t typeAny = 255;
// Class IN with the top bit set, which marks the record as replacing any cached records for the
// name.
constexpr uint16_t classInCacheFlush = 0x8001;
constexpr uint16_t responseFlags = 0x8400; // response, authoritative answer

// Big-endian; the caller must make sure two bytes are readable at p.
uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

// Length-prefixed labels without compression: a 5-byte host "stage" gives 5 "stage" 5 "local" 0,
// which is 13 bytes and matches nameLength. The length byte fits because sanitiseLabel keeps hosts
// to 63 bytes.
void putName(std::vector<uint8_t>& out, const std::string& host)
{
    out.push_back(static_cast<uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
    static constexpr char local[] = "local";
    out.push_back(5);
    out.insert(out.end(), local, local + 5);
    out.push_back(0);
}

size_t nameLength(const std::string& host)
{
    return 1 + host.size() + 1 + 5 + 1;
}

void nameThisThread()
{
#if defined(__APPLE__)
    pthread_setname_np("Tolva mDNS");
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), "Tolva mDNS");
#endif
}
} // namespace

MdnsResponder::~MdnsResponder()
{
    stop();
}

// For example, "My Piano_2!" becomes "mypiano2".
std::string MdnsResponder::sanitiseLabel(const std::string& hostName)
{
    std::string label;
    for (const char c : hostName)
    {
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-')
            label += asciiLower(c);
    }
    if (label.empty())
        return defaultWebHostLabel;
    // A DNS label holds at most 63 bytes: a longer setting is cut rather than refused, so the
    // responder still answers under the name's first 63 characters.
    if (label.size() > maxLabelLength)
        label.resize(maxLabelLength);
    return label;
}

MdnsResponder::Question MdnsResponder::parseQuestions(const uint8_t* data, size_t size, const std::string& fullName)
{
    // A malformed question stops the parsing; what earlier questions asked still counts.
    Question result;
    // A 12-byte header plus at least one byte of name is the least that can hold a question.
    if (data == nullptr || size < 13)
        return result;
    if ((read16(data + 2) & 0x8000) != 0) // a response, not a question
        return result;
    // The flags word sits at byte 2 and the question count at byte 4.
    const unsigned questionCount = read16(data + 4);

    size_t position = 12;
    for (unsigned index = 0; index < questionCount && position < size; ++index)
    {
        std::string name;
        size_t cursor = position;
        size_t after = 0; // where the question continues behind its name
        bool jumped = false;
        // Counts labels and pointers together, so a pointer aimed at itself or in a loop ends the
        // parse instead of spinning forever.
        int steps = 0;
        for (;;)
        {
            if (cursor >= size)
                return result;
            const uint8_t length = data[cursor];
            if (length == 0)
            {
                if (!jumped)
                    after = cursor + 1;
                break;
            }
            if (++steps > maxNameSteps)
                return result;
            // A length byte with both top bits set is a compression pointer: its low 6 bits and
            // the next byte give a 14-bit offset, so 0xC0 0x0C points to byte 12. After the first
            // pointer, the question resumes two bytes past it, not after the name it points to.
            if ((length & 0xC0) == 0xC0)
            {
                if (cursor + 1 >= size)
                    return result;
                const size_t offset = (static_cast<size_t>(length & 0x3F) << 8) | data[cursor + 1];
                if (offset >= size)
                    return result;
                if (!jumped)
                {
                    after = cursor + 2;
                    jumped = true;
                }
                cursor = offset;
                continue;
            }
            if (cursor + 1 + length > size)
                return result;
            if (!name.empty())
                name += '.';
            // Labels are lowered so the comparison with fullName ignores case.
            for (size_t i = 0; i < length; ++i)
                name += asciiLower(static_cast<char>(data[cursor + 1 + i]));
            cursor += 1 + length;
        }

        // Only the type is read; the class that follows it is skipped.
        if (after + 4 > size) // type and class
            return result;
        const uint16_t type = read16(data + after);
        position = after + 4;
        // Questions about other names are passed over, but parsing goes on to the next one.
        if (name != fullName)
            continue;
        if (type == typeA || type == typeAny)
            result.wantsAddresses = true;
        else if (type == typeAaaa)
            result.wantsNegative = true;
    }
    return result;
}

std::vector<uint8_t> MdnsResponder::buildPacket(const std::string& host, const std::vector<uint32_t>& addresses,
                                                bool addressesFlag, bool goodbye)
{
    std::vector<uint8_t> out;
    // An empty packet makes sendAnswer send nothing.
    if (addressesFlag && addresses.empty())
        return out;

    put16(out, 0); // ID
    put16(out, responseFlags);
    put16(out, 0); // questions
    put16(out, static_cast<uint16_t>(addressesFlag ? addresses.size() : 1));
    put16(out, 0); // authority records
    put16(out, 0); // additional records

    if (addressesFlag)
    {
        for (const uint32_t address : addresses)
        {
            putName(out, host);
            put16(out, typeA);
            put16(out, classInCacheFlush);
            put32(out, goodbye ? 0 : recordTtl);
            put16(out, 4);
            put32(out, address);
        }
    }
    else
    {
        putName(out, host);
        put16(out, typeNsec);
        put16(out, classInCacheFlush);
        put32(out, recordTtl);
        // The record data is the next name plus 3 bitmap bytes: 13 + 3 = 16 for "stage".
        put16(out, static_cast<uint16_t>(nameLength(host) + 3));
        putName(out, host);  // the next domain name: the name itself
        out.push_back(0x00); // window block 0
        out.push_back(0x01); // bitmap length
        out.push_back(0x40); // type 1 (A) only
    }
    return out;
}

MdnsResponder::Answer MdnsResponder::chooseAnswer(const Question& question, Clock::time_point now)
{
    // The min check comes first, so now - last is never computed from min, which would overflow.
    // The comparison is strict: with the 200 ms throttle, answers at 0 ms, none at 150 ms, another
    // at 250 ms.
    const auto due = [now](Clock::time_point last)
    { return last == Clock::time_point::min() || now - last > answerThrottle; };

    // Addresses win: a datagram asking both A and AAAA gets only the address answer, and the
    // negative one waits for a later question.
    if (question.wantsAddresses && due(lastAddressAnswer))
    {
        lastAddressAnswer = now;
        return Answer::addresses;
    }
    if (question.wantsNegative && due(lastNegativeAnswer))
    {
        lastNegativeAnswer = now;
        return Answer::negative;
    }
    return Answer::none;
}

bool MdnsResponder::start(const std::string& hostName)
{
    // Restarting stops the old thread and socket first, so `host` and `joined` are never changed
    // under a running thread.
    if (running)
        stop();

    host = sanitiseLabel(hostName);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    // Close-on-exec keeps child processes from inheriting the socket.
    fcntl(fd, F_SETFD, FD_CLOEXEC);

    const int one = 1;
    // Both reuse options let the port be shared with other mDNS software on the machine; failures
    // here are ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(mdnsPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        close(fd);
        return false;
    }

    // The timeout makes recv return at least every 500 ms, so `run` can notice `stop` and keep its
    // timers going when nothing arrives.
    timeval timeout{};
    timeout.tv_sec = 0;
    timeout.tv_usec = receiveTimeoutMs * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const unsigned char ttl = 255;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    socketFd = fd;
    // Resetting the throttle lets the first question after a restart be answered at once.
    lastAddressAnswer = Clock::time_point::min();
    lastNegativeAnswer = Clock::time_point::min();
    // A new socket has no memberships, so the old set is cleared before joining again.
    joined.clear();
    joinInterfaces();
    running = true;
    thread = std::thread(&MdnsResponder::run, this);
    return true;
}

void MdnsResponder::stop()
{
    // Only the call that turns `running` from true to false does the work, so the destructor does
    // nothing after an explicit stop.
    if (!running.exchange(false))
        return;
    // The goodbye goes out while the socket is still open, before the thread is joined.
    sendAnswer(true, true);
    if (thread.joinable())
        thread.join();
    // The socket is closed only after the join, so `run` never calls recv on a closed descriptor.
    close(socketFd);
    socketFd = -1;
}

std::vector<uint32_t> MdnsResponder::localAddresses()
{
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const uint32_t address = ntohl(inet->sin_addr.s_addr);
        // This drops 0.x.x.x, 127.x.x.x and 169.254.x.x.
        const bool unusable = (address >> 24) == 0 || (address >> 24) == 127 || (address >> 16) == 0xA9FE;
        if (!unusable)
            addresses.push_back(address);
    }
    freeifaddrs(list);
    return addresses;
}

void MdnsResponder::joinInterfaces()
{
    for (const uint32_t address : localAddresses())
    {
        // Failed joins are not recorded, so they are tried again at the next interface check.
        if (joined.count(address) != 0)
            continue;
        ip_mreq request{};
        request.imr_multiaddr.s_addr = htonl(multicastGroup);
        request.imr_interface.s_addr = htonl(address);
        if (setsockopt(socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
            joined.insert(address);
    }
}

void MdnsResponder::sendAnswer(bool addressesFlag, bool goodbye)
{
    if (socketFd < 0)
        return;
    // Addresses are read again for every send, so each answer lists the interfaces present now.
    const std::vector<uint32_t> addresses = localAddresses();
    const std::vector<uint8_t> packet = buildPacket(host, addresses, addressesFlag, goodbye);
    if (packet.empty())
        return;

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(mdnsPort);
    group.sin_addr.s_addr = htonl(multicastGroup);
    // The same packet, listing every address, goes out through each address's interface.
    for (const uint32_t address : addresses)
    {
        in_addr outgoing{};
        outgoing.s_addr = htonl(address);
        setsockopt(socketFd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
        sendto(socketFd, packet.data(), packet.size(), sendFlags, reinterpret_cast<const sockaddr*>(&group),
               sizeof group);
    }
}

void MdnsResponder::run()
{
    nameThisThread();

    sendAnswer(true, false);
    const auto started = Clock::now();
    auto lastInterfaceCheck = started;
    bool reannounced = false;
    const std::string fullName = host + ".local";
    std::vector<uint8_t> buffer(receiveBufferSize);

    while (running)
    {
        const auto now = Clock::now();
        if (!reannounced && now - started > reannounceAfter)
        {
            reannounced = true;
            sendAnswer(true, false);
        }
        // The answer goes out only when the set of joined addresses grew; vanished addresses do
        // not trigger one.
        if (now - lastInterfaceCheck > interfaceCheckInterval)
        {
            const size_t before = joined.size();
            joinInterfaces();
            if (joined.size() > before)
                sendAnswer(true, false);
            lastInterfaceCheck = now;
        }

        const ssize_t received = recv(socketFd, buffer.data(), buffer.size(), 0);
        // A timeout or error returns -1, and anything shorter than a header is ignored; either way
        // the loop goes round to recheck `running` and its timers.
        if (received < 12)
            continue;
        // Once stopping, the goodbye is the last word.
        if (!running)
            break;

        const Question question = parseQuestions(buffer.data(), static_cast<size_t>(received), fullName);
        // The time is read again after recv, since recv may have waited up to 500 ms.
        switch (chooseAnswer(question, Clock::now()))
        {
            case Answer::addresses: sendAnswer(true, false); break;
            case Answer::negative: sendAnswer(false, false); break;
            case Answer::none: break;
        }
    }
}
