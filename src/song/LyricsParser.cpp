#include "song/LyricsParser.h"

#include "song/Ascii.h"

#include <algorithm>

namespace
{

struct Candidate
{
    // Points into the parsed file's tracks, so the file must not change while the candidates are
    // in use.
    const smf::MidiEvent* event = nullptr;
    int32_t track = 0;
    int32_t kind = 0; // 5 lyric, 1 text, 0xF0 system exclusive
    std::string text;
    // Set for system-exclusive text, where each message starts a new line.
    bool forceNewLine = false;
};

bool startsWith(const std::string& text, size_t offset, const char* prefix)
{
    return text.compare(offset, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

int findSysexTextSignature(const smf::MidiMessage& message)
{
    const size_t size = message.size();
    // Returns the offset of the first four-byte signature, searched from index 1, or -1 when there
    // is none.
    for (size_t k = 1; k + 3 < size; ++k)
        if (message[k] == 0x00 && message[k + 1] == 0x20 && message[k + 2] == 0x24 && message[k + 3] == 0x00)
            return static_cast<int>(k);
    return -1;
}

std::string metaEventPayload(const smf::MidiMessage& message)
{
    const size_t size = message.size();
    if (size <= 2 || message[0] != 0xFF)
        return {};

    size_t pos = 2;
    uint64_t length = 0;
    // The length is a MIDI variable-length number of up to four bytes, seven bits each, with the
    // high bit set on every byte but the last. A fifth byte, or a message ending inside the
    // number, gives an empty payload. Example: FF 05 81 00 gives a length of 128.
    for (int i = 0;; ++i)
    {
        if (i == 4 || pos >= size)
            return {};

        const uint8_t byte = message[pos++];
        length = (length << 7) | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0)
            break;
    }

    const size_t available = size - pos;
    // A length past the message's end is clamped to the bytes present.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(length, available));
    return std::string(reinterpret_cast<const char*>(message.data() + pos), count);
}

std::string LyricsParser::decodeMetaText(const smf::MidiEvent& event)
{
    return metaEventPayload(event);
}

std::string LyricsParser::sanitizeRawText(std::string text)
{
    // Zero bytes are removed, and other control bytes except tab, LF and CR become spaces, so
    // line-break markers survive for parseKaraokeText.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    for (char& c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
            c = ' ';
    }
    return text;
}

bool LyricsParser::isMetadataText(const std::string& text)
{
    // Leading blanks, slashes and line breaks are skipped first, so "/(C) 2007" still counts as
    // metadata. Text made only of these characters is not metadata.
    size_t start = 0;
    while (start < text.size())
    {
        const char c = text[start];
        if (c != ' ' && c != '\t' && c != '/' && c != '\\' && c != '\r' && c != '\n')
            break;
        ++start;
    }

    if (start == text.size())
        return false;

    for (const char* prefix : {"@KMIDI", "@K", "@L", "@T", "@V", "(C)", "(c)"})
        if (startsWith(text, start, prefix))
            return true;

    return text.find("http://", start) != std::string::npos || text.find("https://", start) != std::string::npos
           || text.find("www.", start) != std::string::npos;
}

bool LyricsParser::isStandaloneLineBreak(const std::string& text)
{
    return text == "\n" || text == "\r" || text == "\r\n" || text == "\\r" || text == "\\n" || text == "\\r\\n";
}

KaraokePiece LyricsParser::parseKaraokeText(std::string text)
{
    KaraokePiece piece;

    // A piece that is only a line break, either real or written as backslash escapes, just breaks
    // the line.
    if (isStandaloneLineBreak(text))
    {
        piece.lineBreakOnly = true;
        piece.startsNewWord = true;
        piece.startsNewLine = true;
        piece.endsLine = true;
        return piece;
    }

    const auto isLeadMarker = [](char c) { return c == '\n' || c == '\r' || c == '/' || c == '\\'; };
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };

    // Leading line-break and slash markers start a new line and word, and leading blanks after
    // them start a new word. Example: "/Hello " gives "Hello", which starts a new line and word
    // and ends a word.
    if (!text.empty() && isLeadMarker(text.front()))
    {
        const auto first = std::find_if_not(text.begin(), text.end(), isLeadMarker);
        text.erase(text.begin(), first);
        piece.startsNewWord = true;
        piece.startsNewLine = true;
    }

    if (!text.empty() && isAsciiBlank(text.front()))
    {
        piece.startsNewWord = true;
        text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isAsciiBlank));
    }

    if (!text.empty() && isLineEnd(text.back()))
    {
        while (!text.empty() && isLineEnd(text.back()))
            text.pop_back();
        piece.endsLine = true;
    }

    // Written escapes (a backslash followed by r or n) also end the line, and any number of them
    // is removed from the end.
    while (text.size() >= 2 && (endsWith(text, "\\r") || endsWith(text, "\\n")))
    {
        text.resize(text.size() - 2);
        piece.endsLine = true;
    }

    if (!text.empty() && isAsciiBlank(text.back()))
    {
        piece.endsWord = true;
        while (!text.empty() && isAsciiBlank(text.back()))
            text.pop_back();
    }

    // A piece that ends a line with no text left is a bare line break; any other piece keeps its
    // remaining text, which may be empty.
    if (text.empty() && piece.endsLine)
        piece.lineBreakOnly = true;
    else
        piece.text = std::move(text);

    return piece;
}

void LyricsParser::appendSegmentToLine(LyricLine& line, const LyricSegment& segment)
{
    const bool previousEndsWord = !line.segments.empty() && line.segments.back().endsWord;

    // A space goes between pieces only when the new one starts a word or the previous one ended
    // one, and an existing space is never doubled. Example: "Hel" then "lo" gives "Hello", and
    // "Hello" ending a word then "world" gives "Hello world".
    if (!line.text.empty() && (segment.startsNewWord || previousEndsWord) && line.text.back() != ' ')
        line.text += ' ';

    line.text += segment.text;
    line.segments.push_back(segment);
}

LyricsData LyricsParser::parse(smf::MidiFile& file) const
{
    file.absoluteTicks();
    file.doTimeAnalysis();

    std::vector<Candidate> lyricList;
    std::vector<Candidate> textList;
    std::vector<Candidate> sysexList;

    for (int t = 0; t < file.getTrackCount(); ++t)
    {
        const auto& track = file[t];
        for (const auto& event : track)
        {
            if (event.size() < 3)
                continue;

            if (event[0] == 0xFF && (isLyricMetaType(event[1]) || isTextMetaType(event[1])))
            {
                // Metadata and text left empty after sanitising are dropped. Lyric events (type 5)
                // go to one list and every other accepted text type to another.
                std::string text = sanitizeRawText(decodeMetaText(event));
                if (text.empty() || isMetadataText(text))
                    continue;

                const int kind = event[1];
                (kind == 5 ? lyricList : textList).push_back({&event, t, kind, std::move(text), false});
            }
            else if (event[0] == 0xF0 && event.size() >= 8)
            {
                const int k = findSysexTextSignature(event);
                if (k < 0 || static_cast<size_t>(k) + 5 >= event.size())
                    continue;

                std::string text;
                // Unlike the chord parser, this checks no type byte after the signature and keeps
                // spaces. The text stops at 0x0A or 0xF7, and other unprintable bytes are dropped.
                for (size_t i = static_cast<size_t>(k) + 5; i < event.size(); ++i)
                {
                    const uint8_t byte = event[i];
                    if (byte == 0x0A || byte == 0xF7)
                        break;
                    if (byte >= 0x20 && byte <= 0x7E)
                        text += static_cast<char>(byte);
                }

                if (!text.empty())
                    sysexList.push_back({&event, t, 0xF0, std::move(text), true});
            }
        }
    }

    // Only one source is used: lyric events when any exist, else system-exclusive text, else the
    // other text events.
    auto& chosen = !lyricList.empty() ? lyricList : (!sysexList.empty() ? sysexList : textList);

    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Candidate& a, const Candidate& b)
                     {
                         if (a.event->tick != b.event->tick)
                             return a.event->tick < b.event->tick;
                         if (a.track != b.track)
                             return a.track < b.track;
                         return a.event->seq < b.event->seq;
                     });

    LyricsData data;
    int32_t lineNumber = -1;
    bool pendingNewLine = false;

    for (const auto& candidate : chosen)
    {
        KaraokePiece piece = parseKaraokeText(candidate.text);
        if (candidate.forceNewLine)
        {
            piece.startsNewWord = true;
            piece.startsNewLine = true;
        }

        // A bare line break only makes the next segment with text start a new line. Pieces with
        // empty text are skipped without any effect.
        if (piece.lineBreakOnly)
        {
            pendingNewLine = true;
            continue;
        }

        if (piece.text.empty())
            continue;

        bool startsWord = piece.startsNewWord;
        bool startsLine = false;

        if (lineNumber == -1)
        {
            lineNumber = 0;
            startsWord = true;
            startsLine = true;
        }
        else if (pendingNewLine || piece.startsNewLine)
        {
            ++lineNumber;
            startsWord = true;
            startsLine = true;
        }

        LyricSegment segment;
        segment.seconds = candidate.event->seconds;
        segment.tick = candidate.event->tick;
        segment.track = candidate.track;
        segment.line = lineNumber;
        segment.startsNewWord = startsWord;
        segment.startsNewLine = startsLine;
        segment.endsWord = piece.endsWord;
        segment.endsLine = piece.endsLine;
        segment.text = std::move(piece.text);

        // A new line is opened whenever the line number changes, starting at its first segment's
        // time.
        if (data.lines.empty() || data.lines.back().index != lineNumber)
            data.lines.push_back({lineNumber, segment.seconds, {}, {}});

        appendSegmentToLine(data.lines.back(), segment);

        // Carries this segment's line end over to the next segment.
        pendingNewLine = segment.endsLine;
        data.segments.push_back(std::move(segment));
    }

    return data;
}
