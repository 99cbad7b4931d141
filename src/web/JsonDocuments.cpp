#include "web/JsonDocuments.h"

#include "song/ChordParser.h"

#include <algorithm>
#include <cstdio>

std::string escapeJson(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);

    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte)
        {
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (byte < 0x20)
                {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                }
                else
                {
                    out += c;
                }
        }
    }
    return out;
}

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    out += escapeJson(text);
    out += '"';
}

void appendJsonReal(std::string& out, double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof(buffer), "%f", value);
    if (length > 0 && static_cast<size_t>(length) < sizeof(buffer))
    {
        out.append(buffer, static_cast<size_t>(length));
        return;
    }

    // Only values beyond 10^50 or so get here; %f of them is long but still a plain number.
    std::string big(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%f", value);
    big.pop_back();
    out += big;
}

void appendJsonInteger(std::string& out, int64_t value)
{
    out += std::to_string(value);
}

void appendJsonBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

std::string songDisplayTitle(const std::string& songTitle, const std::string& path)
{
    if (!songTitle.empty())
        return songTitle;

    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');

    if (dot != std::string::npos && dot > nameStart)
        return path.substr(nameStart, dot - nameStart);

    return path.substr(nameStart);
}

double songDocumentDuration(const Song& song)
{
    double duration = 0.0;
    if (!song.events.empty())
        duration = std::max(duration, song.events.back().seconds);
    if (!song.lyrics.empty())
        duration = std::max(duration, song.lyrics.back().seconds);
    if (!song.chords.empty())
        duration = std::max(duration, song.chords.back().endSeconds);
    return duration;
}

std::string createSongDocument(const Song* song, const std::string& songTitle, int32_t transpose, uint64_t rev,
                               uint64_t songRev)
{
    std::string out;
    out += "{\"rev\":";
    out += std::to_string(rev);
    out += ",\"songRev\":";
    out += std::to_string(songRev);

    if (song == nullptr)
    {
        out += ",\"song\":\"\",\"duration\":0,\"lyrics\":[],\"chords\":[]}";
        return out;
    }

    out.reserve(256 + song->tempoPoints.size() * 40 + song->lyrics.size() * 140 + song->chords.size() * 60);

    out += ",\"song\":";
    appendJsonString(out, songDisplayTitle(songTitle, song->path));

    out += ",\"duration\":";
    appendJsonReal(out, songDocumentDuration(*song));

    out += ",\"ppq\":";
    appendJsonInteger(out, song->ticksPerQuarterNote);

    out += ",\"tempo\":[";
    for (size_t i = 0; i < song->tempoPoints.size(); ++i)
    {
        const auto& point = song->tempoPoints[i];
        out += i == 0 ? "[" : ",[";
        appendJsonInteger(out, point.tick);
        out += ',';
        appendJsonReal(out, point.seconds);
        out += ',';
        appendJsonReal(out, point.bpm);
        out += ']';
    }

    out += "],\"sigs\":[";
    if (song->hasTiming)
    {
        for (size_t i = 0; i < song->timeSignatures.size(); ++i)
        {
            const auto& sig = song->timeSignatures[i];
            out += i == 0 ? "[" : ",[";
            appendJsonInteger(out, sig.tick);
            out += ',';
            appendJsonInteger(out, sig.numerator);
            out += ',';
            appendJsonInteger(out, sig.denominator);
            out += ']';
        }
    }

    out += "],\"sections\":[";
    for (size_t i = 0; i < song->sections.size(); ++i)
    {
        const auto& section = song->sections[i];
        out += i == 0 ? "{\"time\":" : ",{\"time\":";
        appendJsonReal(out, section.seconds);
        out += ",\"name\":";
        appendJsonString(out, section.name);
        out += '}';
    }

    out += "],\"lyrics\":[";
    for (size_t i = 0; i < song->lyrics.size(); ++i)
    {
        const auto& lyric = song->lyrics[i];
        out += i == 0 ? "{\"time\":" : ",{\"time\":";
        appendJsonReal(out, lyric.seconds);
        out += ",\"line\":";
        appendJsonInteger(out, lyric.line);
        out += ",\"startsNewWord\":";
        appendJsonBool(out, lyric.startsNewWord);
        out += ",\"endsWord\":";
        appendJsonBool(out, lyric.endsWord);
        out += ",\"startsNewLine\":";
        appendJsonBool(out, lyric.startsNewLine);
        out += ",\"endsLine\":";
        appendJsonBool(out, lyric.endsLine);
        out += ",\"text\":";
        appendJsonString(out, lyric.text);
        out += '}';
    }

    out += "],\"chords\":[";
    for (size_t i = 0; i < song->chords.size(); ++i)
    {
        const auto& chord = song->chords[i];
        out += i == 0 ? "{\"time\":" : ",{\"time\":";
        appendJsonReal(out, chord.seconds);
        out += ",\"end\":";
        appendJsonReal(out, chord.endSeconds);
        out += ",\"label\":";
        appendJsonString(out, transpose != 0 ? ChordParser::transposeLabel(chord.label, transpose) : chord.label);
        out += '}';
    }

    out += "]}";
    return out;
}
