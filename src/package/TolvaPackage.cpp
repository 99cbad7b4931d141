#include "package/TolvaPackage.h"

#include "engine/Families.h"
#include "song/TempoMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
constexpr const char* ignoredName = "__ignored__/";
constexpr int64_t maxStemEntryBytes = int64_t(1) << 30;

struct StemInfo
{
    int family = 0;
    juce::String file;
    juce::String label;
    float gain = 1.0f;
};

struct Manifest
{
    bool hasTempo = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double durationSeconds = 0.0;
    double audioOffsetSeconds = 0.0;
    juce::String midi;
    std::vector<StemInfo> stems;
};

bool isValidText(const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(std::strlen(raw)));
}

// The archive with the logical name of every entry.
struct Archive
{
    explicit Archive(const juce::File& file)
        : zip(std::make_shared<juce::ZipFile>(file)),
          fileBytes(file.getSize())
    {
        const int count = zip->getNumEntries();
        std::vector<juce::String> names;
        names.reserve(static_cast<size_t>(count));
        stored.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            // Names come from the archive as raw bytes; text operations need valid UTF-8, so an
            // entry with any other name is never found.
            const auto& name = zip->getEntry(i)->filename;
            stored.push_back(isValidText(name) ? name : juce::String());
            names.push_back(stored.back().replaceCharacter('\\', '/'));
        }

        auto isIgnored = [](const juce::String& name)
        {
            const auto last = name.fromLastOccurrenceOf("/", false, false);
            return name.startsWith("__MACOSX/") || last == ".DS_Store" || last.startsWith("._") || name.endsWith("/");
        };

        // Strip a first-level folder that holds every file.
        juce::String common;
        bool stripping = false;
        for (const auto& name : names)
        {
            if (name.isEmpty() || isIgnored(name))
                continue;
            const int slash = name.indexOfChar('/');
            const auto folder = slash > 0 ? name.substring(0, slash + 1) : juce::String();
            if (folder.isEmpty())
            {
                stripping = false;
                common = {};
                break;
            }
            if (common.isEmpty())
            {
                common = folder;
                stripping = true;
            }
            else if (folder != common)
            {
                stripping = false;
                break;
            }
        }

        for (const auto& name : names)
        {
            if (name.isEmpty() || isIgnored(name))
                logical.push_back(ignoredName);
            else if (stripping)
                logical.push_back(name.substring(common.length()));
            else
                logical.push_back(name);
        }
    }

    int size() const { return static_cast<int>(logical.size()); }

    std::shared_ptr<juce::ZipFile> zip;
    int64_t fileBytes = 0;
    std::vector<juce::String> stored;  // the names as stored, empty when not valid UTF-8
    std::vector<juce::String> logical; // the names every rule compares
};

// An archive entry's stream that admits its end. A damaged archive can declare an entry longer
// than the file holds; the framework's entry stream then returns no bytes while claiming more
// are coming, and a decoder waiting for them spins for ever. Here the first empty read ends it.
class EntryStream final : public juce::InputStream
{
public:
    explicit EntryStream(juce::InputStream* entry)
        : source(entry)
    {
    }
    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return ended || source->isExhausted(); }
    int read(void* destination, int bytes) override
    {
        if (ended || bytes <= 0)
            return 0;
        const int got = source->read(destination, bytes);
        if (got <= 0)
            ended = true;
        return std::max(got, 0);
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override
    {
        ended = false;
        return source->setPosition(position);
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool ended = false;
};

bool isUnsafeName(const juce::String& name)
{
    return name.isEmpty() || name.contains("..") || name.startsWithChar('/') || name.startsWithChar('\\')
           || name.containsChar(':');
}

int entryIndex(const Archive& archive, const juce::String& name)
{
    if (isUnsafeName(name))
        return -1;
    for (int i = 0; i < archive.size(); ++i)
    {
        if (archive.stored[static_cast<size_t>(i)] == name)
            return i;
    }
    for (int i = 0; i < archive.size(); ++i)
    {
        if (archive.logical[static_cast<size_t>(i)] != ignoredName
            && archive.logical[static_cast<size_t>(i)].equalsIgnoreCase(name))
            return i;
    }
    return -1;
}

juce::InputStream* openEntry(const Archive& archive, int index)
{
    auto* stream = archive.zip->createStreamForEntry(index);
    return stream != nullptr ? new EntryStream(stream) : nullptr;
}

// The most bytes an entry can really hold: its stated size, but never more than the archive's
// own bytes could inflate to (deflate expands at most 1032 times).
int64_t entryBytesBound(const Archive& archive, int index)
{
    return std::min<int64_t>(archive.zip->getEntry(index)->uncompressedSize, archive.fileBytes * 1032);
}

juce::String findRootEntry(const Archive& archive, const juce::String& lowerName)
{
    for (const auto& name : archive.logical)
    {
        if (name.toLowerCase() == lowerName)
            return name;
    }
    return {};
}

// The entry's bytes, at most `limit` of them; false when it cannot be opened or holds more.
bool readEntry(const Archive& archive, int index, int64_t limit, juce::MemoryBlock& out)
{
    out.reset();
    if (index < 0 || index >= archive.size())
        return false;
    std::unique_ptr<juce::InputStream> stream(openEntry(archive, index));
    if (stream == nullptr)
        return false;
    juce::MemoryOutputStream bytes(out, false);
    const auto copied = bytes.writeFromInputStream(*stream, limit + 1);
    bytes.flush();
    return copied <= limit;
}

// A JSON file of the package as text; empty when missing, unreadable or too large.
juce::String readText(const Archive& archive, const juce::String& lowerName)
{
    const auto name = findRootEntry(archive, lowerName);
    if (name.isEmpty())
        return {};
    juce::MemoryBlock bytes;
    if (!readEntry(archive, entryIndex(archive, name), TolvaPackage::maxJsonBytes, bytes))
        return {};
    const auto* raw = static_cast<const char*>(bytes.getData());
    const auto size = static_cast<int>(bytes.getSize());
    if (!juce::CharPointer_UTF8::isValidString(raw, size))
        return "\x7f"; // not text: reads as invalid JSON
    return juce::String::fromUTF8(raw, size);
}

// A JSON object and nothing else: the framework's isObject() is true for arrays as well.
bool isJsonObject(const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

bool isNumber(const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

double numberOr(const juce::var& v, double fallback)
{
    if (!isNumber(v))
        return fallback;
    const double value = static_cast<double>(v);
    return std::isfinite(value) ? value : fallback;
}

juce::String stringOr(const juce::var& v, const juce::String& fallback = {})
{
    return v.isString() ? v.toString() : fallback;
}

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
        auto part = [](const juce::var& v) { return static_cast<int>(std::clamp(numberOr(v, 4.0), 1.0, 32.0)); };
        manifest.numerator = part((*values)[0]);
        manifest.denominator = part((*values)[1]);
    }
}

// The stem naming rule on a logical name; -1 when it does not name a stem.
int familyFromFileName(const juce::String& logicalName)
{
    if (logicalName.startsWith("__MACOSX"))
        return -1;
    auto name = logicalName.toLowerCase();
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
    for (const auto& [word, family] : words)
    {
        const juce::String w(word);
        if (base == w || (base.startsWith(w) && !juce::CharacterFunctions::isLetter(base[w.length()])))
            return family;
    }
    return -1;
}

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

bool parseManifest(const Archive& archive, Manifest& manifest, juce::String& error)
{
    manifest = Manifest{};
    const auto manifestText = readText(archive, "manifest.json");
    juce::var json;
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
            manifest.midi = stringOr(timing.getProperty("midi", {}));
        }
    }

    const auto tempo = juce::JSON::parse(readText(archive, "tempo.json"));
    if (isJsonObject(tempo))
        readTempo(tempo, manifest);

    const auto delay = juce::JSON::parse(readText(archive, "delay.json"));
    if (isJsonObject(delay))
    {
        const double ms = numberOr(delay.getProperty("audioDelayMs", {}), 0.0);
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
                const auto gain =
                    static_cast<float>(std::pow(10.0, numberOr(item.getProperty("gainDb", {}), 0.0) / 20.0));
                bool found = false;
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

juce::String findMidiEntry(const Archive& archive, const Manifest& manifest)
{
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

void appendVlq(juce::MemoryOutputStream& out, uint64_t value)
{
    uint8_t groups[10];
    int count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 10);
    while (count > 1)
        out.writeByte(static_cast<char>(groups[--count] | 0x80));
    out.writeByte(static_cast<char>(groups[0]));
}

juce::MemoryBlock generatedMidi(const Manifest& manifest, double duration)
{
    const double bpm = std::max(manifest.bpm, 20.0);
    juce::MemoryOutputStream track;
    const auto tempo = static_cast<uint32_t>(std::llround(60000000.0 / bpm));
    const uint8_t tempoEvent[] = {0x00, 0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)};
    track.write(tempoEvent, sizeof(tempoEvent));
    const uint8_t signature[] = {
        0x00, 0xFF, 0x58, 0x04, uint8_t(manifest.numerator), uint8_t(std::floor(std::log2(manifest.denominator))),
        18,   8};
    track.write(signature, sizeof(signature));
    appendVlq(track, static_cast<uint64_t>(std::llround(std::max(duration, 1.0) * bpm / 60.0 * 480.0)));
    const uint8_t end[] = {0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    track.write(end, sizeof(end));

    juce::MemoryOutputStream file;
    const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    file.write(header, sizeof(header));
    file.writeIntBigEndian(static_cast<int>(track.getDataSize()));
    file.write(track.getData(), track.getDataSize());
    return file.getMemoryBlock();
}

// Why a stem's header cannot be trusted, or empty when it can. A header may claim anything, and
// decoding sizes its buffers and its rate conversion from these values: each must be one the format
// really has, and the length must fit in the `entryBytes` the entry holds. (A frame wider than the
// WAV and AIFF readers' 5760-byte block would even make them spin for ever.)
juce::String stemHeaderProblem(const juce::AudioFormatReader& reader, int64_t entryBytes, const juce::String& name)
{
    constexpr double lowestRate = 8000.0;
    constexpr double highestRate = 384000.0;
    // The most samples (frames times channels) one byte of a compressed entry can stand for:
    // pure silence in FLAC takes about 15 bytes a block of 4096 stereo frames. An MP3 frame of
    // at least 24 bytes counts as 1152 frames whatever its channels.
    constexpr int64_t compressedSamplesPerByte = 1024;
    constexpr int64_t mp3FramesPerByte = 48;
    constexpr unsigned int maxChannels = 64;

    const auto failure = [&](const juce::String& claim)
    { return "Cannot read the stem " + name + " (its header claims " + claim + ")."; };

    const double rate = reader.sampleRate;
    if (!(rate >= lowestRate && rate <= highestRate))
    {
        const auto shown =
            std::isfinite(rate) && std::abs(rate) < 1e18 ? juce::String(std::llround(rate)) : juce::String(rate);
        return failure("a sample rate of " + shown + " Hz");
    }

    const auto format = reader.getFormatName();
    const bool pcm = format == "WAV file" || format == "AIFF file";
    const bool mp3 = format == "MP3 file";
    const bool flac = format == "FLAC file";
    const unsigned int channels = reader.numChannels;
    if (channels < 1 || channels > (mp3 ? 2u : flac ? 8u : maxChannels))
        return failure(juce::String(channels) + " channels");

    const unsigned int bits = reader.bitsPerSample;
    const bool bitsOk = pcm    ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                        : flac ? (bits >= 4 && bits <= 32)
                               : (bits >= 1 && bits <= 32);
    if (!bitsOk)
    {
        // The AIFF reader widens its 16-bit field with the sign; show what the file says.
        const auto shown = format == "AIFF file" ? bits & 0xFFFFu : bits;
        return failure(juce::String(shown) + " bits per sample");
    }

    const int64_t frames = reader.lengthInSamples;
    const int64_t bytes = std::clamp<int64_t>(entryBytes, 0, int64_t(1) << 40); // no overflow below
    const int64_t holds = pcm   ? bytes / (static_cast<int64_t>(channels) * (bits / 8))
                          : mp3 ? bytes * mp3FramesPerByte
                                : bytes * compressedSamplesPerByte / static_cast<int64_t>(channels);
    if (frames > holds)
        return failure("more audio than the file holds");
    return {};
}

// The longest stem of the manifest in seconds, opened through a stream (nothing decoded).
double longestStemSeconds(const Archive& archive, const Manifest& manifest)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double longest = 0.0;
    for (const auto& stem : manifest.stems)
    {
        const int index = entryIndex(archive, stem.file);
        if (index < 0)
            continue;
        std::unique_ptr<juce::InputStream> stream(openEntry(archive, index));
        if (stream == nullptr)
            continue;
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
        if (reader != nullptr && reader->sampleRate > 0.0 && reader->lengthInSamples > 0
            && stemHeaderProblem(*reader, entryBytesBound(archive, index), stem.file).isEmpty())
            longest = std::max(longest, static_cast<double>(reader->lengthInSamples) / reader->sampleRate);
    }
    return std::min(longest, TolvaPackage::maxStemSeconds);
}

juce::File cacheFolderFor(const juce::File& package)
{
    const auto key = package.getFullPathName() + "|" + juce::String(package.getLastModificationTime().toMilliseconds())
                     + "|" + juce::String(package.getSize());
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("Tolva2-cache")
        .getChildFile(juce::String::toHexString(key.hashCode64()));
}

// The seconds of a timed JSON element, or -1 when it is not usable.
double secondsOf(const juce::var& element, double fallback)
{
    return numberOr(element.getProperty("time", {}), fallback);
}

const juce::Array<juce::var>* listFrom(const juce::var& json, const char* key)
{
    if (const auto* array = json.getArray())
        return array;
    if (isJsonObject(json))
        return json.getProperty(key, {}).getArray();
    return nullptr;
}

// Decodes a stem held in memory at the player's rate; the error text is empty on success.
juce::String decodeInMemory(const juce::MemoryBlock& bytes, const juce::String& name, double sampleRate,
                            const std::atomic<bool>* cancel, const std::function<void(float)>& progress,
                            StemTrack& track)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, false)));
    const auto failure = "Cannot read the stem " + name + " (use wav, flac or mp3).";
    if (reader == nullptr || reader->lengthInSamples < 1 || !(reader->sampleRate > 0.0))
        return failure;
    if (const auto problem = stemHeaderProblem(*reader, static_cast<int64_t>(bytes.getSize()), name);
        problem.isNotEmpty())
        return problem;

    const double fileRate = reader->sampleRate;
    const auto total = static_cast<int64_t>(
        std::min<double>(static_cast<double>(reader->lengthInSamples), TolvaPackage::maxStemSeconds * fileRate));
    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    const bool mono = reader->numChannels < 2;
    constexpr int chunk = 262144;
    for (int64_t done = 0; done < total; done += chunk)
    {
        if (cancel != nullptr && cancel->load())
            return {};
        const int n = static_cast<int>(std::min<int64_t>(chunk, total - done));
        float* channels[2] = {left.data() + done, mono ? nullptr : right.data() + done};
        reader->read(channels, 2, done, n);
        if (mono)
            std::copy_n(left.begin() + done, n, right.begin() + done);
        if (progress)
            progress(0.1f + 0.7f * static_cast<float>(done + n) / static_cast<float>(total));
    }

    if (std::abs(fileRate - sampleRate) > 0.5)
    {
        const double ratio = fileRate / sampleRate;
        const auto outFrames = static_cast<size_t>(std::llround(static_cast<double>(total) / ratio));
        auto resample = [&](std::vector<float>& channel)
        {
            channel.resize(channel.size() + 8, 0.0f); // the interpolator reads a little ahead
            std::vector<float> out(outFrames);
            juce::LagrangeInterpolator interpolator;
            // The interpolator answers two input samples late; feed those first so that output
            // frame j lies at input position j * ratio, in line with the stems at the player's rate.
            const auto latency = static_cast<int>(juce::LagrangeInterpolator::getBaseLatency());
            float discard[4];
            interpolator.process(1.0, channel.data(), discard, latency);
            interpolator.process(ratio, channel.data() + latency, out.data(), static_cast<int>(outFrames));
            channel = std::move(out);
        };
        resample(left);
        resample(right);
    }
    track.left = std::move(left);
    track.right = std::move(right);
    return {};
}
} // namespace

juce::String TolvaPackage::decodeStem(const juce::MemoryBlock& bytes, const juce::String& name, double sampleRate,
                                      const std::atomic<bool>* cancel, const std::function<void(float)>& progress,
                                      StemTrack& track)
{
    return decodeInMemory(bytes, name, sampleRate, cancel, progress, track);
}

bool TolvaPackage::isPackage(const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase(".tolva");
}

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
    const Archive archive(package);
    if (archive.size() == 0)
        return 0;
    Manifest manifest;
    juce::String error;
    if (!parseManifest(archive, manifest, error))
        return 0;
    return static_cast<int>(manifest.stems.size());
}

juce::File TolvaPackage::midiFor(const juce::File& package, juce::String& error)
{
    const Archive archive(package);
    if (archive.size() == 0)
    {
        error = "This .tolva file is not a valid zip file.";
        return {};
    }
    Manifest manifest;
    if (!parseManifest(archive, manifest, error))
        return {};

    const auto folder = cacheFolderFor(package);
    const auto cached = folder.getChildFile("song.mid");
    if (cached.existsAsFile())
        return cached;
    folder.createDirectory();

    const auto midiName = findMidiEntry(archive, manifest);
    if (midiName.isNotEmpty())
    {
        juce::MemoryBlock bytes;
        if (readEntry(archive, entryIndex(archive, midiName), maxMidiBytes, bytes) && bytes.getSize() > 0)
        {
            if (!cached.replaceWithData(bytes.getData(), bytes.getSize()))
            {
                error = "Could not write to the temporary folder.";
                return {};
            }
            return cached;
        }
    }

    double duration = manifest.durationSeconds;
    if (!(duration > 0.0))
        duration = longestStemSeconds(archive, manifest);
    if (!(duration > 0.0))
    {
        error = "This .tolva file has no MIDI file and no readable stems (name stems like 1-drums.flac).";
        return {};
    }
    duration = std::min(duration, maxStemSeconds) + manifest.audioOffsetSeconds;
    const auto bytes = generatedMidi(manifest, duration);
    if (!cached.replaceWithData(bytes.getData(), bytes.getSize()))
    {
        error = "Could not write to the temporary folder.";
        return {};
    }
    return cached;
}

void TolvaPackage::applyScore(const juce::File& package, Song& song)
{
    const Archive archive(package);
    if (archive.size() == 0)
        return;

    auto timed = [&](double seconds, auto& event)
    {
        event.tick = secondsToTick(seconds, song.tempoPoints, song.ticksPerQuarterNote);
        event.seconds = seconds;
        event.sample = std::llround(seconds * song.sampleRate);
        event.track = 0;
    };

    const auto chordsJson = juce::JSON::parse(readText(archive, "chords.json"));
    if (const auto* list = listFrom(chordsJson, "chords"))
    {
        std::vector<SongChordEvent> chords;
        for (const auto& element : *list)
        {
            const double seconds = secondsOf(element, 0.0);
            auto label = element.hasProperty("chord") ? stringOr(element.getProperty("chord", {}))
                                                      : stringOr(element.getProperty("label", {}));
            if (label.isEmpty() || seconds < 0.0)
                continue;
            SongChordEvent chord;
            timed(seconds, chord);
            chord.label = label.toStdString();
            chords.push_back(std::move(chord));
        }
        std::stable_sort(chords.begin(), chords.end(),
                         [](const SongChordEvent& a, const SongChordEvent& b) { return a.seconds < b.seconds; });
        const double lastEvent = song.events.empty() ? 0.0 : song.events.back().seconds;
        for (size_t i = 0; i < chords.size(); ++i)
            chords[i].endSeconds =
                i + 1 < chords.size() ? chords[i + 1].seconds : std::max(chords[i].seconds + 4.0, lastEvent);
        if (!chords.empty())
            song.chords = std::move(chords);
    }

    const auto lyricsJson = juce::JSON::parse(readText(archive, "lyrics.json"));
    if (const auto* list = listFrom(lyricsJson, "lyrics"))
    {
        std::vector<LyricEvent> lyrics;
        int32_t line = 0;
        for (const auto& element : *list)
        {
            const double lineSeconds = secondsOf(element, 0.0);
            const auto* words = element.getProperty("words", {}).getArray();
            if (words != nullptr && !words->isEmpty())
            {
                const int m = words->size();
                for (int k = 0; k < m; ++k)
                {
                    const auto& word = (*words)[k];
                    LyricEvent event;
                    timed(secondsOf(word, lineSeconds), event);
                    event.line = line;
                    event.startsNewWord = true;
                    event.startsNewLine = k == 0;
                    event.endsWord = true;
                    event.endsLine = k == m - 1;
                    event.text = stringOr(word.getProperty("text", {})).toStdString();
                    lyrics.push_back(std::move(event));
                }
                ++line;
            }
            else if (const auto text = stringOr(element.getProperty("text", {})); text.isNotEmpty())
            {
                LyricEvent event;
                timed(lineSeconds, event);
                event.line = line;
                event.startsNewLine = true;
                event.endsLine = true;
                event.text = text.toStdString();
                lyrics.push_back(std::move(event));
                ++line;
            }
        }
        if (!lyrics.empty())
            song.lyrics = std::move(lyrics);
    }
}

TolvaPackage::Contents TolvaPackage::open(const juce::File& package, double sampleRate, Progress* progress)
{
    Contents contents;
    contents.midiFile = midiFor(package, contents.error);
    if (contents.error.isNotEmpty())
        return contents;

    const Archive archive(package);
    Manifest manifest;
    if (!parseManifest(archive, manifest, contents.error))
        return contents;

    contents.hasTiming = manifest.hasTempo || findMidiEntry(archive, manifest).isNotEmpty();
    contents.offsetSamples = std::llround(manifest.audioOffsetSeconds * sampleRate);
    if (manifest.stems.empty())
        return contents;

    if (manifest.stems.size() > static_cast<size_t>(maxStems))
    {
        contents.error = "This .tolva file has more than " + juce::String(maxStems) + " stems.";
        return contents;
    }

    const auto count = manifest.stems.size();
    Progress localProgress;
    Progress& shared = progress != nullptr ? *progress : localProgress;
    shared.totalStems = static_cast<int>(count);
    shared.stemsDone = 0;
    shared.fraction = 0.02f;
    std::vector<std::atomic<float>> stemProgress(count);
    for (auto& p : stemProgress)
        p.store(0.0f);

    auto updateFraction = [&]
    {
        float sum = 0.0f;
        for (const auto& p : stemProgress)
            sum += p.load();
        const float value = 0.02f + 0.98f * sum / static_cast<float>(count);
        float current = shared.fraction.load();
        while (value > current && !shared.fraction.compare_exchange_weak(current, value))
        {
        }
    };
    auto setStemProgress = [&](size_t i, float value)
    {
        stemProgress[i].store(value);
        updateFraction();
    };

    // Preparation: a streamer for every stem that can be read in place, the bytes of the others.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<std::shared_ptr<StemStreamer>> streamers(count);
    std::vector<juce::MemoryBlock> inMemory(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (shared.cancel.load())
        {
            contents.cancelled = true;
            return contents;
        }
        const auto& stem = manifest.stems[i];
        const auto notFound = "Stem not found in the .tolva file: " + stem.file;
        const int index = entryIndex(archive, stem.file);
        if (index < 0)
        {
            contents.error = notFound;
            return contents;
        }
        const auto size = archive.zip->getEntry(index)->uncompressedSize;
        std::unique_ptr<juce::InputStream> stream(openEntry(archive, index));
        if (stream != nullptr && size > 0 && stream->getTotalLength() == size)
        {
            auto buffered = std::make_unique<juce::BufferedInputStream>(stream.release(), 131072, true);
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(buffered)));
            if (reader != nullptr && reader->lengthInSamples > 0 && reader->sampleRate > 0.0)
            {
                // The streamer sizes its buffers from the header and decodes on its own threads,
                // where nothing could stop a reader that spins: check the header first.
                if (const auto problem = stemHeaderProblem(*reader, entryBytesBound(archive, index), stem.file);
                    problem.isNotEmpty())
                {
                    contents.error = problem;
                    return contents;
                }
                streamers[i] = std::make_shared<StemStreamer>(archive.zip, std::move(reader), sampleRate);
            }
        }
        if (streamers[i] == nullptr)
        {
            if (!readEntry(archive, index, std::min<int64_t>(std::max<int64_t>(size, 0), maxStemEntryBytes),
                           inMemory[i])
                || inMemory[i].getSize() == 0)
            {
                contents.error = notFound;
                return contents;
            }
        }
        setStemProgress(i, 0.1f);
    }

    auto stems = std::make_shared<StemSet>();
    stems->tracks.resize(count);
    std::vector<juce::String> errors(count);

    {
        juce::ThreadPool pool(std::clamp(juce::SystemStats::getNumCpus(), 2, 8));
        std::atomic<int> pending{static_cast<int>(count)};
        for (size_t i = 0; i < count; ++i)
        {
            pool.addJob(
                [&, i]
                {
                    if (!shared.cancel.load())
                    {
                        const auto& stem = manifest.stems[i];
                        auto& track = stems->tracks[i];
                        track.family = stem.family;
                        track.gain = stem.gain;
                        track.offset = contents.offsetSamples;
                        track.file = stem.file.toStdString();
                        track.label = stem.label.toStdString();
                        auto report = [&](float value) { setStemProgress(i, value); };
                        if (streamers[i] != nullptr)
                        {
                            streamers[i]->preloadHead(&shared.cancel, report);
                            track.streamer = streamers[i];
                        }
                        else
                        {
                            errors[i] =
                                decodeInMemory(inMemory[i], stem.file, sampleRate, &shared.cancel, report, track);
                            inMemory[i].reset();
                        }
                        setStemProgress(i, 1.0f);
                        ++shared.stemsDone;
                    }
                    --pending;
                });
        }
        while (pending.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (shared.cancel.load())
    {
        contents.cancelled = true;
        return contents;
    }
    for (const auto& error : errors)
    {
        if (error.isNotEmpty())
        {
            contents.error = error;
            return contents;
        }
    }

    for (size_t i = 0; i < count; ++i)
    {
        auto& label = stems->familyLabels[static_cast<size_t>(manifest.stems[i].family)];
        if (label.empty())
            label = manifest.stems[i].label.toStdString();
    }
    int64_t length = 0;
    for (const auto& track : stems->tracks)
        length = std::max(length, track.frames() + contents.offsetSamples);
    stems->length = length;
    for (const auto& track : stems->tracks)
    {
        if (track.streamer != nullptr)
            track.streamer->startStreaming();
    }
    shared.fraction = 1.0f;
    contents.stems = std::move(stems);
    return contents;
}
