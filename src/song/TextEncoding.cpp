/*
 * Checks and converts meta-event text. isValidUtf8 checks only lead bytes and continuation counts.
 * isStrictUtf8 also bounds the second byte of each sequence and rejects NUL. windows1252ToUtf8
 * re-encodes single-byte text through a local UTF-8 writer that handles one- to three-byte forms.
 */
#include "song/TextEncoding.h"

#include <cstdint>

namespace
{

// Code points of the bytes 0x80 to 0x9F; the undefined ones map to themselves.
constexpr char32_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

// Writes a code point as one to three UTF-8 bytes and has no four-byte form; every value the
// converter passes is below 0x10000. Example: 0xE9 becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void appendCodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool TextEncoding::isValidUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();

    for (size_t i = 0; i < size;)
    {
        const uint8_t lead = p[i];
        size_t continuation = 0;

        // Stray continuation bytes 0x80 to 0xBF, the leads 0xC0 and 0xC1, and leads above 0xF4 all
        // reach the final else and fail.
        if (lead < 0x80)
            continuation = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            continuation = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            continuation = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            continuation = 3;
        else
            return false;

        // Written as a subtraction so it cannot overflow; because i < size, size - i - 1 never
        // wraps.
        if (size - i - 1 < continuation)
            return false;

        for (size_t k = 1; k <= continuation; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;

        i += continuation + 1;
    }
    return true;
}

std::string TextEncoding::windows1252ToUtf8(const std::string& text)
{
    std::string out;
    // The extra quarter is only a guess for multi-byte output; the string still grows if it needs
    // more.
    out.reserve(text.size() + text.size() / 4);

    for (const char c : text)
    {
        const auto byte = static_cast<uint8_t>(c);

        // Bytes 0xA0 to 0xFF keep their value as the code point and so take two UTF-8 bytes. Bytes
        // 0x80 to 0x9F are looked up at index byte - 0x80.
        if (byte < 0x80)
            out += c;
        else if (byte >= 0xA0)
            appendCodePoint(out, byte);
        else
            appendCodePoint(out, windows1252High[byte - 0x80]);
    }
    return out;
}

bool TextEncoding::isStrictUtf8(const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size)
    {
        const unsigned c = p[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            length = 3;
            // Bounding the second byte is enough to reject the bad forms. After E0 it must be A0
            // or more, ruling out overlong three-byte forms, and after ED at most 9F, ruling out
            // surrogates. After F0 it must be at least 90, ruling out overlong four-byte forms,
            // and after F4 at most 8F, stopping at U+10FFFF. Example: E0 80 80 fails.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        // The length test comes first, so the short-circuit never reads p[i + 1] or later bytes
        // past the end of a truncated sequence.
        if (i + length > size || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}
