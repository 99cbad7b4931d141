#pragma once

#include <cstddef>
#include <string>

// The two text rules that every meta-event text passes through.
class TextEncoding
{
public:
    // True when `text` is well-formed UTF-8 (overlong three-byte forms and surrogates are not
    // checked). An empty text is valid.
    static bool isValidUtf8(const std::string& text);

    // True when the bytes are UTF-8 without NULs, overlong forms, surrogates or code points
    // beyond U+10FFFF: text that every decoder reads the same way.
    static bool isStrictUtf8(const char* data, size_t size);

    // Converts Windows-1252 text to UTF-8. The five bytes the encoding leaves undefined become
    // the C1 control characters of the same value.
    static std::string windows1252ToUtf8(const std::string& text);
};
