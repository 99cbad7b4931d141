/*
 * Parses one text command into a RemoteCommand. Bare words map directly to a kind,
 * "prefix:setlist:row" forms fill both indices, and other prefixes carry a time, a click family, a
 * tab or a path. Malformed text leaves the kind at none, though a field may already be filled.
 * Also creates a random web control key and stores it in the settings the first time one is
 * needed.
 */
#include "library/RemoteCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// A decimal integer (with an optional sign) at p, which moves past it; false for none, or one
// out of the range of int (a number that would not fit is refused, not wrapped).
bool readInt(const char*& p, int& value)
{
    char* end = nullptr;
    // errno is cleared because strtol only sets it on a range error, and a stale value would
    // refuse a valid number.
    errno = 0;
    const long number = std::strtol(p, &end, 10);
    // end == p means no digits were read. long can be wider than int, so the range is checked
    // separately.
    if (end == p || errno != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(number);
    p = end;
    return true;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at the start of the text.
    return text.rfind(prefix, 0) == 0;
}
} // namespace

RemoteCommand RemoteCommand::parse(const std::string& text)
{
    RemoteCommand command;
    using Kind = RemoteCommand::Kind;
    // Only exact matches count, so text such as "play " with a trailing space falls through to the
    // prefix checks.
    if (text == "play")
        command.kind = Kind::play;
    else if (text == "stop")
        command.kind = Kind::stop;
    else if (text == "next")
        command.kind = Kind::next;
    else if (text == "resume")
        command.kind = Kind::resume;
    else if (text == "recordstop")
        command.kind = Kind::recordStop;
    if (command.kind != Kind::none)
        return command;

    const std::pair<const char*, Kind> positions[] = {{"load:", Kind::load},
                                                      {"playnow:", Kind::playNow},
                                                      {"queue:", Kind::queue},
                                                      {"jumpnext:", Kind::jumpNext},
                                                      {"jump:", Kind::jump}};
    for (const auto& [prefix, kind] : positions)
        if (startsWith(text, prefix))
        {
            const char* p = text.c_str() + std::strlen(prefix);
            // Requires number, colon, number: "queue:1:4" sets setlist 1 and row 4. Text after the
            // row is not checked.
            if (readInt(p, command.setlist) && *p++ == ':' && readInt(p, command.row))
                command.kind = kind;
            // Returns even when parsing failed, so no other prefix is tried for this text.
            return command;
        }

    if (startsWith(text, "seek:"))
    {
        const char* start = text.c_str() + 5;
        char* end = nullptr;
        errno = 0;
        command.seconds = std::strtod(start, &end);
        // strtod accepts "inf" and "nan", so isfinite refuses them. Zeroing seconds means a
        // refused command carries no time.
        if (end != start && errno == 0 && std::isfinite(command.seconds))
            command.kind = Kind::seek;
        else
            command.seconds = 0.0;
    }
    else if (startsWith(text, "click:"))
    {
        const char* p = text.c_str() + 6;
        // Only click families 0 through 7 are accepted.
        if (readInt(p, command.family) && command.family >= 0 && command.family < 8)
            command.kind = Kind::click;
    }
    else if (startsWith(text, "snapshot:"))
    {
        // The path is everything after the prefix, colons included; an empty path leaves kind
        // none.
        command.path = text.substr(9);
        command.kind = command.path.empty() ? Kind::none : Kind::snapshot;
    }
    else if (startsWith(text, "backupto:"))
    {
        command.path = text.substr(9);
        command.kind = command.path.empty() ? Kind::none : Kind::backupTo;
    }
    else if (startsWith(text, "restorefrom:"))
    {
        command.path = text.substr(12);
        command.kind = command.path.empty() ? Kind::none : Kind::restoreFrom;
    }
    else if (startsWith(text, "settings:"))
    {
        const auto rest = text.substr(9);
        const auto colon = rest.find(':');
        const char* p = rest.c_str();
        // The tab is read from the start of the remaining text, and the path is whatever follows
        // the first colon: "settings:2:/x/y" gives tab 2 and path "/x/y".
        if (colon != std::string::npos && readInt(p, command.tab))
        {
            command.path = rest.substr(colon + 1);
            command.kind = command.path.empty() ? Kind::none : Kind::settings;
        }
    }
    else if (startsWith(text, "record:"))
    {
        // Example: "record:/out:30:1.5" gives path "/out", 30 frames per second and scale 1.5. A
        // missing or non-numeric part leaves that field unset or reads as 0.
        const juce::StringArray parts = juce::StringArray::fromTokens(juce::String(text.substr(7)), ":", "");
        command.path = parts[0].toStdString();
        if (parts.size() > 1)
            command.framesPerSecond = parts[1].getIntValue();
        if (parts.size() > 2)
            command.scale = parts[2].getDoubleValue();
        command.kind = command.path.empty() ? Kind::none : Kind::record;
    }
    return command;
}

juce::String makeWebControlKey(int length)
{
    static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    std::random_device device; // the system's source of randomness
    // sizeof counts the terminating null, so 0..sizeof - 2 covers every letter of the alphabet and
    // never the null.
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    juce::String key;
    for (int i = 0; i < length; ++i)
        key << juce::String::charToString(static_cast<juce::juce_wchar>(alphabet[pick(device)]));
    return key;
}

juce::String ensureWebControlKey(juce::PropertySet& settings)
{
    // Once a key is stored, every later call returns that same key instead of making a new one.
    if (settings.containsKey("webControlKey"))
        return settings.getValue("webControlKey");
    const auto key = makeWebControlKey();
    settings.setValue("webControlKey", key);
    return key;
}
