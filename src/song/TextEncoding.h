#pragma once

#include <string>

// The two text rules that every meta-event text passes through.
class TextEncoding
{
public:
    // True when `text` is well-formed UTF-8 (overlong three-byte forms and surrogates are not
    // checked). An empty text is valid.
    static bool isValidUtf8(const std::string& text);

    // Converts Windows-1252 text to UTF-8. The five bytes the encoding leaves undefined become
    // the C1 control characters of the same value.
    static std::string windows1252ToUtf8(const std::string& text);
};
