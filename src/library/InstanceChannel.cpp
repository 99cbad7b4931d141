/*
 * Lets a second start of the program pass its command line to a running one over a Unix domain
 * socket in a private runtime folder, with one socket per settings name. listen() binds the socket
 * under a file lock and takes over a stale socket left by a process that is gone. It then starts a
 * thread that accepts one connection at a time, checks the peer's user, reads the greeting and
 * command line, posts the callback to the message thread and answers "ok". handOver() is the
 * client side: it sends, closes its writing side and waits for that answer. The shared Receiver
 * lets the destructor cut the callback off from calls already posted.
 */
#include "library/InstanceChannel.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// What a hand-over sends before the command line; a connection without it (a liveness probe)
// is closed without a call.
constexpr char greeting[] = "tolva-open\n";
// sizeof counts the terminating NUL, which is not sent.
constexpr size_t greetingSize = sizeof(greeting) - 1;
// Greeting plus command line may be at most this long; both sides check it.
constexpr size_t maxMessageBytes = 64 * 1024;
// The server gives a client 2 seconds to send everything; a client waits up to 5 seconds for the
// answer.
constexpr int readTimeoutMs = 2000;
constexpr int ackTimeoutMs = 5000;
constexpr char ack[] = "ok\n";

// A folder only we can use: ours, and closed to the group and the world.
bool isPrivateFolder(const char* path, bool followLinks)
{
    struct stat info = {};
    const int result = followLinks ? ::stat(path, &info) : ::lstat(path, &info);
    // With followLinks false, lstat makes a symbolic link fail the S_ISDIR test, so the /tmp
    // fallback cannot be a link to some other folder.
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

juce::File fallbackFolder()
{
    // One folder per user, e.g. /tmp/tolva-1000 for user id 1000.
    return juce::File("/tmp").getChildFile("tolva-" + juce::String(static_cast<int64_t>(::getuid())));
}

// The folder the sockets live in; `create` makes the fallback folder when needed. Empty when
// neither is private.
juce::File runtimeFolder(bool create)
{
    // XDG_RUNTIME_DIR must be an absolute path to a private folder; a link there is followed.
    const auto runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (runtime.startsWithChar('/') && isPrivateFolder(runtime.toRawUTF8(), true))
        return juce::File(runtime);
    const auto fallback = fallbackFolder();
    // The folder is created with mode 0700. If it already exists, mkdir fails and the check below
    // decides.
    if (create)
        ::mkdir(fallback.getFullPathName().toRawUTF8(), 0700);
    if (isPrivateFolder(fallback.getFullPathName().toRawUTF8(), false))
        return fallback;
    // Without create, the fallback path is returned even when it is not private; handOver checks
    // the folder again itself.
    return create ? juce::File() : fallback;
}

uint32_t hashOf(const juce::String& text)
{
    uint32_t hash = 2166136261u; // FNV-1a
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= static_cast<uint8_t>(*p);
        hash *= 16777619u;
    }
    return hash;
}

juce::File socketIn(const juce::File& folder, const juce::String& settingsName)
{
    // Characters other than ASCII letters, digits, '-', '_' and '.' become '_', and the readable
    // part is cut to 32 characters, so different names can share it. The hash of the full name
    // keeps their sockets apart.
    juce::String readable;
    for (auto c : settingsName)
        readable += (juce::CharacterFunctions::isLetterOrDigit(c) && c < 128) || c == '-' || c == '_' || c == '.'
                        ? juce::String::charToString(c)
                        : juce::String("_");
    // The hash is written in hex and padded with zeros to 8 characters.
    const auto hash = juce::String::toHexString(static_cast<int>(hashOf(settingsName))).paddedLeft('0', 8);
    auto name = "tolva-" + readable.substring(0, 32) + "-" + hash + ".sock";
    auto path = folder.getChildFile(name);
    // sun_path has a fixed size that includes the terminating NUL. When the full path does not
    // fit, the readable part is dropped and only the hash names the socket.
    if (path.getFullPathName().getNumBytesAsUTF8() >= sizeof(sockaddr_un::sun_path))
        path = folder.getChildFile("tolva-" + hash + ".sock");
    return path;
}

bool addressOf(const juce::File& path, sockaddr_un& address)
{
    const auto text = path.getFullPathName();
    const auto bytes = text.getNumBytesAsUTF8();
    // An empty path, or one that leaves no room for the NUL, is refused. The memset leaves a NUL
    // after the copied bytes.
    if (bytes == 0 || bytes >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.toRawUTF8(), bytes);
    return true;
}

bool peerIsUs(int fd)
{
    ucred credentials = {};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED reports the process at the other end of the connection. Both sides stop when its
    // user id differs from ours.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // end the process.
        const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads until the peer closes its side, at most `limit` bytes and `timeoutMs` in all. False on
// timeout, error, overflow, or when `stopFd` becomes readable.
bool readToEnd(int fd, std::string& out, size_t limit, int timeoutMs, int stopFd)
{
    // The millisecond counter may wrap. The signed difference below stays correct across the wrap
    // as long as the timeout is under about 24 days.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<uint32_t>(timeoutMs);
    char buffer[4096];
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (static_cast<int32_t>(deadline - now) <= 0)
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        // A zero result is a timeout. A wake-up on the stop pipe ends the read at once, so the
        // destructor does not wait out the 2 seconds.
        if (ready <= 0 || (stopFd >= 0 && fds[1].revents != 0))
            return false;
        // MSG_DONTWAIT keeps a spurious readiness from blocking; the loop then polls again.
        const auto got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // Zero bytes means the peer has shut down its writing side, so the message is complete.
        if (got == 0)
            return true;
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        // A message over the limit fails as a whole rather than being cut.
        if (out.size() + static_cast<size_t>(got) > limit)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
}

int connectTo(const juce::File& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A 2-second send timeout keeps sendAll from blocking for ever on a server that does not read.
    timeval timeout = {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        // close may change errno, so it is saved and restored; listen() relies on it to tell
        // ECONNREFUSED from other errors.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Held while a program binds or takes over the socket, so that two starting at once cannot both
// remove a stale socket and bind.
struct StartLock
{
    explicit StartLock(const juce::File& socket)
        : fd(::open((socket.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // flock waits until no other starting program holds the lock, and an interrupted wait is
        // retried. If the lock file cannot be opened, the program goes on without the lock.
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~StartLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
    int fd;
};
} // namespace

struct InstanceChannel::Impl : juce::Thread
{
    // What a posted call may still reach after the channel is gone.
    struct Receiver
    {
        std::mutex mutex;
        std::function<void(const juce::String&)> callback;
    };

    Impl()
        : juce::Thread("Tolva instance")
    {
    }

    ~Impl() override
    {
        {
            const std::lock_guard<std::mutex> lock(receiver->mutex);
            // The callback is cleared first, under the same mutex the posted calls take, so a call
            // still in the message queue finds no callback once this object is gone.
            receiver->callback = nullptr;
        }
        signalThreadShouldExit();
        // The exit flag is already set when this byte arrives. The byte wakes poll() in both run()
        // and readToEnd at once.
        if (stopPipe[1] >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
        }
        stopThread(5000);
        if (listenFd >= 0)
        {
            // Remove the name only while it still is our socket.
            struct stat info = {};
            // The device and inode recorded in listen() identify our socket. If another program
            // has since taken over the name, its socket is left in place.
            if (::lstat(path.getFullPathName().toRawUTF8(), &info) == 0 && info.st_dev == device
                && info.st_ino == inode)
                ::unlink(path.getFullPathName().toRawUTF8());
            ::close(listenFd);
        }
        for (int fd : stopPipe)
            if (fd >= 0)
                ::close(fd);
    }

    void run() override
    {
        while (!threadShouldExit())
        {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, 500);
            // The 500 ms timeout lets the loop check the exit flag again. The stop pipe is never
            // drained, but the flag is set before the byte is written, so the loop ends.
            if (ready <= 0 || fds[1].revents != 0)
                continue;
            const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Connections are served one after another on this thread, so a slow client can delay
            // the next by up to the read timeout.
            serve(connection);
            ::close(connection);
        }
    }

    void serve(int connection)
    {
        if (!peerIsUs(connection))
            return;
        std::string message;
        if (!readToEnd(connection, message, maxMessageBytes, readTimeoutMs, stopPipe[0]))
            return;
        // A connection that closes without the greeting, such as the probe in listen(), gets no
        // answer and no call.
        if (message.compare(0, greetingSize, greeting) != 0)
            return;
        const auto commandLine =
            juce::String::fromUTF8(message.data() + greetingSize, static_cast<int>(message.size() - greetingSize));
        // The posted lambda holds a shared_ptr to the Receiver, not to Impl, so it may run after
        // the channel is destroyed. The callback is copied out under the lock and called without
        // it, so a slow callback does not block the destructor.
        const bool posted = juce::MessageManager::callAsync(
            [target = receiver, commandLine]
            {
                std::function<void(const juce::String&)> callback;
                {
                    const std::lock_guard<std::mutex> lock(target->mutex);
                    callback = target->callback;
                }
                if (callback)
                    callback(commandLine);
            });
        // The answer goes out only when the call was queued; a client counts anything else as a
        // failed hand-over.
        if (posted)
            sendAll(connection, ack, sizeof(ack) - 1);
    }

    juce::File path;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

juce::File InstanceChannel::socketPath(const juce::String& settingsName)
{
    return socketIn(runtimeFolder(false), settingsName);
}

bool InstanceChannel::handOver(const juce::String& settingsName, const juce::String& commandLine)
{
    const auto folder = runtimeFolder(false);
    // runtimeFolder(false) may return a fallback that is not private; this check refuses to
    // connect in that case.
    if (folder == juce::File() || !isPrivateFolder(folder.getFullPathName().toRawUTF8(), true))
        return false;
    std::string message(greeting);
    message.append(commandLine.toRawUTF8(), commandLine.getNumBytesAsUTF8());
    if (message.size() > maxMessageBytes)
        return false;

    const int fd = connectTo(socketIn(folder, settingsName));
    if (fd < 0)
        return false;
    std::string reply;
    // shutdown(SHUT_WR) marks the end of the message, which is what lets the server's readToEnd
    // return. The reply must be exactly "ok\n", within 64 bytes and 5 seconds.
    const bool ok = peerIsUs(fd) && sendAll(fd, message.data(), message.size()) && ::shutdown(fd, SHUT_WR) == 0
                    && readToEnd(fd, reply, 64, ackTimeoutMs, -1) && reply == ack;
    ::close(fd);
    return ok;
}

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const juce::String& settingsName,
                                                         std::function<void(const juce::String&)> onCommandLine)
{
    const auto folder = runtimeFolder(true);
    if (folder == juce::File())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = socketIn(folder, settingsName);
    sockaddr_un address;
    // From here on, an early return destroys impl, whose destructor closes whichever pipe ends and
    // socket are already open.
    if (!addressOf(impl->path, address) || ::pipe2(impl->stopPipe, O_CLOEXEC) != 0)
        return nullptr;

    // Held until the function returns, covering the bind, the takeover and listen().
    const StartLock startLock(impl->path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    impl->listenFd = fd; // closed by the destructor from here on
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(fd, where, sizeof(address)) != 0)
    {
        if (errno != EADDRINUSE)
            return nullptr;
        // Someone answers: a live program. Nobody answers: a socket left by a crashed one.
        if (const int probe = connectTo(impl->path); probe >= 0)
        {
            ::close(probe);
            // The connection succeeded, so another program is listening and this one gets no
            // channel.
            return nullptr;
        }
        else if (errno != ECONNREFUSED)
        {
            // Only ECONNREFUSED shows a socket file with no listener; after other errors the file
            // is left as it is.
            return nullptr;
        }
        struct stat info = {};
        // Only a socket is removed, never a file of another kind that has taken its name.
        if (::lstat(impl->path.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISSOCK(info.st_mode))
            return nullptr;
        ::unlink(impl->path.getFullPathName().toRawUTF8());
        if (::bind(fd, where, sizeof(address)) != 0)
            return nullptr;
    }
    struct stat info = {};
    // The inode of the bound socket is recorded for the destructor's check. If lstat or listen()
    // fails, the name is removed and the descriptor closed here, with listenFd reset so the
    // destructor does not touch it again.
    if (::lstat(impl->path.getFullPathName().toRawUTF8(), &info) != 0 || ::listen(fd, 16) != 0)
    {
        ::unlink(impl->path.getFullPathName().toRawUTF8());
        impl->listenFd = -1;
        ::close(fd);
        return nullptr;
    }
    impl->device = info.st_dev;
    impl->inode = info.st_ino;
    {
        const std::lock_guard<std::mutex> lock(impl->receiver->mutex);
        // The callback is set before the thread starts, so the first connection already finds it.
        impl->receiver->callback = std::move(onCommandLine);
    }
    impl->startThread();
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> i)
    : impl(std::move(i))
{
}

InstanceChannel::~InstanceChannel() = default;
