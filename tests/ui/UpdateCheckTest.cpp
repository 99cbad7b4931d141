// The update check without a window: version precedence, what a version document says, which
// addresses may be asked, and real requests to a local HTTP server (run in a private network).

#include "MessageLoop.h"

#include "ui/UpdateChecker.h"
#include "ui/VersionCompare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Answers every request with one canned response, or holds the connection without a word.
class LocalHttpServer : private juce::Thread
{
public:
    // The listener is bound before the thread starts, so run() always has an open socket to wait
    // on. A server that cannot listen throws rather than hand the test an address nobody answers.
    explicit LocalHttpServer(juce::String responseBody, bool silent = false)
        : juce::Thread("update test server"),
          body(std::move(responseBody)),
          holdSilent(silent)
    {
        // Port 0 lets the system choose a free port, which address() reads back through
        // getBoundPort, so several servers in one test never collide.
        if (!listener.createListener(0, "127.0.0.1"))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        startThread();
    }
    // The exit flag is set before the listener is closed. The wait for a connection in run() then
    // ends, and the loop stops instead of waiting again. stopThread then waits up to ten seconds
    // for the thread.
    ~LocalHttpServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread(10000);
    }

    // Every server answers on the same path. Only the port tells two servers apart.
    juce::String address() const
    {
        return "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/studio/latest.json";
    }
    // run() writes the request on the server thread while the test reads it on its own thread, so
    // both sides take the same lock.
    juce::String lastRequest() const
    {
        const juce::ScopedLock guard(lock);
        return request;
    }

private:
    // Clients are served one at a time. The request text is read until the blank line that ends
    // the headers, until two seconds pass without data, or until the client closes. It is then
    // recorded and either answered or held open.
    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            juce::String text;
            char buffer[1024];
            // waitUntilReady returns 1 when data can be read, 0 on time-out and -1 on error. Any
            // result but 1 ends the reading with whatever text has arrived.
            while (!text.contains("\r\n\r\n") && client->waitUntilReady(true, 2000) == 1)
            {
                // A read that does not block returns what is there. Zero or less means the peer
                // closed the connection or failed.
                const int n = client->read(buffer, sizeof(buffer), false);
                if (n <= 0)
                    break;
                text += juce::String::fromUTF8(buffer, n);
            }
            {
                const juce::ScopedLock guard(lock);
                request = text;
            }
            if (holdSilent)
            {
                // Keeps the connection open, answering nothing, until the client goes.
                while (!threadShouldExit())
                {
                    // A negative result is an error. A readable socket whose read yields nothing
                    // means the client has gone. A time-out loops again, so the exit flag is
                    // checked every 50 ms and the destructor is never held longer.
                    const int ready = client->waitUntilReady(true, 50);
                    if (ready < 0 || (ready > 0 && client->read(buffer, sizeof(buffer), false) <= 0))
                        break;
                }
                // The client socket is released at the end of the iteration, and the server goes
                // back to waiting for the next connection.
                continue;
            }
            // Content-Length counts the bytes of the UTF-8 form, not the characters. Connection:
            // close matches the socket closing when `client` goes out of scope.
            const auto bytes = body.toStdString();
            const auto head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n";
            client->write(head.data(), static_cast<int>(head.size()));
            client->write(bytes.data(), static_cast<int>(bytes.size()));
        }
    }

    // Both threads use the listener: run() accepts on it, and address() and the destructor read or
    // close it.
    juce::StreamingSocket listener;
    juce::String body;
    bool holdSilent;
    // The lock guards `request` only. `body` and `holdSilent` are set before the thread starts and
    // never change afterwards.
    juce::CriticalSection lock;
    juce::String request;
};
} // namespace

// Each pair is checked both ways, so compare must be antisymmetric. Parts are compared as numbers,
// and missing parts count as zero. A leading v or V is ignored, and a pre-release ranks below its
// release. Numeric identifiers rank below alphanumeric ones, and anything after + is ignored.
TEST(VersionCompare, FollowsSemanticVersioningPrecedence)
{
    // a, b, compare(a, b)
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"1.0.10", "1.0.9", 1},
        {"v1.1", "1.0.9", 1},
        {"1.0", "1.0.0", 0},
        {"V2.0.0", "v2.0.0", 0},
        {"1.1.0-beta", "1.1.0", -1},
        {"1.1.0-beta.2", "1.1.0-beta.11", -1},
        {"1.1.0-alpha", "1.1.0-beta", -1},
        {"1.1.0-1", "1.1.0-alpha", -1},
        {"1.0.1+build7", "1.0.1", 0},
        {"1.0.1-rc.1+build.5", "1.0.1-rc.1", 0},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alphabet", -1},
        {"2.0", "1.99.99", 1},
        {"1.0.x", "1.0.0", 0}, // a piece that is not a number counts as 0
        {"99999999999999999999999.0", "1.0", 1},
        {"", "0", 0},
    };
    for (const auto& [a, b, expected] : cases)
    {
        EXPECT_EQ(VersionCompare::compare(a, b), expected) << a << " vs " << b;
        EXPECT_EQ(VersionCompare::compare(b, a), -expected) << b << " vs " << a;
    }
    // Empty pieces are kept, including the one for empty input and the one after a trailing
    // separator. So "1..2." gives four pieces.
    EXPECT_EQ(VersionCompare::split("", '.'), std::vector<std::string>{""});
    EXPECT_EQ(VersionCompare::split("1..2.", '.'), (std::vector<std::string>{"1", "", "2", ""}));
    // The leading v and the +linux build part are dropped. The hyphen separates the numeric parts
    // from the pre-release identifiers.
    const auto parsed = VersionCompare::parse("v1.2.3-beta.4+linux");
    EXPECT_EQ(parsed.numbers, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(parsed.prerelease, (std::vector<std::string>{"beta", "4"}));
}

TEST(UpdateCheck, ReadsTheVersionDocument)
{
    const juce::String site = "https://updates.example/studio/latest.json";
    struct Case
    {
        juce::String body;
        bool ok, newer;
        juce::String latest, url;
    };
    // "  v1.2.0  " is trimmed and loses its v. 1.0.2-beta.1 is newer than 1.0.1, while 1.0.1-rc.1
    // ranks below 1.0.1 and is not.
    const std::vector<Case> cases = {
        {R"({"version":"1.2.0","url":"https://updates.example/studio/1.2.0"})", true, true, "1.2.0",
         "https://updates.example/studio/1.2.0"},
        {R"({"version":"  v1.2.0  "})", true, true, "1.2.0", "https://updates.example/studio/#download"},
        {R"({"version":"1.0.1"})", true, false, "1.0.1", "https://updates.example/studio/#download"},
        {R"({"version":"1.0.0"})", true, false, "1.0.0", "https://updates.example/studio/#download"},
        {R"({"version":"1.0.2-beta.1"})", true, true, "1.0.2-beta.1", "https://updates.example/studio/#download"},
        {R"({"version":"1.0.1-rc.1"})", true, false, "1.0.1-rc.1", "https://updates.example/studio/#download"},
        // A download address outside the maker's site is not used.
        {R"({"version":"2.0","url":"https://elsewhere.example/studio/"})", true, true, "2.0",
         "https://updates.example/studio/#download"},
        {R"({"version":"2.0","url":"http://updates.example/studio/"})", true, true, "2.0",
         "https://updates.example/studio/#download"},
        {R"({"version":"2.0","url":"https://updates.example.evil/x"})", true, true, "2.0",
         "https://updates.example/studio/#download"},
        {R"({"version":"2.0","url":7})", true, true, "2.0", "https://updates.example/studio/#download"},
        {"not JSON at all", false, false, "", ""},
        {R"({"version":"1.2.0")", false, false, "", ""},
        {R"({"latest":"1.2.0"})", false, false, "", ""},
        {R"({"version":"   "})", false, false, "", ""},
        {R"({"version":120})", false, false, "", ""},
        {R"(["1.2.0"])", false, false, "", ""},
        // Nested without end: refused before the parser recurses into it.
        {juce::String::repeatedString("[", 20000), false, false, "", ""},
        {R"({"version":"1.2.0","x":)" + juce::String::repeatedString("[", 300) + juce::String::repeatedString("]", 300)
             + "}",
         false, false, "", ""},
        {R"({"version":"1.2.0","note":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""})", true, true,
         "1.2.0", "https://updates.example/studio/#download"},
        // Everything JSON allows around the keys used.
        {R"( {"version":"1.3.0","notes":{"x":[1,-2.5e-3,true,false,null,"\u00e9"]},"url":"https://updates.example/a"} )",
         true, true, "1.3.0", "https://updates.example/a"},
        // Malformed numbers (the framework's parser reads past the end of such text).
        {R"({"version":"1.3.0","n":62.E0})", false, false, "", ""},
        {R"({"version":"1.3.0","n":01})", false, false, "", ""},
        {R"({"version":"1.3.0"} trailing)", false, false, "", ""},
        {R"({"version":"1.3.0",})", false, false, "", ""},
        // Levels closed inside strings do not hide the ones opened around them.
        {"[\"" + juce::String::repeatedString("]", 300) + "\"," + juce::String::repeatedString("[", 300), false, false,
         "", ""},
    };
    // Bytes that are not text: a NUL (the parser would read on past it), broken UTF-8.
    const std::string withNul("[\0[[[[{\"version\":\"9.0\"}", 20);
    // The length is passed explicitly, so the bytes after the NUL stay in the data instead of
    // ending the string there.
    EXPECT_FALSE(UpdateChecker::interpretBytes(withNul.data(), withNul.size(), site, "1.0.1").ok);
    const std::string broken = "{\"version\":\"9.0\xff\"}";
    EXPECT_FALSE(UpdateChecker::interpretBytes(broken.data(), broken.size(), site, "1.0.1").ok);
    // An overlong form of a quote, which a lenient decoder would take for one.
    const std::string overlong = "{\"version\xC0\xA2:\"9.0\"}";
    EXPECT_FALSE(UpdateChecker::interpretBytes(overlong.data(), overlong.size(), site, "1.0.1").ok);
    const std::string good = "{\"version\":\"9.0\"}";
    // The same kind of document without bad bytes is accepted and newer. This shows the refusals
    // above come from the bytes themselves.
    EXPECT_TRUE(UpdateChecker::interpretBytes(good.data(), good.size(), site, "1.0.1").newer);

    // A refused document must leave latestVersion and downloadUrl empty as well as ok false.
    for (const auto& c : cases)
    {
        const auto result = UpdateChecker::interpret(c.body, site, "1.0.1");
        EXPECT_EQ(result.ok, c.ok) << c.body;
        EXPECT_EQ(result.newer, c.newer) << c.body;
        EXPECT_EQ(result.latestVersion, c.latest) << c.body;
        EXPECT_EQ(result.downloadUrl, c.url) << c.body;
    }
}

TEST(UpdateCheck, AsksOnlyTheSecureSchemeOrThisMachine)
{
    const std::vector<std::pair<juce::String, bool>> cases = {
        {"https://updates.example/studio/latest.json", true},
        {"http://127.0.0.1:8123/studio/latest.json", true},
        {"http://127.5.6.7/latest.json", true},
        {"http://localhost:9000/latest.json", true},
        {"http://updates.example/studio/latest.json", false},
        {"http://127.0.0.1.example/latest.json", false},
        {"http://127.0.0.256/latest.json", false},
        {"http://user@127.0.0.1/latest.json", false},
        {"https://", false},
        {"ftp://127.0.0.1/latest.json", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(UpdateChecker::isAllowedEndpoint(address), allowed) << address;

    ::setenv("TOLVA_UPDATE_URL", "http://updates.example/latest.json", 1);
    // endpoint() reads TOLVA_UPDATE_URL and gives an empty string for a refused address. fetch
    // then reports failure.
    EXPECT_EQ(UpdateChecker::endpoint(), ""); // not allowed: nothing is asked
    EXPECT_FALSE(UpdateChecker::fetch("1.0.1").ok);
    ::setenv("TOLVA_UPDATE_URL", "https://updates.example/studio/latest.json", 1);
    EXPECT_EQ(UpdateChecker::endpoint(), "https://updates.example/studio/latest.json");
    ::unsetenv("TOLVA_UPDATE_URL");
}

TEST(UpdateCheck, AsksAnHttpServer)
{
    LocalHttpServer newer(R"({"version":"v1.3.0","url":"http://127.0.0.1/elsewhere"})");
    auto result = UpdateChecker::fetchFrom(newer.address(), "1.0.1");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.newer);
    EXPECT_EQ(result.latestVersion, "1.3.0");
    // The site is the endpoint's, port included: the same host on another port is not it.
    EXPECT_EQ(result.downloadUrl, UpdateChecker::downloadPage(newer.address()));
    // The request line uses the endpoint's path. The User-Agent carries the installed version
    // passed to fetchFrom.
    EXPECT_TRUE(newer.lastRequest().startsWith("GET /studio/latest.json HTTP/1.1")) << newer.lastRequest();
    EXPECT_TRUE(newer.lastRequest().containsIgnoreCase("User-Agent: TolvaStudio/1.0.1")) << newer.lastRequest();
    EXPECT_TRUE(newer.lastRequest().containsIgnoreCase("Accept: application/json"));

    LocalHttpServer same(R"({"version":"1.0.1"})");
    result = UpdateChecker::fetchFrom(same.address(), "1.0.1");
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.newer);

    LocalHttpServer garbage("<html>gateway error</html>");
    EXPECT_FALSE(UpdateChecker::fetchFrom(garbage.address(), "1.0.1").ok);

    // The document is valid JSON naming a newer version, yet a body of about 300 KiB is refused.
    LocalHttpServer huge("{\"version\":\"9.0\",\"pad\":\"" + juce::String::repeatedString("x", 300 * 1024) + "\"}");
    EXPECT_FALSE(UpdateChecker::fetchFrom(huge.address(), "1.0.1").ok);

    // Nobody listening.
    EXPECT_FALSE(UpdateChecker::fetchFrom("http://127.0.0.1:1/studio/latest.json", "1.0.1").ok);
}

// A server that takes the connection and never answers: the check ends by itself (the time-out)
// and the message thread goes on meanwhile.
TEST(UpdateCheck, ASilentServerEndsTheCheckWithoutHoldingTheMessageThread)
{
    testsupport::MessageLoop loop;
    // An empty body with holdSilent set: the request is read, and then nothing is sent until the
    // client disconnects.
    LocalHttpServer silent({}, true);
    ::setenv("TOLVA_UPDATE_URL", silent.address().toRawUTF8(), 1);

    // The timer fires on the message thread every 20 ms. Each tick counts there, so the count only
    // grows while that thread is free.
    std::atomic<int> ticks{0};
    std::optional<UpdateChecker::Result> result;
    int ticksAtResult = 0;
    struct Ticker : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    } ticker;
    ticker.onTick = [&] { ++ticks; };
    ticker.startTimer(20);
    // The check runs in the background. Its callback records the tick count at that moment and
    // stops the loop, so more than 100 ticks, about two seconds, proves the message thread was not
    // blocked while waiting.
    UpdateChecker::check("1.0.1",
                         [&](UpdateChecker::Result r)
                         {
                             result = r;
                             ticksAtResult = ticks.load();
                             testsupport::MessageLoop::stop();
                         });
    loop.run(); // at most ten seconds
    ticker.stopTimer();
    ::unsetenv("TOLVA_UPDATE_URL");

    // ASSERT rather than EXPECT, so `result` is never dereferenced when the check did not end.
    ASSERT_TRUE(result.has_value()) << "the check did not end";
    EXPECT_FALSE(result->ok);
    // The message thread ran its timer all along (about 50 a second for about six seconds).
    EXPECT_GT(ticksAtResult, 100);
}
