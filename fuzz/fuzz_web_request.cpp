// Arbitrary request bytes through the web server's routing, parameter reading and key check,
// with a song, a library and both callbacks in place. Answers must stay well-formed.
#include "web/WebServer.h"

#include <cstdlib>
#include <cstring>

namespace
{
WebServer& server()
{
    static WebServer* instance = []
    {
        auto* s = new WebServer;
        Song song;
        song.path = "/songs/fuzz.mid";
        song.tempoPoints = {{0, 0.0, 120.0}};
        song.timeSignatures = {{0, 0.0, 4, 4}};
        LyricEvent lyric;
        lyric.text = "la \"la\"";
        song.lyrics = {lyric};
        SongChordEvent chord;
        chord.label = "F#m7";
        chord.endSeconds = 2.0;
        song.chords = {chord};
        s->setSong(std::make_shared<const Song>(song));
        s->setLibrary({{"Set", {"Love Song", "Other"}, {100, -1}}, {"Two", {"Lovely"}, {50}}});
        s->setControlKey("k y%");
        s->setControlCallback([](const std::string&) {});
        s->setFamilyVolumeCallback([](int32_t, int32_t, bool) {});
        return s;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the developer mode and a transpose; the rest is the request, read as
    // the server reads it: up to 4095 bytes, cut at the first zero byte.
    if (data[0] & 1)
        setenv("TOLVA_DEV", "1", 1);
    else
        unsetenv("TOLVA_DEV");
    server().setTranspose(static_cast<int8_t>(data[0]) / 16);
    const auto* text = reinterpret_cast<const char*>(data + 1);
    const std::string request(text, strnlen(text, std::min<size_t>(size - 1, 4095)));

    const auto answer = server().respond(request);
    const bool json = answer.contentType == "application/json; charset=utf-8";
    if (!json && answer.contentType != "text/html; charset=utf-8")
        std::abort();
    if (json && (answer.body.empty() || answer.body.front() != '{' || answer.body.back() != '}'))
        std::abort();
    server().isAuthorized(request);
    return 0;
}
