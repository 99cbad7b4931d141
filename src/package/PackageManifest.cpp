/*
 * Builds a Manifest from an opened archive: manifest.json gives tempo, duration, timing and stem
 * settings, tempo.json can override the tempo, delay.json shifts the audio offset, and entry names
 * that follow the stem naming rule become stems. Stems are first collected from the names in
 * archive order, then manifest.json's "stems" list updates matching ones or appends new ones.
 * parsePackage adds the check for an archive without entries, and findMidiEntry picks the MIDI
 * entry from the parsed result. The TolvaPackage statics at the end expose the naming rule and
 * count stems for a package file.
 */
#include "package/PackageManifest.h"

#include "engine/Families.h"
#include "package/PackageJson.h"
#include "package/TolvaPackage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
using pkg::isNumber;
using pkg::Manifest;
using pkg::numberOr;

// Only a numeric bpm sets hasTempo, and a non-finite one reads as 120. A time signature needs an
// array of at least two items; since this runs for manifest.json and then tempo.json, the later
// file's values win.
void readTempo(const juce::var& json, Manifest& manifest)
{
    const auto bpm = json.getProperty("bpm", juce::var());
    if (isNumber(bpm))
    {
        manifest.hasTempo = true;
        manifest.bpm = numberOr(bpm, 120.0);
    }
    const auto signature = json.getProperty("timeSignature", juce::var());
    if (const auto* values = signature.getArray(); values != nullptr && values->size() >= 2)
    {
        // A non-number part reads as 4, and clamping before the cast keeps it in 1..32, with
        // truncation: [7, 64] gives 7/32 and [6.9, 8] gives 6/8.
        auto part = [](const juce::var& v) { return static_cast<int>(std::clamp(numberOr(v, 4.0), 1.0, 32.0)); };
        manifest.numerator = part((*values)[0]);
        manifest.denominator = part((*values)[1]);
    }
}

// The stem naming rule on a logical name; -1 when it does not name a stem.
int familyFromFileName(const juce::String& logicalName)
{
    // Checked on the name as stored in case, before lower-casing.
    if (logicalName.startsWith("__MACOSX"))
        return -1;
    auto name = logicalName.toLowerCase();
    // Only the stems/ folder is stripped; any other folder rejects the name, so
    // "Stems/1-Drums.WAV" becomes "1-drums.wav" but "audio/1-drums.wav" gives -1.
    if (name.startsWith("stems/"))
        name = name.substring(6);
    if (name.containsChar('/') || name.startsWithChar('.'))
        return -1;
    const int dot = name.lastIndexOfChar('.');
    if (dot < 0)
        return -1;
    const auto extension = name.substring(dot + 1);
    if (extension != "wav" && extension != "flac" && extension != "mp3" && extension != "aif" && extension != "aiff")
        return -1;
    const auto base = name.substring(0, dot);
    if (base.isEmpty())
        return -1;

    const auto first = base[0];
    // A leading digit 1 to 8 counts when it stands alone or is followed by a non-letter,
    // non-digit: "3-guitar" and "3" give 2, while "12-keys" and "3a" fall through to the word
    // list.
    if (first >= '1' && first <= '8')
    {
        if (base.length() == 1 || !juce::CharacterFunctions::isLetterOrDigit(base[1]))
            return static_cast<int>(first - '1');
    }

    static const std::array<std::pair<const char*, int>, 10> words = {{{"drums", Family::drums},
                                                                       {"bass", Family::bass},
                                                                       {"guitars", Family::guitars},
                                                                       {"guitar", Family::guitars},
                                                                       {"keys", Family::keys},
                                                                       {"strings", Family::strings},
                                                                       {"winds", Family::winds},
                                                                       {"others", Family::others},
                                                                       {"other", Family::others},
                                                                       {"click", Family::click}}};
    // A word matches the whole base or a prefix followed by a non-letter, so "drums2" and
    // "bass-di" match but "bassoon" does not.
    for (const auto& [word, family] : words)
    {
        const juce::String w(word);
        if (base == w || (base.startsWith(w) && !juce::CharacterFunctions::isLetter(base[w.length()])))
            return family;
    }
    return -1;
}

// Takes the last path segment, also after backslashes, drops the extension, and keeps a label only
// when the name starts with a digit 1 to 8. Separators after the digit are removed and at most 8
// characters are kept: "stems/3 - Acoustic Gtr.wav" gives "Acoustic"; "drums.wav" gives an empty
// label.
juce::String labelFromFileName(const juce::String& name)
{
    auto base = name.replaceCharacter('\\', '/').fromLastOccurrenceOf("/", false, false);
    if (base.containsChar('.'))
        base = base.upToLastOccurrenceOf(".", false, false);
    base = base.trim();
    if (base.isEmpty() || base[0] < '1' || base[0] > '8')
        return {};
    return base.substring(1).trimCharactersAtStart(" -_.").trim().substring(0, 8).trim();
}
} // namespace

namespace pkg
{
bool parseManifest(const Archive& archive, Manifest& manifest, juce::String& error)
{
    // Reset so that the defaults hold for every file that is missing.
    manifest = Manifest{};
    const auto manifestText = readText(archive, "manifest.json");
    juce::var json;
    // An empty or blank manifest.json counts as absent, but any other text must parse to an
    // object; an array fails here.
    if (manifestText.trim().isNotEmpty())
    {
        json = juce::JSON::parse(manifestText);
        if (!isJsonObject(json))
        {
            error = "manifest.json is not valid JSON.";
            return false;
        }
        readTempo(json, manifest);
        manifest.durationSeconds = numberOr(json.getProperty("durationSeconds", {}), 0.0);
        const auto timing = json.getProperty("timing", {});
        if (isJsonObject(timing))
        {
            manifest.audioOffsetSeconds = numberOr(timing.getProperty("audioOffsetSeconds", {}), 0.0);
            // The MIDI name is taken as written; findMidiEntry returns it without checking the
            // entries.
            manifest.midi = stringOr(timing.getProperty("midi", {}));
        }
    }

    // A missing or unparsable tempo.json is skipped without an error.
    const auto tempo = juce::JSON::parse(readText(archive, "tempo.json"));
    if (isJsonObject(tempo))
        readTempo(tempo, manifest);

    const auto delay = juce::JSON::parse(readText(archive, "delay.json"));
    if (isJsonObject(delay))
    {
        const double ms = numberOr(delay.getProperty("audioDelayMs", {}), 0.0);
        // Delays of 5 s or more either way are ignored; the delay is subtracted from any offset
        // already set, so 250 ms with an offset of 0 gives -0.25 s.
        if (std::abs(ms) < 5000.0)
            manifest.audioOffsetSeconds -= ms / 1000.0;
    }

    for (const auto& name : archive.logical)
    {
        const int family = familyFromFileName(name);
        if (family >= 0)
            manifest.stems.push_back({family, name, labelFromFileName(name), 1.0f});
    }

    if (isJsonObject(json))
    {
        if (const auto* list = json.getProperty("stems", {}).getArray())
        {
            for (const auto& item : *list)
            {
                // A missing or non-number family reads as 0 and is refused; a fractional one is
                // truncated, so 2.7 becomes family 2, stored as index 1.
                const auto number = static_cast<int>(numberOr(item.getProperty("family", {}), 0.0));
                if (number < 1 || number > 8)
                {
                    error = "A stem has family " + juce::String(number) + "; use 1 to 8.";
                    return false;
                }
                const auto file = stringOr(item.getProperty("file", {}));
                if (isUnsafeName(file))
                {
                    error = "Invalid stem file name: " + file;
                    return false;
                }
                // Decibels to a linear factor: -6 dB gives about 0.501, and a missing gainDb gives
                // 1.
                const auto gain =
                    static_cast<float>(std::pow(10.0, numberOr(item.getProperty("gainDb", {}), 0.0) / 20.0));
                bool found = false;
                // Every stem whose name equals the file ignoring case is updated, not just the
                // first; when none matches, the file is appended with an empty label even if no
                // entry has that name.
                for (auto& stem : manifest.stems)
                {
                    if (stem.file.equalsIgnoreCase(file))
                    {
                        stem.family = number - 1;
                        stem.gain = gain;
                        found = true;
                    }
                }
                if (!found)
                    manifest.stems.push_back({number - 1, file, {}, gain});
            }
        }
    }
    return true;
}

bool parsePackage(const Archive& archive, Manifest& manifest, juce::String& error)
{
    // An archive that could not be read as a zip has no entries.
    if (archive.size() == 0)
    {
        error = "This .tolva file is not a valid zip file.";
        return false;
    }
    return parseManifest(archive, manifest, error);
}

juce::String findMidiEntry(const Archive& archive, const Manifest& manifest)
{
    // Order of choice: the manifest's name, then song.mid at the root ignoring case, then the
    // first root-level name, in archive order, ending in .mid, .midi or .kar that does not start
    // with a dot.
    if (manifest.midi.isNotEmpty())
        return manifest.midi;
    if (const auto song = findRootEntry(archive, "song.mid"); song.isNotEmpty())
        return song;
    for (const auto& name : archive.logical)
    {
        const auto lower = name.toLowerCase();
        if (!name.containsChar('/') && !name.startsWithChar('.')
            && (lower.endsWith(".mid") || lower.endsWith(".midi") || lower.endsWith(".kar")))
            return name;
    }
    return {};
}
} // namespace pkg

int TolvaPackage::stemFamily(const juce::String& name)
{
    return familyFromFileName(name);
}

juce::String TolvaPackage::stemLabel(const juce::String& name)
{
    return labelFromFileName(name);
}

int TolvaPackage::stemCount(const juce::File& package)
{
    // Counts stems from names plus manifest additions, whether or not they can be decoded; 0 for
    // an archive without entries or a manifest that fails.
    const pkg::Archive archive(package);
    if (archive.size() == 0)
        return 0;
    pkg::Manifest manifest;
    juce::String error;
    if (!pkg::parseManifest(archive, manifest, error))
        return 0;
    return static_cast<int>(manifest.stems.size());
}
