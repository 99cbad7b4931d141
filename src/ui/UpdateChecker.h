#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Asks the maker's update endpoint for the latest released version. The endpoint is a value of
// the build (TOLVA_UPDATE_ENDPOINT) that the environment variable TOLVA_UPDATE_URL overrides;
// without one nothing is asked. Only the secure scheme is accepted, except plain HTTP to this
// machine (a local test server) in builds that allow it.
class UpdateChecker
{
public:
    struct Result
    {
        bool ok = false;    // a version document was read and held a version
        bool newer = false; // its version is greater than the running one
        juce::String latestVersion;
        juce::String downloadUrl;
    };

    static constexpr int timeoutMs = 6000;
    // Bodies larger than this are not version documents.
    static constexpr int maxBodyBytes = 256 * 1024;

    // The configured endpoint, "" when there is none or it is not allowed.
    static juce::String endpoint();
    static bool isAllowedEndpoint(const juce::String& address);
    // "scheme://host[:port]/" of an address, and the download page on that site.
    static juce::String siteRoot(const juce::String& address);
    static juce::String downloadPage(const juce::String& address);

    // The blocking request (on the caller's thread).
    static Result fetch(const juce::String& currentVersion);
    static Result fetchFrom(const juce::String& address, const juce::String& currentVersion);
    // What a response body says, for the running version, from the endpoint `address`. The bytes
    // must be UTF-8 text without NULs (the framework's JSON parser reads past a NUL).
    static Result interpretBytes(const void* data, size_t size, const juce::String& address,
                                 const juce::String& currentVersion);
    static Result interpret(const juce::String& body, const juce::String& address, const juce::String& currentVersion);

    // Runs `fetch` on a detached thread and calls `done` with the result on the message thread.
    static void check(const juce::String& currentVersion, std::function<void(Result)> done);
};
