#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

// The one JSON writer of the program: the web server's documents and answers and the command
// line's --inspect output are written with it. Members appear in the order they are written,
// without white space; real numbers are written in the printf form %f.

// Escapes a UTF-8 string for use inside JSON quotes, byte by byte.
std::string escapeJson(const std::string& text);

// The value forms, appended to a text.
void appendJsonString(std::string& out, const std::string& text); // quoted and escaped
void appendJsonReal(std::string& out, double value);              // %f
void appendJsonBool(std::string& out, bool value);

template <std::integral T>
requires(!std::same_as<T, bool>) void appendJsonInteger(std::string& out, T value)
{
    out += std::to_string(value);
}

// Writes one JSON value (usually an object) into a text, putting the commas and colons between
// members and elements itself:
//
//     JsonWriter json;
//     json.beginObject().key("ok").boolean(true).key("rows").beginArray().integer(1).endArray().endObject();
//     json.text() == R"({"ok":true,"rows":[1]})"
//
// The writer trusts its caller to nest correctly: every key is followed by one value, and every
// begin has its end.
class JsonWriter
{
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);

    JsonWriter& string(const std::string& text);
    JsonWriter& real(double value);
    JsonWriter& boolean(bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonWriter& integer(T value)
    {
        separate();
        appendJsonInteger(out, value);
        return *this;
    }

    // Room for a text of about this many bytes.
    void reserve(size_t bytes) { out.reserve(bytes); }

    const std::string& text() const { return out; }
    std::string take() { return std::move(out); }

private:
    // Before a value or a key: a comma unless it is the first in its object or array, or the
    // value of the key just written.
    void separate();

    std::string out;
    std::vector<bool> firstInLevel; // one entry per open object or array
    bool afterKey = false;
};
