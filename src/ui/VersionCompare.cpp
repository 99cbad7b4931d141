/*
 * Compares version strings by precedence in the style of Semantic Versioning. `parse` strips a
 * leading "v"/"V" and any "+" build metadata, then splits the rest at its first "-" into numeric
 * core parts and dot-separated pre-release identifiers. `compare` parses both sides, compares the
 * core parts position by position, and only when those tie compares the pre-release identifiers.
 * `split` and the anonymous helpers (`allDigits`, `toNumber`, `compareDigits`) serve that path and
 * hold no state.
 */
#include "ui/VersionCompare.h"

#include <algorithm>

namespace VersionCompare
{
namespace
{
bool allDigits(const std::string& text)
{
    // An empty piece is not all digits, so it counts as an alphanumeric identifier in pre-release
    // comparison and as 0 in the core.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A piece of digits as a number; too many digits for one saturate rather than wrap.
int64_t toNumber(const std::string& digits)
{
    int64_t value = 0;
    for (const char c : digits)
    {
        // Checked before multiplying, so that `value * 10 + 9` can never pass INT64_MAX.
        if (value > (INT64_MAX - 9) / 10)
            return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Numeric identifiers compare by value, whatever their leading zeros or length.
int compareDigits(const std::string& a, const std::string& b)
{
    // Leading zeros are dropped so that length decides first: "0010" becomes "10" and is longer
    // than "9", so it is greater. Equal lengths then compare as text, which orders equal-length
    // digit strings by value. An all-zero string becomes empty and is lower than any other value.
    const auto strip = [](const std::string& s)
    {
        const auto first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    const auto x = strip(a);
    const auto y = strip(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
} // namespace

// Each separator closes a piece, and the text after the last one is always pushed, so "a..b" gives
// {"a", "", "b"} and n separators always give n + 1 pieces.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true)
    {
        const auto at = text.find(separator, start);
        if (at == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

Parsed parse(std::string version)
{
    // `version` is taken by value, so it can be trimmed in place.
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V'))
        version.erase(0, 1);
    if (const auto plus = version.find('+'); plus != std::string::npos)
        version.erase(plus);
    Parsed parsed;
    std::string core = version;
    // Only the first "-" splits; later dashes stay inside the pre-release identifiers, so
    // "1.0-rc-2" gives the single identifier "rc-2".
    if (const auto dash = version.find('-'); dash != std::string::npos)
    {
        core = version.substr(0, dash);
        parsed.prerelease = split(version.substr(dash + 1), '.');
    }
    for (const auto& piece : split(core, '.'))
        parsed.numbers.push_back(allDigits(piece) ? toNumber(piece) : 0);
    return parsed;
}

int compare(const std::string& a, const std::string& b)
{
    const auto x = parse(a);
    const auto y = parse(b);
    // A side with fewer core parts counts its missing ones as 0, so "1.0" and "1.0.0" compare
    // equal.
    const size_t parts = std::max(x.numbers.size(), y.numbers.size());
    for (size_t i = 0; i < parts; ++i)
    {
        const int64_t p = i < x.numbers.size() ? x.numbers[i] : 0;
        const int64_t q = i < y.numbers.size() ? y.numbers[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }

    // A pre-release comes before its release.
    if (x.prerelease.empty() || y.prerelease.empty())
    {
        if (x.prerelease.empty() == y.prerelease.empty())
            return 0;
        return x.prerelease.empty() ? 1 : -1;
    }
    // Identifiers are compared pairwise up to the shorter list; if all of them match, the longer
    // list is the greater, so "1.0-rc" < "1.0-rc.1".
    const size_t shared = std::min(x.prerelease.size(), y.prerelease.size());
    for (size_t i = 0; i < shared; ++i)
    {
        const auto& p = x.prerelease[i];
        const auto& q = y.prerelease[i];
        if (p == q)
            continue;
        const bool pDigits = allDigits(p);
        const bool qDigits = allDigits(q);
        if (pDigits && qDigits)
        {
            if (const int c = compareDigits(p, q); c != 0)
                return c;
            continue;
        }
        // A numeric identifier is lower than an alphanumeric one, so "1.0-1" < "1.0-alpha".
        if (pDigits != qDigits)
            return pDigits ? -1 : 1;
        return p < q ? -1 : 1; // bytewise; a prefix is lower
    }
    if (x.prerelease.size() == y.prerelease.size())
        return 0;
    return x.prerelease.size() < y.prerelease.size() ? -1 : 1;
}
} // namespace VersionCompare
