/*
 * Decides where to ask about updates and turns the answer into a Result. endpoint takes
 * TOLVA_UPDATE_URL or the build's TOLVA_UPDATE_ENDPOINT, and keeps it only when isAllowedEndpoint
 * accepts its scheme and host. fetchFrom makes one GET without redirects and caps the body.
 * interpretBytes then checks the body as UTF-8, JsonCheck checks its JSON grammar and nesting, and
 * only after that does the framework parser read "version" and "url". Every failure returns a
 * default Result with ok false, and check runs the whole request on a detached thread and hands
 * the result back on the message thread.
 */
#include "ui/UpdateChecker.h"

#include "song/TextEncoding.h"
#include "ui/VersionCompare.h"

#include <juce_events/juce_events.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <thread>

#ifndef TOLVA_UPDATE_ENDPOINT
// When the build leaves this empty and the environment variable is unset, endpoint() is empty and
// no request is made.
#define TOLVA_UPDATE_ENDPOINT ""
#endif
#ifndef TOLVA_UPDATE_LOCAL_HTTP
// Plain HTTP to a loopback host is refused unless the build sets this to nonzero.
#define TOLVA_UPDATE_LOCAL_HTTP 0
#endif

namespace
{
bool isLoopbackHost(const juce::String& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    const auto parts = juce::StringArray::fromTokens(host, ".", "");
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (!part.containsOnly("0123456789") || part.isEmpty() || part.getIntValue() > 255)
            return false;
    return true;
}

// The host of "scheme://host[:port]/...", without the port.
juce::String hostOf(const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf("://", false, false);
    auto hostAndPort = rest.upToFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf("?", false, false);
    if (hostAndPort.contains("@"))
        return {}; // no user names in an update address
    if (hostAndPort.startsWith("["))
        return hostAndPort.upToFirstOccurrenceOf("]", true, false);
    return hostAndPort.upToFirstOccurrenceOf(":", false, false);
}
// A strict check that `text` is one JSON object (RFC 8259) nested at most `maxDepth` deep. The
// framework's parser is given nothing else: on malformed numbers it reads past the end of its
// text, and it recurses once per level.
class JsonCheck
{
public:
    explicit JsonCheck(std::string_view input)
        : text(input)
    {
    }

    // The text must be one object with only whitespace around it; a top-level array or any
    // trailing byte makes this false.
    bool isObject()
    {
        space();
        if (!peek('{') || !value(0))
            return false;
        space();
        return at == text.size();
    }

private:
    static constexpr int maxDepth = 32;

    bool peek(char c) const { return at < text.size() && text[at] == c; }
    void space()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool literal(std::string_view word)
    {
        // substr stops at the end of the text, so a word cut short by the end compares unequal.
        if (text.substr(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }
    bool digits()
    {
        const auto start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > start;
    }
    bool number()
    {
        // "01" passes here as "0", then fails in the caller, which finds a digit where it needs a
        // comma or a closing bracket. "1." and "1e" fail here.
        if (peek('-'))
            ++at;
        if (peek('0'))
            ++at;
        else if (!digits())
            return false;
        if (peek('.'))
        {
            ++at;
            if (!digits())
                return false;
        }
        if (peek('e') || peek('E'))
        {
            ++at;
            if (peek('+') || peek('-'))
                ++at;
            if (!digits())
                return false;
        }
        return true;
    }
    bool string()
    {
        if (!peek('"'))
            return false;
        ++at;
        while (at < text.size())
        {
            // Bytes from 0x80 up pass through unchecked. Raw control bytes below 0x20 are refused,
            // because JSON requires them escaped.
            const auto c = static_cast<unsigned char>(text[at++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (at >= text.size())
                return false;
            const char e = text[at++];
            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i, ++at)
                    if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])))
                        return false;
            }
            else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
                return false;
        }
        // Text that ends inside a string is malformed.
        return false;
    }
    bool value(int depth)
    {
        space();
        if (at >= text.size())
            return false;
        bool ok = false;
        switch (text[at])
        {
            // The outer object enters members at depth 1 and each nested container adds one. So 32
            // levels, counting the outer object, pass, and a 33rd fails before any further
            // recursion.
            case '{': ok = depth < maxDepth && members(depth + 1, '}', true); break;
            case '[': ok = depth < maxDepth && members(depth + 1, ']', false); break;
            case '"': ok = string(); break;
            case 't': ok = literal("true"); break;
            case 'f': ok = literal("false"); break;
            case 'n': ok = literal("null"); break;
            // Any other first character goes to number, which refuses it unless it is a minus sign
            // or a digit.
            default: ok = number(); break;
        }
        // Whitespace after the value is consumed so members can look straight at the comma or the
        // bracket.
        space();
        return ok;
    }
    // The inside of an object (name: value pairs) or an array, from its opening bracket on.
    bool members(int depth, char close, bool named)
    {
        // Skips the opening bracket that value saw.
        ++at;
        space();
        if (peek(close))
        {
            ++at;
            return true;
        }
        for (;;)
        {
            if (named)
            {
                space();
                if (!string())
                    return false;
                space();
                if (!peek(':'))
                    return false;
                ++at;
            }
            // Elements are parsed at the container's own depth, so a nested container checks that
            // depth against maxDepth before going in.
            if (!value(depth))
                return false;
            if (peek(','))
            {
                ++at;
                // A comma requires another member: "[1,]" reaches value with "]", which number
                // refuses.
                continue;
            }
            if (!peek(close))
                return false;
            ++at;
            return true;
        }
    }

    std::string_view text;
    size_t at = 0;
};
} // namespace

bool UpdateChecker::isAllowedEndpoint(const juce::String& address)
{
    // An empty host covers addresses without "://", without a host, or with a user name.
    const auto host = hostOf(address);
    if (host.isEmpty())
        return false;
    if (address.startsWith("https://"))
        return true;
    // Plain HTTP needs both the build flag and a loopback host.
    return TOLVA_UPDATE_LOCAL_HTTP != 0 && address.startsWith("http://") && isLoopbackHost(host);
}

juce::String UpdateChecker::endpoint()
{
    // The environment variable wins over the build value even when it is not allowed, and in that
    // case nothing is asked.
    auto address = juce::SystemStats::getEnvironmentVariable("TOLVA_UPDATE_URL", {}).trim();
    if (address.isEmpty())
        address = juce::String(TOLVA_UPDATE_ENDPOINT).trim();
    return isAllowedEndpoint(address) ? address : juce::String();
}

juce::String UpdateChecker::siteRoot(const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf("://", true, false);
    const auto rest = address.fromFirstOccurrenceOf("://", false, false);
    return scheme + rest.upToFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf("?", false, false) + "/";
}

juce::String UpdateChecker::downloadPage(const juce::String& address)
{
    return siteRoot(address) + "studio/#download";
}

UpdateChecker::Result UpdateChecker::interpret(const juce::String& body, const juce::String& address,
                                               const juce::String& currentVersion)
{
    Result result;
    const auto utf8 = body.toStdString();
    // The grammar check runs first, so juce::JSON::parse is only given text that passed it.
    if (!JsonCheck(utf8).isObject())
        return result;
    const auto document = juce::JSON::parse(body);
    if (!document.isObject())
        return result;
    const auto versionValue = document.getProperty("version", {});
    if (!versionValue.isString())
        return result;
    auto version = versionValue.toString().trim();
    // Any number of leading "v" or "V" is stripped: " v1.4.0 " becomes "1.4.0". A version of only
    // "v" leaves nothing and fails.
    while (version.startsWithChar('v') || version.startsWithChar('V'))
        version = version.substring(1);
    if (version.isEmpty())
        return result;

    result.ok = true;
    result.latestVersion = version;
    const auto url = document.getProperty("url", {});
    const auto root = siteRoot(address);
    // The download link comes from the document only when it starts with the endpoint's own
    // scheme, host and port and holds no whitespace; otherwise the site's download page is used.
    result.downloadUrl = url.isString() && url.toString().startsWith(root) && !url.toString().containsAnyOf(" \r\n\t")
                             ? url.toString()
                             : downloadPage(address);
    // newer is set only when VersionCompare::compare returns a positive value for the latest
    // version against the running one.
    result.newer = VersionCompare::compare(version.toStdString(), currentVersion.toStdString()) > 0;
    return result;
}

UpdateChecker::Result UpdateChecker::interpretBytes(const void* data, size_t size, const juce::String& address,
                                                    const juce::String& currentVersion)
{
    const auto* text = static_cast<const char*>(data);
    // An oversized body, or text that fails the strict UTF-8 check, gives a default Result without
    // parsing.
    if (size > static_cast<size_t>(maxBodyBytes) || !TextEncoding::isStrictUtf8(text, size))
        return {};
    return interpret(juce::String::fromUTF8(text, static_cast<int>(size)), address, currentVersion);
}

UpdateChecker::Result UpdateChecker::fetchFrom(const juce::String& address, const juce::String& currentVersion)
{
    if (!isAllowedEndpoint(address))
        return {};
    // Redirects are not followed, so the body comes only from the address just checked, and the
    // timeout bounds the connection.
    auto stream = juce::URL(address).createInputStream(
        juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
            .withExtraHeaders("Accept: application/json\r\nUser-Agent: TolvaStudio/" + currentVersion)
            .withConnectionTimeoutMs(timeoutMs)
            .withNumRedirectsToFollow(0));
    if (stream == nullptr)
        return {};
    juce::MemoryBlock body;
    // Reading up to one byte past the cap tells a body of exactly maxBodyBytes apart from a longer
    // one, which is rejected.
    if (stream->readIntoMemoryBlock(body, maxBodyBytes + 1) > maxBodyBytes)
        return {};
    return interpretBytes(body.getData(), body.getSize(), address, currentVersion);
}

UpdateChecker::Result UpdateChecker::fetch(const juce::String& currentVersion)
{
    const auto address = endpoint();
    // With no configured endpoint there is no request, and the Result has ok false.
    return address.isEmpty() ? Result{} : fetchFrom(address, currentVersion);
}

void UpdateChecker::check(const juce::String& currentVersion, std::function<void(Result)> done)
{
    // The detached thread captures copies of the version and the callback, so nothing of the
    // caller has to outlive it.
    std::thread(
        [currentVersion, done = std::move(done)]
        {
            auto result = fetch(currentVersion);
            // The result is copied into the posted call, so done runs with it on the message
            // thread.
            juce::MessageManager::callAsync([done, result] { done(result); });
        })
        .detach();
}
