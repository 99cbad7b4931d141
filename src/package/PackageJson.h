#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// Reading values of the package's JSON files: a value of the wrong type reads as its default.
namespace pkg
{
// A JSON object and nothing else: the framework's isObject() is true for arrays as well.
inline bool isJsonObject(const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

inline bool isNumber(const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

inline double numberOr(const juce::var& v, double fallback)
{
    if (!isNumber(v))
        return fallback;
    const double value = static_cast<double>(v);
    return std::isfinite(value) ? value : fallback;
}

inline juce::String stringOr(const juce::var& v, const juce::String& fallback = {})
{
    return v.isString() ? v.toString() : fallback;
}
} // namespace pkg
