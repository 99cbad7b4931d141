// A stand-in for the application behind the web server, for the page's browser tests: it runs the
// real WebServer with one song loaded, a small library, a play position that advances in real
// time while playing, and callbacks that apply the page's commands and mixer moves to that state
// and log them on standard output ("command TEXT", "family I VOLUME ENABLED").
//
//   web-fixture --port N --key KEY [--dev] SONG.mid
#include "song/MidiFileReader.h"
#include "web/JsonDocuments.h"
#include "web/WebServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// Runs the real WebServer over a small in-memory player state that is held in Fixture. The
// server's callbacks only queue command text or store mixer values under the fixture's mutex. Each
// 20 ms tick of the main loop drains that queue through apply, advances the play position by the
// measured wall time, and republishes everything through publish. The state is published once
// before tryStart, so the first request already finds a song, a library and transport state.
std::atomic<bool> quit{false};

// Only sets the atomic flag; the main loop sees it within one 20 ms tick, leaves, and stops the
// server.
void onSignal(int)
{
    quit = true;
}

// library, songName and duration are set in main before the server starts. Every field from lock
// down is read and written only while holding lock.
struct Fixture
{
    std::vector<SetlistSnapshot> library;
    std::string songName;
    double duration = 0.0;

    std::mutex lock;
    std::deque<std::string> commands;
    bool playing = true;
    double position = 0.0;
    int flowSetlist = 0;
    // Row 1 of "Friday Set" is the loaded song's own row, so the fixture starts on the real song.
    int flowRow = 1;
    int queuedSetlist = -1;
    // -1 means nothing is queued; validRow rejects it, so "next" falls back to the row after
    // flowRow.
    int queuedRow = -1;
    std::string resumeLabel = "Acoustic: I Love You";
    std::array<int32_t, 8> volumes{127, 127, 127, 127, 127, 127, 127, 127};
    std::array<bool, 8> enabled{true, true, true, true, true, true, true, true};

    // Both indices must be in range. For example, (1, 1) is "Quiet Night" in "Acoustic", while (1,
    // 2) is rejected.
    bool validRow(int s, int r) const
    {
        return s >= 0 && static_cast<size_t>(s) < library.size() && r >= 0
               && static_cast<size_t>(r) < library[static_cast<size_t>(s)].songs.size();
    }

    std::string rowName(int s, int r) const
    {
        return validRow(s, r) ? library[static_cast<size_t>(s)].songs[static_cast<size_t>(r)] : std::string();
    }

    // Makes a row the current song (the fixture has one real song; the title follows the row).
    void become(WebServer& server, int s, int r, bool play)
    {
        if (!validRow(s, r))
            return;
        flowSetlist = s;
        flowRow = r;
        position = 0.0;
        playing = play;
        // An empty title is passed when the row is the real song itself; any other row lends its
        // name as the title.
        server.setSongTitle(rowName(s, r) == songName ? std::string() : rowName(s, r));
    }

    void apply(WebServer& server, const std::string& command)
    {
        int s = -1, r = -1;
        // The prefix must sit at the start of the text and both numbers must parse; "jump:0:2"
        // sets s = 0 and r = 2.
        auto rowOf = [&](const char* prefix) {
            return command.rfind(prefix, 0) == 0
                   && std::sscanf(command.c_str() + std::strlen(prefix), "%d:%d", &s, &r) == 2;
        };
        if (command == "play")
            playing = !playing;
        else if (command == "stop")
            playing = false, position = 0.0;
        else if (command == "next")
            validRow(queuedSetlist, queuedRow) ? become(server, queuedSetlist, queuedRow, playing)
                                               : become(server, flowSetlist, flowRow + 1, playing);
        else if (command == "resume")
            resumeLabel.clear();
        else if (rowOf("jump:") || rowOf("playnow:"))
            become(server, s, r, true);
        else if (rowOf("load:"))
            become(server, s, r, false);
        else if (rowOf("queue:") || rowOf("jumpnext:"))
            queuedSetlist = s, queuedRow = r;
        else if (command.rfind("seek:", 0) == 0)
            position = std::clamp(std::atof(command.c_str() + 5), 0.0, duration);
        // The queue is consumed by "next", "jump:" and "playnow:", while "load:" leaves it in
        // place.
        if (command == "next" || command.rfind("jump:", 0) == 0 || command.rfind("playnow:", 0) == 0)
            queuedSetlist = queuedRow = -1;
    }

    void publish(WebServer& server)
    {
        WebServer::PlaybackContext context;
        context.selectedSetlist = 0;
        context.flowSetlist = flowSetlist;
        context.flowRow = flowRow;
        context.resumeLabel = resumeLabel;
        // flowSetlist is only ever set through become, which checks it, so this index stays in
        // range.
        const auto& rows = library[static_cast<size_t>(flowSetlist)];
        double remaining = std::max(0.0, duration - position);
        bool approx = false;
        // Remaining time is the rest of the current song plus every later row. With a 40 s song at
        // 10 s, "Friday Set" gives 30 + 240 + 180 = 450. A negative length counts as unknown and
        // marks the total as approximate.
        for (size_t i = static_cast<size_t>(flowRow) + 1; i < rows.songs.size(); ++i)
        {
            if (rows.lengths[i] < 0.0)
                approx = true;
            else
                remaining += rows.lengths[i];
        }
        context.remainingSeconds = remaining;
        context.remainingApprox = approx;
        server.setPlaybackContext(context);
        // Converted at the 48 kHz rate the song was read with, so 1.5 s becomes 72000 samples.
        server.setPositionSamples(static_cast<int64_t>(position * 48000.0));
        const auto next =
            validRow(queuedSetlist, queuedRow) ? rowName(queuedSetlist, queuedRow) : rowName(flowSetlist, flowRow + 1);
        server.setTransportInfo(playing, next);
        std::array<float, 8> levels{};
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = playing && enabled[i] ? 0.5f : 0.0f;
        server.setMeters(levels, 0);
        server.setFamilySettings(volumes, enabled);
    }
};
} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string key, songPath;
    for (int i = 1; i < argc; ++i)
    {
        // Any argument that is not an option is taken as the song path; the last one wins.
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (arg == "--dev")
            setenv("TOLVA_DEV", "1", 1);
        else
            songPath = arg;
    }
    if (port <= 0 || songPath.empty())
    {
        std::cerr << "usage: web-fixture --port N --key KEY [--dev] SONG.mid\n";
        return 2;
    }

    std::shared_ptr<const Song> song;
    try
    {
        song = std::make_shared<const Song>(MidiFileReader().read(songPath, 48000.0));
    }
    catch (const std::exception& e)
    {
        std::cerr << "cannot read " << songPath << ": " << e.what() << "\n";
        return 1;
    }

    Fixture fixture;
    fixture.duration = songDocumentDuration(*song);
    fixture.songName = songDisplayTitle("", song->path);
    // Lengths are in seconds and -1 marks an unknown length. The real song sits at row 1 of
    // "Friday Set" with its measured duration.
    fixture.library = {
        {"Friday Set",
         {"Opening Jam", fixture.songName, "Love You Always", "Lovely Youth"},
         {95, fixture.duration, 240, 180}},
        {"Acoustic", {"I Love You", "Quiet Night"}, {200, -1}},
        {"Rehearsal", {"Love Train"}, {150}},
    };

    WebServer server;
    server.setSong(song);
    server.setLibrary(fixture.library);
    server.setControlKey(key);
    server.setControlCallback(
        [&](const std::string& command)
        {
            // std::endl flushes, so a test reading standard output sees each line at once. The
            // command is applied later, on the main loop.
            std::cout << "command " << command << std::endl;
            const std::lock_guard<std::mutex> lock(fixture.lock);
            fixture.commands.push_back(command);
        });
    server.setFamilyVolumeCallback(
        [&](int32_t family, int32_t volume, bool on)
        {
            std::cout << "family " << family << " " << volume << " " << (on ? 1 : 0) << std::endl;
            const std::lock_guard<std::mutex> lock(fixture.lock);
            fixture.volumes[static_cast<size_t>(family)] = volume;
            fixture.enabled[static_cast<size_t>(family)] = on;
        });
    {
        const std::lock_guard<std::mutex> lock(fixture.lock);
        fixture.publish(server);
    }
    if (!server.tryStart(port))
    {
        std::cerr << "cannot listen on port " << port << "\n";
        return 1;
    }
    // Installed only after the server listens. The flushed "listening" line tells a test that the
    // port is ready.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::cout << "listening " << port << std::endl;

    auto last = std::chrono::steady_clock::now();
    while (!quit)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        // Uses the measured gap rather than the nominal 20 ms, so the position tracks real time
        // even when ticks run late.
        const double elapsed = std::chrono::duration<double>(now - last).count();
        last = now;
        const std::lock_guard<std::mutex> lock(fixture.lock);
        while (!fixture.commands.empty())
        {
            fixture.apply(server, fixture.commands.front());
            fixture.commands.pop_front();
        }
        if (fixture.playing)
        {
            fixture.position += elapsed;
            // At the end the position is clamped to the duration and playback stops, as a finished
            // song would.
            if (fixture.position >= fixture.duration)
            {
                fixture.position = fixture.duration;
                fixture.playing = false;
            }
        }
        fixture.publish(server);
    }
    server.stop();
    return 0;
}
