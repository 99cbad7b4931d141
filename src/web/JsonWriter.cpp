/*
 * Turns values into JSON text. Free functions encode single strings, reals and booleans;
 * JsonWriter adds the punctuation around them. It keeps one flag per open object or array that
 * records whether a member has been written there yet, plus an `afterKey` flag. Every key and
 * value calls `separate` first, which decides whether a comma is due, and the end calls pop the
 * level without writing one.
 */
#include "web/JsonWriter.h"

#include <algorithm>
#include <cstdio>

std::string escapeJson(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);

    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte)
        {
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (byte < 0x20)
                {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                }
                else
                {
                    out += c;
                }
        }
    }
    return out;
}

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    out += escapeJson(text);
    out += '"';
}

// %f always gives six decimals, so 120.5 is written as 120.500000. snprintf returns the length it
// needed, so when that does not fit in 64 bytes a string of length + 1 is filled and its
// terminator is dropped.
void appendJsonReal(std::string& out, double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof(buffer), "%f", value);
    if (length > 0 && static_cast<size_t>(length) < sizeof(buffer))
    {
        out.append(buffer, static_cast<size_t>(length));
        return;
    }

    // Only values beyond 10^50 or so get here; %f of them is long but still a plain number.
    std::string big(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%f", value);
    big.pop_back();
    out += big;
}

void appendJsonBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

//==============================================================================
void JsonWriter::separate()
{
    // The value of a key gets no comma; the key itself already cleared its level's first flag.
    // With no open level, the top-level value needs no separator.
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    if (firstInLevel.empty())
        return;
    if (firstInLevel.back())
        firstInLevel.back() = false;
    else
        out += ',';
}

JsonWriter& JsonWriter::beginObject()
{
    separate();
    out += '{';
    firstInLevel.push_back(true);
    return *this;
}

// Closing brackets never take a comma, and the parent's flag was already cleared when this object
// began.
JsonWriter& JsonWriter::endObject()
{
    out += '}';
    firstInLevel.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    separate();
    out += '[';
    firstInLevel.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    out += ']';
    firstInLevel.pop_back();
    return *this;
}

// Setting `afterKey` makes the next value attach straight after the colon.
JsonWriter& JsonWriter::key(const std::string& name)
{
    separate();
    appendJsonString(out, name);
    out += ':';
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::string(const std::string& text)
{
    separate();
    appendJsonString(out, text);
    return *this;
}

JsonWriter& JsonWriter::real(double value)
{
    separate();
    appendJsonReal(out, value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    separate();
    appendJsonBool(out, value);
    return *this;
}
