/*
 * Tests InstanceChannel, which lets a later start of the program hand its command line to a
 * running one through a Unix socket file. Every test points XDG_RUNTIME_DIR at a private temporary
 * folder and puts the old value back afterwards. The listener's callback is delivered through the
 * message loop that MessageLoop runs on the test thread. handOver is called either from another
 * thread while that loop runs, or before the loop starts. The cases cover delivery, refusing a
 * second listener, taking over a leftover socket, dropping deliveries after the channel is gone,
 * and how socket paths are chosen.
 */
#include "library/InstanceChannel.h"
#include "MessageLoop.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace testsupport;

namespace
{
// A private runtime folder of the test's own, so that no real program's socket is reached.
class InstanceChannelTest : public ::testing::Test
{
protected:
    // The folder is set to 0700 before it is published, because socketPath passes over a runtime
    // folder that others can enter (see the last test).
    void SetUp() override
    {
        // Kept so TearDown can restore it: an empty value, whether the variable was unset or set
        // to nothing, is restored by unsetting it.
        previous = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
        ::chmod(runtime.dir.getFullPathName().toRawUTF8(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.dir.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        if (previous.isEmpty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", previous.toRawUTF8(), 1);
    }

    TempFolder runtime{"tolva-runtime"};
    juce::String previous;
    // The process id in the name keeps test runs that happen at the same time from reaching each
    // other's socket.
    const juce::String name = "Tolva2 test " + juce::String(static_cast<int>(::getpid()));
};

TEST_F(InstanceChannelTest, HandsCommandLinesToTheRunningProgram)
{
    // Made first so the test thread becomes the message thread that the callback checks against.
    MessageLoop loop;
    std::vector<juce::String> received;
    bool onMessageThread = true;
    auto channel = InstanceChannel::listen(
        name,
        [&](const juce::String& commandLine)
        {
            // Stays true only if every single delivery arrived on the message thread.
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            received.push_back(commandLine);
            // Stopping after the second line lets loop.run() return at once instead of waiting for
            // its ten-second timer.
            if (received.size() == 2)
                MessageLoop::stop();
        });
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(InstanceChannel::socketPath(name).exists());
    // The socket sits directly inside the runtime folder from SetUp, not in a subfolder.
    EXPECT_EQ(InstanceChannel::socketPath(name).getParentDirectory(), runtime.dir);
    // A second program with the same settings finds the first alive.
    EXPECT_EQ(InstanceChannel::listen(name, [](const juce::String&) {}), nullptr);

    // Quotes, non-ASCII letters and a newline check that each text arrives unchanged and as a
    // single call, not split at the line break.
    const auto first = juce::String::fromUTF8("\"/music/Ünïcode song.mid\"");
    const juce::String second = "/music/next.tolva --flag\nsecond line";
    bool firstTaken = false;
    bool secondTaken = false;
    // The hand-overs run on another thread because the test thread must be inside loop.run() for
    // the callback to be dispatched.
    std::thread starter(
        [&]
        {
            firstTaken = InstanceChannel::handOver(name, first);
            secondTaken = InstanceChannel::handOver(name, second);
        });
    loop.run();
    starter.join();
    EXPECT_TRUE(firstTaken);
    EXPECT_TRUE(secondTaken);
    // Both arrive, in the order they were sent.
    EXPECT_EQ(received, (std::vector<juce::String>{first, second}));
    EXPECT_TRUE(onMessageThread);

    // Other settings names are other programs.
    EXPECT_FALSE(InstanceChannel::handOver(name + " other", first));

    // Destroying the channel removes its socket file, so a later hand-over finds no one and
    // returns false.
    channel.reset();
    EXPECT_FALSE(InstanceChannel::socketPath(name).exists());
    EXPECT_FALSE(InstanceChannel::handOver(name, first));
}

// A socket file left by a program that crashed: nobody answers, and the next start takes it over.
TEST_F(InstanceChannelTest, StaleSocketIsTakenOver)
{
    // No socket file exists yet, so this fails without any listener.
    EXPECT_FALSE(InstanceChannel::handOver(name, "nobody listens"));
    const auto path = InstanceChannel::socketPath(name);
    {
        // A socket is bound and then closed without unlinking it, leaving a file on the path that
        // no one accepts connections on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Copying at most size-1 bytes keeps the zero from the {} initialiser as the terminator.
        std::strncpy(address.sun_path, path.getFullPathName().toRawUTF8(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd); // gone without removing its socket
    }
    ASSERT_TRUE(path.exists());
    // The file exists but nothing answers, so the hand-over is still refused: a present file alone
    // does not count as a running program.
    EXPECT_FALSE(InstanceChannel::handOver(name, "still nobody"));

    MessageLoop loop;
    juce::String received;
    // listen succeeds even though a file is already at the path, and then serves it.
    auto channel = InstanceChannel::listen(name,
                                           [&](const juce::String& commandLine)
                                           {
                                               received = commandLine;
                                               MessageLoop::stop();
                                           });
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(InstanceChannel::handOver(name, "taken over"));
    loop.run();
    EXPECT_EQ(received, "taken over");
}

// Calls already posted when the channel goes do nothing.
TEST_F(InstanceChannelTest, NoCallAfterTheChannelIsGone)
{
    MessageLoop loop;
    int calls = 0;
    auto channel = InstanceChannel::listen(name, [&](const juce::String&) { ++calls; });
    ASSERT_NE(channel, nullptr);
    // handOver returns true once the text is sent; the callback is still waiting in the message
    // queue.
    ASSERT_TRUE(InstanceChannel::handOver(name, "late")); // posted, not yet delivered
    channel.reset();
    // Queued behind the pending delivery, so the loop dispatches that delivery first; with the
    // channel gone it must not reach the lambda.
    juce::MessageManager::callAsync([] { MessageLoop::stop(); });
    loop.run();
    EXPECT_EQ(calls, 0);
}

TEST_F(InstanceChannelTest, SocketPathsStayShortAndPrivate)
{
    // 20 copies of a 24-character phrase give 480 characters, far more than sun_path can hold.
    const auto longName = juce::String::repeatedString("very long settings name ", 20);
    const auto path = InstanceChannel::socketPath(longName);
    // Strictly less, so the terminating zero still fits in sun_path.
    EXPECT_LT(path.getFullPathName().getNumBytesAsUTF8(), sizeof(sockaddr_un::sun_path));
    // A single extra character gives a different path, so long names are not simply cut to a
    // common prefix.
    EXPECT_NE(path, InstanceChannel::socketPath(longName + "x"));
    EXPECT_NE(InstanceChannel::socketPath("a/b"), InstanceChannel::socketPath("a_b"));
    // A name with ".." still lands inside the runtime folder.
    EXPECT_EQ(InstanceChannel::socketPath("../x").getParentDirectory(), runtime.dir);

    // A runtime folder others can enter is not used: the private fallback in /tmp is.
    ::chmod(runtime.dir.getFullPathName().toRawUTF8(), 0755);
    // After the chmod to 0755 the runtime folder is refused, and the path falls back to
    // /tmp/tolva-<uid>.
    const auto fallback = InstanceChannel::socketPath(name).getParentDirectory();
    EXPECT_EQ(fallback.getFullPathName(), "/tmp/tolva-" + juce::String(static_cast<int>(::getuid())));
    // listen creates the fallback folder when needed; the stat below checks its mode and owner.
    auto channel = InstanceChannel::listen(longName, [](const juce::String&) {});
    ASSERT_NE(channel, nullptr);
    struct stat info = {};
    ASSERT_EQ(::stat(fallback.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_TRUE(InstanceChannel::socketPath(longName).exists());
    channel.reset();
    EXPECT_FALSE(InstanceChannel::socketPath(longName).exists());
}
} // namespace
