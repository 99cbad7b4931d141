#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Version precedence as Semantic Versioning 2.0.0 orders it, for any number of core parts:
// "1.0.10" > "1.0.9", "1.1.0-beta" < "1.1.0", build metadata ("+...") ignored.
namespace VersionCompare
{
struct Parsed
{
    std::vector<int64_t> numbers;
    std::vector<std::string> prerelease;
};

// The pieces between occurrences of `separator`, empty ones included ("" gives one empty piece).
std::vector<std::string> split(const std::string& text, char separator);
Parsed parse(std::string version);
// -1 when a is older than b, 0 when they are equal, 1 when a is newer.
int compare(const std::string& a, const std::string& b);
} // namespace VersionCompare
