#include "ui/UpdateChecker.h"

#include "ui/VersionCompare.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <thread>

#ifndef TOLVA_UPDATE_ENDPOINT
#define TOLVA_UPDATE_ENDPOINT ""
#endif
#ifndef TOLVA_UPDATE_LOCAL_HTTP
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
// Whether the JSON text opens more than `limit` arrays and objects in all. The framework's parser
// recurses once per level, so a body of nothing but "[[[[..." would exhaust the stack; a version
// document has a handful. Counting every bracket, in strings too, leaves no way to hide levels.
bool opensMoreThan(const juce::String& text, int limit)
{
    int opened = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if ((*p == '[' || *p == '{') && ++opened > limit)
            return true;
    }
    return false;
}
} // namespace

bool UpdateChecker::isAllowedEndpoint(const juce::String& address)
{
    const auto host = hostOf(address);
    if (host.isEmpty())
        return false;
    if (address.startsWith("https://"))
        return true;
    return TOLVA_UPDATE_LOCAL_HTTP != 0 && address.startsWith("http://") && isLoopbackHost(host);
}

juce::String UpdateChecker::endpoint()
{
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
    if (opensMoreThan(body, 256))
        return result;
    const auto document = juce::JSON::parse(body);
    if (!document.isObject())
        return result;
    const auto versionValue = document.getProperty("version", {});
    if (!versionValue.isString())
        return result;
    auto version = versionValue.toString().trim();
    while (version.startsWithChar('v') || version.startsWithChar('V'))
        version = version.substring(1);
    if (version.isEmpty())
        return result;

    result.ok = true;
    result.latestVersion = version;
    const auto url = document.getProperty("url", {});
    const auto root = siteRoot(address);
    result.downloadUrl = url.isString() && url.toString().startsWith(root) && !url.toString().containsAnyOf(" \r\n\t")
                             ? url.toString()
                             : downloadPage(address);
    result.newer = VersionCompare::compare(version.toStdString(), currentVersion.toStdString()) > 0;
    return result;
}

UpdateChecker::Result UpdateChecker::interpretBytes(const void* data, size_t size, const juce::String& address,
                                                    const juce::String& currentVersion)
{
    const auto* text = static_cast<const char*>(data);
    if (size > static_cast<size_t>(maxBodyBytes) || std::memchr(text, 0, size) != nullptr
        || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};
    return interpret(juce::String::fromUTF8(text, static_cast<int>(size)), address, currentVersion);
}

UpdateChecker::Result UpdateChecker::fetchFrom(const juce::String& address, const juce::String& currentVersion)
{
    if (!isAllowedEndpoint(address))
        return {};
    auto stream = juce::URL(address).createInputStream(
        juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
            .withExtraHeaders("Accept: application/json\r\nUser-Agent: TolvaStudio/" + currentVersion)
            .withConnectionTimeoutMs(timeoutMs)
            .withNumRedirectsToFollow(0));
    if (stream == nullptr)
        return {};
    juce::MemoryBlock body;
    if (stream->readIntoMemoryBlock(body, maxBodyBytes + 1) > maxBodyBytes)
        return {};
    return interpretBytes(body.getData(), body.getSize(), address, currentVersion);
}

UpdateChecker::Result UpdateChecker::fetch(const juce::String& currentVersion)
{
    const auto address = endpoint();
    return address.isEmpty() ? Result{} : fetchFrom(address, currentVersion);
}

void UpdateChecker::check(const juce::String& currentVersion, std::function<void(Result)> done)
{
    std::thread(
        [currentVersion, done = std::move(done)]
        {
            auto result = fetch(currentVersion);
            juce::MessageManager::callAsync([done, result] { done(result); });
        })
        .detach();
}
