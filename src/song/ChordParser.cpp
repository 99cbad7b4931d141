/*
 * Finds chord symbols in a MIDI file and normalises and transposes chord labels. parse walks every
 * track and collects candidates from sequencer-specific meta events (through decodeYamahaXFChord),
 * from tokens in system-exclusive text messages, and from marker, text and lyric meta events
 * (through extractTextChord). transposeLabel normalises each candidate. Only the first non-empty
 * source in preference order is kept, sorted by tick, track and event order. Consecutive repeats
 * are dropped, and each chord ends where the next one starts.
 */
#include "song/ChordParser.h"

#include "song/Ascii.h"
#include "song/LyricsParser.h"

#include <algorithm>
#include <array>
#include <string_view>

// The label grammar is matched by hand rather than with std::regex: the matchers below accept
// exactly the strings of the documented patterns, run in linear time and cannot exhaust the
// stack on long texts from hostile files.

namespace
{

// Indexed by the chord-type byte of an XF chord message; decodeYamahaXFChord rejects type bytes
// above 34, the last index.
constexpr std::array<const char*, 35> xfChordTypes = {
    "",      "6",     "maj7",   "maj7#11", "add9",     "maj7(9)", "6(9)", "aug", "m",     "m6",    "m7",   "m7b5",
    "m(9)",  "m7(9)", "m7(11)", "mMaj7",   "mMaj7(9)", "dim",     "dim7", "7",   "7sus4", "7b5",   "7(9)", "7#11",
    "7(13)", "7b9",   "7b13",   "7#9",     "maj7aug",  "7aug",    "1+8",  "1+5", "sus4",  "1+2+5", "cc",
};

// Names for pitch classes 0..11 used by pitchClassName: sharp spellings when the root was written
// with a sharp, flat spellings otherwise.
constexpr std::array<const char*, 12> sharpNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr std::array<const char*, 12> flatNames = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

bool isNoteLetter(char c)
{
    return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g');
}

// An empty prefix always matches, which is how matchesChordSymbol tries a root with no quality
// word.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    return true;
}

// Lengths of the accidental prefixes `#{1,3}|b{1,3}|c{1,3}` (case-insensitive) at the start of
// `text`, shortest first; 0 stands for "no accidental".
std::vector<size_t> accidentalOptions(std::string_view text)
{
    // 0 is always an option, so a root with no accidental is tried first. Only a run of one
    // repeated character counts: "##b" gives {0, 1, 2} and "bbbb" gives {0, 1, 2, 3}.
    std::vector<size_t> options{0};
    if (text.empty())
        return options;

    const char first = asciiLower(text[0]);
    if (first != '#' && first != 'b' && first != 'c')
        return options;

    for (size_t n = 1; n <= 3 && n <= text.size() && asciiLower(text[n - 1]) == first; ++n)
        options.push_back(n);
    return options;
}

// `/[A-Ga-g](?:#{1,3}|b{1,3}|c{1,3})?` matching all of `text`, case-insensitive.
bool isSlashBass(std::string_view text)
{
    // Example: "/Bb" leaves "b", whose options are {0, 1}. Option 1 uses all of it, so it matches,
    // while "/Bm" does not.
    if (text.size() < 2 || text[0] != '/' || !isNoteLetter(text[1]))
        return false;

    const auto rest = text.substr(2);
    for (const size_t n : accidentalOptions(rest))
        if (n == rest.size())
            return true;
    return false;
}

bool isQualityCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '#' || c == 'b' || c == 'B' || c == '(' || c == ')' || c == '-';
}

// The chord form without the no-chord alternative, matched against all of `text`.
bool matchesChordSymbol(std::string_view text)
{
    if (text.empty() || !isNoteLetter(text[0]))
        return false;

    // "maj" and "min" come before "m" so the longer word is tried first. Every pair of accidental
    // length and quality word is tried until one leaves nothing or a slash bass.
    static constexpr std::string_view qualities[] = {"", "maj", "min", "dim", "aug", "sus", "add", "m"};

    const auto afterRoot = text.substr(1);
    for (const size_t accidental : accidentalOptions(afterRoot))
    {
        const auto afterAccidental = afterRoot.substr(accidental);
        for (const auto quality : qualities)
        {
            if (!startsWithIgnoringCase(afterAccidental, quality))
                continue;

            auto rest = afterAccidental.substr(quality.size());
            size_t n = 0;
            // The run of quality characters is taken greedily. It always stops at '/', which is
            // not one of them, so no shorter run needs trying. Example: "Cmaj7/E" fails with the
            // empty quality because the run stops at 'm'. Then "maj" leaves "7/E", the run takes
            // "7", and "/E" is a slash bass.
            while (n < rest.size() && isQualityCharacter(rest[n]))
                ++n;
            rest = rest.substr(n);

            if (rest.empty() || isSlashBass(rest))
                return true;
        }
    }
    return false;
}

bool matchesNoChord(std::string_view text)
{
    // Accepts "nc", "n.c", "nc." and "n.c." in any letter case, and nothing longer.
    size_t i = 0;
    if (i >= text.size() || asciiLower(text[i]) != 'n')
        return false;
    ++i;
    if (i < text.size() && text[i] == '.')
        ++i;
    if (i >= text.size() || asciiLower(text[i]) != 'c')
        return false;
    ++i;
    if (i < text.size() && text[i] == '.')
        ++i;
    return i == text.size();
}

// `^\s*[\[\(\{]\s*([^\]\)\}]+)\s*[\]\)\}]\s*$`: sets `group` when the whole text matches.
bool matchBracketForm(std::string_view text, std::string& group)
{
    const auto isOpen = [](char c) { return c == '[' || c == '(' || c == '{'; };
    const auto isClose = [](char c) { return c == ']' || c == ')' || c == '}'; };

    size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    if (i >= text.size() || !isOpen(text[i]))
        return false;
    ++i;

    const size_t contentStart = i;
    size_t close = contentStart;
    // The group ends at the first closing bracket of any kind, which need not match the opening
    // one, so "(Am]" is accepted. Only white space may follow it.
    while (close < text.size() && !isClose(text[close]))
        ++close;
    if (close >= text.size() || close == contentStart)
        return false;

    for (size_t k = close + 1; k < text.size(); ++k)
        if (!isAsciiSpace(text[k]))
            return false;

    // The leading \s* takes what it can while leaving the group at least one character.
    size_t groupStart = contentStart;
    while (groupStart + 1 < close && isAsciiSpace(text[groupStart]))
        ++groupStart;

    // Trailing white space inside the brackets stays in the group, and extractTextChord trims it.
    // Example: "( Am )" gives "Am ".
    group.assign(text.substr(groupStart, close - groupStart));
    return true;
}

// `^\s*(?:chord|akkoord|cho|ch)\s*[:=]\s*(.+?)\s*$`, case-insensitive.
bool matchPrefixForm(std::string_view text, std::string& group)
{
    size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;

    // "cho" is tried after "chord" and before "ch". A keyword that matches but is not followed by
    // ':' or '=' lets the next keyword be tried, so "chords: G" matches none.
    for (const std::string_view keyword : {"chord", "akkoord", "cho", "ch"})
    {
        if (!startsWithIgnoringCase(text.substr(i), keyword))
            continue;

        size_t k = i + keyword.size();
        while (k < text.size() && isAsciiSpace(text[k]))
            ++k;
        if (k >= text.size() || (text[k] != ':' && text[k] != '='))
            continue;
        ++k;

        size_t last = text.size();
        while (last > k && isAsciiSpace(text[last - 1]))
            --last;

        // Nothing but white space after the separator can never hold a chord: no match.
        if (k == last)
            continue;

        size_t start = k;
        while (start < last && isAsciiSpace(text[start]))
            ++start;

        const auto content = text.substr(start, last - start);
        // A line break inside the content fails this keyword, as '.' in the pattern does not match
        // one.
        if (content.find_first_of("\r\n") != std::string_view::npos)
            continue;

        group.assign(content);
        return true;
    }
    return false;
}

// `^\(\s*[cC]\s*\)$`: the copyright sign as karaoke files write it. Their copyright line comes
// as lyric syllables ("(c) ", "2007 ", "by ", ...), and "(c)" must never read as the chord C.
bool isCopyrightSign(std::string_view text)
{
    // Example: "( C )" matches; "(cc)" and "(c" do not.
    if (text.size() < 3 || text.front() != '(' || text.back() != ')')
        return false;
    size_t i = 1;
    size_t end = text.size() - 1;
    while (i < end && isAsciiSpace(text[i]))
        ++i;
    while (end > i && isAsciiSpace(text[end - 1]))
        --end;
    return end == i + 1 && asciiLower(text[i]) == 'c';
}

} // namespace

//==============================================================================
std::string ChordParser::trim(std::string text)
{
    return trimSpaceTabCrLf(text);
}

std::string ChordParser::lower(std::string text)
{
    return asciiLower(std::move(text));
}

int ChordParser::noteToPitchClass(char letter, const std::string& accidentals)
{
    int pitchClass = 0;
    switch (letter)
    {
        case 'A':
        case 'a': pitchClass = 9; break;
        case 'B':
        case 'b': pitchClass = 11; break;
        case 'C':
        case 'c': pitchClass = 0; break;
        case 'D':
        case 'd': pitchClass = 2; break;
        case 'E':
        case 'e': pitchClass = 4; break;
        case 'F':
        case 'f': pitchClass = 5; break;
        case 'G':
        case 'g': pitchClass = 7; break;
        default: return -1;
    }

    // Each '#' raises the pitch by one and each 'b' or 'c' lowers it by one; other characters are
    // ignored. Example: 'C' with "b" gives -1, folded to 11, and 'B' with "##" gives 13, folded to
    // 1.
    for (const char c : accidentals)
    {
        if (c == '#')
            ++pitchClass;
        else if (c == 'b' || c == 'c')
            --pitchClass;
    }
    return ((pitchClass % 12) + 12) % 12;
}

std::string ChordParser::pitchClassName(int pitchClass, bool sharps)
{
    // Folds negative and out-of-range values into 0..11, so -1 names the same class as 11.
    const int index = ((pitchClass % 12) + 12) % 12;
    return sharps ? sharpNames[static_cast<size_t>(index)] : flatNames[static_cast<size_t>(index)];
}

std::string ChordParser::sourceName(ChordSource source)
{
    switch (source)
    {
        case ChordSource::YamahaXF: return "YamahaXF";
        case ChordSource::Midisoft: return "Midisoft";
        case ChordSource::Marker: return "Marker";
        case ChordSource::Text: return "Text";
        case ChordSource::Lyric: return "Lyric";
        case ChordSource::ChordTrack: return "ChordTrack";
    }
    return "Unknown";
}

bool ChordParser::looksLikeChord(const std::string& text)
{
    const std::string t = trim(text);
    return matchesNoChord(t) || matchesChordSymbol(t);
}

bool ChordParser::extractTextChord(const std::string& text, bool allowBare, std::string& out)
{
    const std::string t = trim(text);
    if (t.empty() || isCopyrightSign(t))
        return false;

    std::string taken;
    // Bracketed and prefixed forms are taken from any event, and bare text only when `allowBare`
    // is set. Either way the taken text must still pass looksLikeChord, so "[Intro]" is rejected.
    if (matchBracketForm(t, taken) || matchPrefixForm(t, taken))
        taken = trim(taken);
    else if (allowBare)
        taken = t;
    else
        return false;

    if (!looksLikeChord(taken))
        return false;

    out = taken;
    return true;
}

std::string ChordParser::transposeLabel(const std::string& label, int semitones)
{
    const std::string t = trim(label);
    if (t.empty())
        return {};

    const std::string lowered = lower(t);
    // No-chord labels, and any text not starting with a note letter, come back trimmed but
    // otherwise unchanged.
    if (lowered == "n.c." || lowered == "nc")
        return t;

    // ^([A-Ga-g])([#bc]{0,5})(.*?)(?:/([A-Ga-g])([#bc]{0,5}))?$
    const auto isAccidental = [](char c) { return c == '#' || c == 'b' || c == 'c'; };

    if (!isNoteLetter(t[0]))
        return t;

    size_t pos = 1;
    // Up to five accidentals belong to the root; any further ones fall into the quality text.
    while (pos < t.size() && pos < 6 && isAccidental(t[pos]))
        ++pos;
    const std::string rootAccidentals = t.substr(1, pos - 1);

    // Text with a line break after the root is returned unchanged.
    if (t.find_first_of("\r\n", pos) != std::string::npos)
        return t;

    // The quality is the shortest text after which a valid bass (or nothing) remains.
    size_t qualityEnd = t.size();
    // The bass is the first '/' that is followed by a note letter and then only accidentals, at
    // most five, to the end. An earlier slash that fails this test stays in the quality. Example:
    // in "C/E/G" the quality is "/E" and the bass is G.
    for (size_t i = pos; i < t.size(); ++i)
    {
        if (t[i] != '/' || i + 1 >= t.size() || !isNoteLetter(t[i + 1]))
            continue;

        size_t k = i + 2;
        while (k < t.size() && isAccidental(t[k]))
            ++k;
        if (k == t.size() && k - (i + 2) <= 5)
        {
            qualityEnd = i;
            break;
        }
    }

    // The root's spelling decides both names: a root with a '#' gets sharp names and every other
    // root gets flat names. So with no shift "Ebb" becomes "D", and "C" raised by one becomes
    // "Db". Example: "Am7/G" raised by 2 gives "Bm7/A".
    const bool sharps = rootAccidentals.find('#') != std::string::npos;
    const int root = noteToPitchClass(t[0], rootAccidentals);

    // semitones % 12 can be negative; pitchClassName folds the sum back into range.
    std::string result = pitchClassName(root + semitones % 12, sharps);
    result += t.substr(pos, qualityEnd - pos);

    if (qualityEnd < t.size())
    {
        const int bass = noteToPitchClass(t[qualityEnd + 1], t.substr(qualityEnd + 2));
        result += '/';
        result += pitchClassName(bass + semitones % 12, sharps);
    }
    return result;
}

std::string ChordParser::decodeMetaPayload(const smf::MidiEvent& event)
{
    return metaEventPayload(event);
}

bool decodeXFRoot(uint8_t byte, std::string& out)
{
    static constexpr const char* letters = "?CDEFGAB";
    static constexpr const char* accidentals[] = {"bbb", "bb", "b", "", "#", "##", "###"};

    const int note = byte & 0x0F;
    const int accidental = (byte >> 4) & 7;

    // Example: 0x42 has note 2 and accidental 4, giving "D#". A note of 0 or above 7, an
    // accidental field of 7, or the byte 0x7F is rejected.
    if (byte == 0x7F || note < 1 || note > 7 || accidental == 7)
        return false;

    out = std::string(1, letters[note]) + accidentals[accidental];
    return true;
}

bool ChordParser::decodeYamahaXFChord(const smf::MidiEvent& event, std::string& out)
{
    const std::string payload = decodeMetaPayload(event);
    if (payload.size() < 7)
        return false;

    const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
    // Scans the payload for the three-byte signature followed by four bytes: root, chord type,
    // bass root and bass type. The first occurrence decides; a rejected field there returns false
    // without scanning further.
    for (size_t k = 0; k + 7 <= payload.size(); ++k)
    {
        if (p[k] != 0x43 || p[k + 1] != 0x7B || p[k + 2] != 0x01)
            continue;

        const uint8_t cr = p[k + 3];
        const uint8_t ct = p[k + 4];
        const uint8_t bn = p[k + 5];
        const uint8_t bt = p[k + 6];

        if (cr == 0x7F || ct == 0x7F || ct > 34)
            return false;

        std::string root;
        if (!decodeXFRoot(cr, root))
            return false;

        std::string label = root + xfChordTypes[ct];

        std::string bass;
        // A bass that does not decode drops the bass part and keeps the chord. The bass type is
        // appended only when the bass decoded and the type is a valid index other than 0.
        if (bn != 0x7F && decodeXFRoot(bn, bass))
        {
            label += "/" + bass;
            if (bt != 0 && bt != 0x7F && bt <= 34)
                label += xfChordTypes[bt];
        }

        out = label;
        return true;
    }
    return false;
}

//==============================================================================
ChordData ChordParser::parse(smf::MidiFile& file, double songLengthSeconds) const
{
    // Called before the events' tick and seconds fields are read below.
    file.absoluteTicks();
    file.doTimeAnalysis();

    struct Candidate
    {
        double seconds;
        int32_t tick;
        int32_t track;
        int32_t order;
        ChordSource source;
        std::string label;
        std::string rawText;
    };

    // One list per kind, in the order of preference; Text and ChordTrack share one.
    std::vector<Candidate> xf, midisoft, markers, texts, lyrics;

    for (int t = 0; t < file.getTrackCount(); ++t)
    {
        const auto& track = file[t];

        // Only the track's first track-name meta event (type 0x03) counts. A name containing
        // "chord" or "akkoord", or equal to "harmony", in any letter case, marks a chord track.
        bool chordTrack = false;
        for (const auto& event : track)
        {
            if (event.size() >= 2 && event[0] == 0xFF && event[1] == 0x03)
            {
                const std::string name = lower(trim(decodeMetaPayload(event)));
                chordTrack = name.find("chord") != std::string::npos || name.find("akkoord") != std::string::npos
                             || name == "harmony";
                break;
            }
        }

        for (const auto& event : track)
        {
            const auto add =
                [&](std::vector<Candidate>& list, ChordSource source, const std::string& found, std::string rawText)
            {
                // Every label is normalised by transposeLabel with no shift, so "am" and "Am" both
                // become "Am" and compare equal in the repeat check below. An empty label is
                // dropped.
                std::string label = transposeLabel(found, 0);
                if (!label.empty())
                    list.push_back(
                        {event.seconds, event.tick, t, event.seq, source, std::move(label), std::move(rawText)});
            };

            if (event.size() < 2)
                continue;

            if (event[0] == 0xFF)
            {
                const uint8_t type = event[1];
                std::string found;

                // Sequencer-specific meta events (type 0x7F) are read as XF chord data, and text
                // (0x01), lyric (0x05) and marker (0x06) events as text chords.
                if (type == 0x7F)
                {
                    if (decodeYamahaXFChord(event, found))
                        add(xf, ChordSource::YamahaXF, found, "Yamaha XF");
                }
                else if (type == 0x01 || type == 0x05 || type == 0x06)
                {
                    std::string payload = decodeMetaPayload(event);
                    // Text events accept bare chords only on a chord track, and are then tagged
                    // ChordTrack. Lyrics never accept bare text; markers always do.
                    if (type == 0x01 && extractTextChord(payload, chordTrack, found))
                        add(texts, chordTrack ? ChordSource::ChordTrack : ChordSource::Text, found, std::move(payload));
                    else if (type == 0x05 && extractTextChord(payload, false, found))
                        add(lyrics, ChordSource::Lyric, found, std::move(payload));
                    else if (type == 0x06 && extractTextChord(payload, true, found))
                        add(markers, ChordSource::Marker, found, std::move(payload));
                }
            }
            else if (event[0] == 0xF0 && event.size() >= 8)
            {
                const int k = findSysexTextSignature(event);
                // Requires the system-exclusive text signature with byte 0x01 four bytes after its
                // start; the text begins one byte later.
                if (k < 0 || static_cast<size_t>(k) + 4 >= event.size() || event[static_cast<size_t>(k) + 4] != 0x01)
                    continue;

                std::string token;
                const auto flush = [&]
                {
                    if (!token.empty() && looksLikeChord(token))
                        add(midisoft, ChordSource::Midisoft, token, "Midisoft");
                    token.clear();
                };

                // The text ends at 0x0A or 0xF7 and is split into tokens at any byte outside
                // printable ASCII 0x21..0x7E. Each token that looks like a chord becomes a
                // candidate, and the last token is flushed after the loop.
                for (size_t i = static_cast<size_t>(k) + 5; i < event.size(); ++i)
                {
                    const uint8_t byte = event[i];
                    if (byte == 0x0A || byte == 0xF7)
                        break;
                    if (byte >= 0x21 && byte <= 0x7E)
                        token += static_cast<char>(byte);
                    else
                        flush();
                }
                flush();
            }
        }
    }

    std::vector<Candidate>* chosen = nullptr;
    // Lists are tried in preference order and only the first non-empty one is used. The others are
    // dropped whole, so a file with any XF chord ignores its markers.
    for (auto* list : {&xf, &midisoft, &markers, &texts, &lyrics})
        if (!list->empty())
        {
            chosen = list;
            break;
        }

    ChordData data;
    if (chosen == nullptr)
        return data;

    // The sort is stable, so candidates with equal tick, track and order keep their collection
    // order.
    std::stable_sort(chosen->begin(), chosen->end(),
                     [](const Candidate& a, const Candidate& b)
                     {
                         if (a.tick != b.tick)
                             return a.tick < b.tick;
                         if (a.track != b.track)
                             return a.track < b.track;
                         return a.order < b.order;
                     });

    std::vector<Candidate*> kept;
    // Only consecutive repeats are dropped, keeping the first, so "Am Am G Am" gives Am, G, Am and
    // each chord starts where it first sounded.
    for (auto& candidate : *chosen)
        if (kept.empty() || kept.back()->label != candidate.label)
            kept.push_back(&candidate);

    data.chords.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const auto& c = *kept[i];
        // A chord ends where the next kept one starts but lasts at least 10 ms, so a chord at 5.0
        // s followed by one also at 5.0 s ends at 5.01 s. The last chord ends at
        // `songLengthSeconds` when that lies after its start, and otherwise 10 ms after it.
        double end = 0.0;
        if (i + 1 < kept.size())
            end = std::max(kept[i + 1]->seconds, c.seconds + 0.01);
        else
            end = songLengthSeconds > c.seconds ? songLengthSeconds : c.seconds + 0.01;

        data.chords.push_back({c.seconds, end, c.tick, c.track, c.source, c.label, c.rawText});
    }
    return data;
}
