// Feeds arbitrary text to the update check as the body of the version document: nothing crashes,
// a document is taken only with a version, and the download address is always on the maker's
// site.
#include "ui/UpdateChecker.h"
#include "ui/VersionCompare.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const juce::String endpoint = "https://updates.example/studio/latest.json";
    const auto result = UpdateChecker::interpretBytes(data, size, endpoint, "1.0.1");
    if (result.ok && (result.latestVersion.isEmpty() || !result.downloadUrl.startsWith("https://updates.example/")))
        std::abort();
    if (!result.ok && (result.newer || result.downloadUrl.isNotEmpty()))
        std::abort();
    // Precedence is antisymmetric for any two texts.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto half = text.substr(0, text.size() / 2);
    const auto rest = text.substr(text.size() / 2);
    if (VersionCompare::compare(half, rest) != -VersionCompare::compare(rest, half))
        std::abort();
    return 0;
}
