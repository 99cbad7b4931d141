/*
 * Exercises WebServer without sockets, passing raw request text to respond and checking the JSON
 * documents for state, song and families, together with their revision counters. The Served
 * fixture sets a control key containing a space, a two-setlist library and callbacks that record
 * their arguments. Tests can therefore check both the answer body and what reached the callbacks.
 * Routes cover the key check, command filtering, the setlist view, search and the family volume
 * route, and everything unmatched falls back to the HTML page.
 */
#include "web/WebServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
std::shared_ptr<const Song> chordSong()
{
    Song song;
    song.path = "/music/My.Song.mid";
    song.ticksPerQuarterNote = 480;
    song.tempoPoints = {{0, 0.0, 120.0}};
    song.timeSignatures = {{0, 0.0, 3, 4}};
    song.sections = {{0, 1.0, "Verse"}};
    LyricEvent lyric;
    lyric.seconds = 2.0;
    lyric.text = "say \"hi\"\\\t\x01";
    lyric.startsNewWord = true;
    song.lyrics = {lyric};
    SongChordEvent chord;
    chord.seconds = 1.0;
    chord.endSeconds = 3.0;
    chord.label = "Am";
    song.chords = {chord};
    RawMidiEvent event;
    event.seconds = 2.5;
    event.bytes = {0x90, 60, 100};
    song.events = {event};
    return std::make_shared<const Song>(std::move(song));
}

// Each entry is a name, row titles and row lengths in seconds. The quoted setlist name checks
// escaping. The -1 length comes back as -1.000000. Both titles contain "love" for the search
// tests.
std::vector<SetlistSnapshot> library()
{
    return {{"Friday \"Set\"", {"Opening", "I Love You"}, {95.5, -1}}, {"Acoustic", {"Lovely Youth"}, {180}}};
}

// A server with a key, a library and both callbacks that record what reaches them.
struct Served : ::testing::Test
{
    WebServer server;
    std::vector<std::string> commands;
    std::vector<std::tuple<int, int, bool>> families;

    Served()
    {
        // The key contains a space, so requests must send it as "a+b" or "a%20b".
        server.setControlKey("a b");
        server.setLibrary(library());
        server.setControlCallback([this](const std::string& c) { commands.push_back(c); });
        server.setFamilyVolumeCallback([this](int32_t f, int32_t v, bool e) { families.emplace_back(f, v, e); });
    }

    // Only the body is compared here; tests that need the content type call respond directly.
    std::string body(const std::string& request) { return server.respond(request).body; }
};

const std::string html = "text/html; charset=utf-8";
const std::string json = "application/json; charset=utf-8";
} // namespace

TEST(WebServerDocuments, StateDocumentMembersAndForms)
{
    WebServer server;
    // A fresh server starts at revision 1 for both counters, with no song and no control.
    EXPECT_EQ(server.createStateJson(false), "{\"rev\":1,\"songRev\":1,\"position\":0.000000,\"playing\":false,"
                                             "\"transpose\":0,\"next\":\"\",\"control\":false}");
    EXPECT_EQ(server.createJson(),
              "{\"rev\":1,\"songRev\":1,\"song\":\"\",\"duration\":0,\"lyrics\":[],\"chords\":[]}");

    auto song = std::make_shared<Song>(*chordSong());
    song->sampleRate = 44100.0;
    server.setSong(song);
    // Negative sample positions report as 0.
    server.setPositionSamples(-5); // never negative
    EXPECT_NE(server.createStateJson(false).find("\"position\":0.000000"), std::string::npos);
    // 88200 samples at the song's 44100 Hz rate give the 2.000000 s seen below.
    server.setPositionSamples(88200);
    server.setTransportInfo(true, "Next \"One\"");
    WebServer::PlaybackContext context;
    context.remainingSeconds = 75.25;
    context.remainingApprox = true;
    context.resumeLabel = "Set: Song";
    server.setPlaybackContext(context);
    // Levels scale by 100: 0.5 gives 50, 1.0 gives 100 and 0.004 shows as 0. Mask 0x81 sets bits 0
    // and 7, so families 0 and 7 report "audio" and the rest "midi".
    server.setMeters({0.5f, 0.004f, 1.0f, 0, 0, 0, 0, 0}, 0x81);
    server.setFamilyNames({"Kit", "", "", "", "", "", "", ""});
    // Volumes are held to 0..127: 200 becomes 127 and -3 becomes 0.
    server.setFamilySettings({200, -3, 64, 127, 127, 127, 127, 127}, {false, true, true, true, true, true, true, true});

    // Only setSong raised the revisions to 2; position, transport, context, meters and family
    // settings leave them unchanged. "remaining" appears once a context supplies it.
    EXPECT_EQ(server.createStateJson(false),
              "{\"rev\":2,\"songRev\":2,\"position\":2.000000,\"playing\":true,\"transpose\":0,"
              "\"next\":\"Next \\\"One\\\"\",\"remaining\":75.250000,\"remainingApprox\":true,\"control\":false}");
    const std::string families =
        "{\"families\":[{\"volume\":127,\"enabled\":false,\"level\":50,\"name\":\"Kit\",\"source\":\"audio\"},"
        "{\"volume\":0,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":64,\"enabled\":true,\"level\":100,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":127,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":127,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":127,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":127,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"midi\"},"
        "{\"volume\":127,\"enabled\":true,\"level\":0,\"name\":\"\",\"source\":\"audio\"}]}";
    EXPECT_EQ(server.createFamilyJson(), families);
    // The control form splices in the family members (the family document without its outer
    // braces) and adds "resume".
    EXPECT_EQ(server.createStateJson(true),
              "{\"rev\":2,\"songRev\":2,\"position\":2.000000,\"playing\":true,\"transpose\":0,"
              "\"next\":\"Next \\\"One\\\"\",\"remaining\":75.250000,\"remainingApprox\":true,\"control\":true,"
                  + families.substr(1, families.size() - 2) + ",\"resume\":\"Set: Song\"}");

    // Without the mask bit the click family reports "click".
    server.setMeters({}, 0);
    EXPECT_NE(server.createFamilyJson().find("\"source\":\"click\"}]}"), std::string::npos);
}

TEST(WebServerDocuments, SongDocumentFollowsRevisions)
{
    WebServer server;
    server.setSong(chordSong());
    const auto first = server.createJson();
    EXPECT_EQ(first, "{\"rev\":2,\"songRev\":2,\"song\":\"My.Song\",\"duration\":3.000000,\"ppq\":480,"
                     "\"tempo\":[[0,0.000000,120.000000]],\"sigs\":[[0,3,4]],"
                     "\"sections\":[{\"time\":1.000000,\"name\":\"Verse\"}],"
                     "\"lyrics\":[{\"time\":2.000000,\"line\":0,\"startsNewWord\":true,\"endsWord\":false,"
                     "\"startsNewLine\":false,\"endsLine\":false,\"text\":\"say \\\"hi\\\"\\\\\\t\\u0001\"}],"
                     "\"chords\":[{\"time\":1.000000,\"end\":3.000000,\"label\":\"Am\"}]}");

    // Transposing by 2 raises only rev, not songRev, and an equal value adds no revision. Chord
    // labels shift two semitones, from Am to Bm.
    server.setTranspose(2);
    server.setTranspose(2); // no change, no revision
    const auto state = server.createStateJson(false);
    EXPECT_EQ(state.substr(0, 24), "{\"rev\":3,\"songRev\":2,\"po");
    const auto transposed = server.createJson();
    EXPECT_NE(transposed.find("\"label\":\"Bm\""), std::string::npos);
    EXPECT_EQ(transposed.substr(0, 21), "{\"rev\":3,\"songRev\":2,");

    // Setting the same title twice raises rev only once, to 4.
    server.setSongTitle("Given");
    server.setSongTitle("Given");
    EXPECT_NE(server.createJson().find("{\"rev\":4,\"songRev\":2,\"song\":\"Given\""), std::string::npos);
    // Clearing the song raises both counters and empties the document.
    server.setSong(nullptr);
    EXPECT_EQ(server.createJson(),
              "{\"rev\":5,\"songRev\":3,\"song\":\"\",\"duration\":0,\"lyrics\":[],\"chords\":[]}");
}

TEST_F(Served, ControlKeyIsPercentDecodedAndCheckedOnEveryControlRoute)
{
    // "a%2" stays literal because the "%" is too close to the end. "mykey=" is not the parameter
    // "key", and an empty or missing key never grants control.
    const std::pair<std::string, bool> keys[] = {
        {"GET /api/state?key=a%20b HTTP/1.1", true},
        {"GET /api/state?key=a+b HTTP/1.1", true},
        {"GET /api/state?x=1&key=a+b&key=zz HTTP/1.1", true}, // the first key parameter counts
        {"GET /api/state?key=a%2 HTTP/1.1", false},           // a "%" too close to the end stays
        {"GET /api/state?key=a+bc HTTP/1.1", false},
        {"GET /api/state?key= HTTP/1.1", false},
        {"GET /api/state HTTP/1.1", false},
        {"GET /api/state?mykey=a+b HTTP/1.1", false},
    };
    for (const auto& [request, control] : keys)
        EXPECT_EQ(body(request).find("\"control\":true") != std::string::npos, control) << request;

    // With an empty control key every control route refuses, even with an empty "key=". The state
    // route still answers, just without control.
    server.setControlKey("");
    for (const char* request : {"POST /api/control?cmd=play&key= HTTP/1.1", "GET /api/setlist?key= HTTP/1.1",
                                "GET /api/search?q=love&key= HTTP/1.1", "GET /api/family?family=1&key= HTTP/1.1"})
        EXPECT_EQ(body(request), "{\"ok\":false,\"error\":\"unauthorized\"}") << request;
    EXPECT_NE(body("GET /api/state?key= HTTP/1.1").find("\"control\":false}"), std::string::npos);
    EXPECT_TRUE(commands.empty());
}

TEST_F(Served, CommandsAreCheckedAndHandedOnUnchanged)
{
    unsetenv("TOLVA_DEV");
    // Jump-style commands need two non-negative integers, though trailing text after the second is
    // accepted here. Development-only commands fail while the variable is unset. Rejected commands
    // never reach the callback.
    const std::pair<std::string, std::string> cases[] = {
        {"jump:1:2", "{\"ok\":true}"},     {"jumpnext:0:0", "{\"ok\":true}"},
        {"playnow:3:4x", "{\"ok\":true}"}, {"queue:1:1", "{\"ok\":true}"},
        {"load:0:5", "{\"ok\":true}"},     {"play", "{\"ok\":true}"},
        {"resume", "{\"ok\":true}"},       {"jump:-1:2", "{\"ok\":false}"},
        {"jump:1", "{\"ok\":false}"},      {"jump:a:b", "{\"ok\":false}"},
        {"playing", "{\"ok\":false}"},     {"seek:10", "{\"ok\":false}"},
        {"recordstop", "{\"ok\":false}"},  {"", "{\"ok\":false}"},
    };
    for (const auto& [command, answer] : cases)
        EXPECT_EQ(body("POST /api/control?cmd=" + command + "&key=a+b HTTP/1.1"), answer) << command;
    EXPECT_EQ(commands, (std::vector<std::string>{"jump:1:2", "jumpnext:0:0", "playnow:3:4x", "queue:1:1", "load:0:5",
                                                  "play", "resume"}));

    commands.clear();
    // With the environment variable set, seek, snapshot and recordstop are accepted and handed on
    // unchanged.
    setenv("TOLVA_DEV", "1", 1);
    EXPECT_EQ(body("POST /api/control?cmd=seek:10&key=a+b HTTP/1.1"), "{\"ok\":true}");
    EXPECT_EQ(body("POST /api/control?cmd=snapshot:/tmp/x.png&key=a+b HTTP/1.1"), "{\"ok\":true}");
    EXPECT_EQ(body("POST /api/control?cmd=recordstop&key=a+b HTTP/1.1"), "{\"ok\":true}");
    unsetenv("TOLVA_DEV");
    EXPECT_EQ(commands, (std::vector<std::string>{"seek:10", "snapshot:/tmp/x.png", "recordstop"}));

    // The command must come first; otherwise the request is not a command at all.
    const auto answer = server.respond("POST /api/control?key=a+b&cmd=play HTTP/1.1");
    EXPECT_EQ(answer.contentType, html);
    EXPECT_EQ(answer.body, WebServer::createHtml());
    EXPECT_EQ(body("POST /api/control?cmd=play&key=wrong HTTP/1.1"), "{\"ok\":false,\"error\":\"unauthorized\"}");

    // Without a callback, a valid command is refused.
    server.setControlCallback(nullptr);
    EXPECT_EQ(body("POST /api/control?cmd=play&key=a+b HTTP/1.1"), "{\"ok\":false}");
}

TEST_F(Served, SetlistViewShowsThePlayingOrTheSelectedSetlist)
{
    // With no playback context the view shows setlist 0 with current -1 and no remaining time.
    EXPECT_EQ(body("GET /api/setlist?key=a+b HTTP/1.1"),
              "{\"ok\":true,\"setlist\":0,\"name\":\"Friday \\\"Set\\\"\",\"current\":-1,\"rows\":["
              "{\"title\":\"Opening\",\"seconds\":95.500000},{\"title\":\"I Love You\",\"seconds\":-1.000000}]}");
    WebServer::PlaybackContext context;
    context.selectedSetlist = 0;
    context.flowSetlist = 1;
    context.flowRow = 0;
    context.remainingSeconds = 180;
    // The playing setlist (flowSetlist 1) wins over the selected one, its row becomes "current",
    // and the remaining time appears.
    server.setPlaybackContext(context);
    EXPECT_EQ(body("GET /api/setlist?key=a+b HTTP/1.1"),
              "{\"ok\":true,\"setlist\":1,\"name\":\"Acoustic\",\"current\":0,\"remaining\":180.000000,"
              "\"remainingApprox\":false,\"rows\":[{\"title\":\"Lovely Youth\",\"seconds\":180.000000}]}");
    // The library has only setlists 0 and 1, so 2 finds nothing.
    context.flowSetlist = 2;
    server.setPlaybackContext(context);
    EXPECT_EQ(body("GET /api/setlist?key=a+b HTTP/1.1"), "{\"ok\":false,\"error\":\"no setlist\"}");
}

TEST_F(Served, SearchHonoursTheScopeWhereverItStands)
{
    WebServer::PlaybackContext context;
    context.selectedSetlist = 1;
    server.setPlaybackContext(context);
    const std::string lovely = "{\"setlist\":1,\"row\":0,\"setlistName\":\"Acoustic\",\"title\":\"Lovely Youth\"}";
    const std::string iLove =
        "{\"setlist\":0,\"row\":1,\"setlistName\":\"Friday \\\"Set\\\"\",\"title\":\"I Love You\"}";
    // The match in the selected setlist 1 is listed first. Matching ignores case, and "scope"
    // works in any position.
    EXPECT_EQ(body("GET /api/search?q=love&scope=all&key=a+b HTTP/1.1"),
              "{\"ok\":true,\"results\":[" + lovely + "," + iLove + "]}");
    EXPECT_EQ(body("GET /api/search?key=a+b&scope=current&q=LOVE HTTP/1.1"),
              "{\"ok\":true,\"results\":[" + lovely + "]}");
    // "i love" is only in setlist 0, so the current scope finds nothing. Without a scope, "i+love"
    // decodes to "i love" and matches only "I Love You".
    EXPECT_EQ(body("GET /api/search?scope=current&q=i%20love&key=a+b HTTP/1.1"), "{\"ok\":true,\"results\":[]}");
    EXPECT_EQ(body("GET /api/search?q=i+love&key=a+b HTTP/1.1"), "{\"ok\":true,\"results\":[" + iLove + "]}");
    // Both titles contain "lo", yet this two-letter query returns no results.
    EXPECT_EQ(body("GET /api/search?q=lo&key=a+b HTTP/1.1"), "{\"ok\":true,\"results\":[]}");
}

TEST_F(Served, FamilyRouteValidatesAndStores)
{
    // family must be 0..7, volume 0..127 and enabled 0 or 1; "+5" reads as 5 and "1x" as 1.
    // Non-numeric, overflowing or missing values give "invalid_parameters", while out-of-range
    // numbers give a plain false.
    const std::pair<std::string, std::string> cases[] = {
        {"family=2&volume=100&enabled=0", "{\"ok\":true}"},
        {"family=3&volume=+5&enabled=1x", "{\"ok\":true}"},
        {"family=8&volume=100&enabled=1", "{\"ok\":false}"},
        {"family=1&volume=128&enabled=1", "{\"ok\":false}"},
        {"family=1&volume=100&enabled=2", "{\"ok\":false}"},
        {"family=-1&volume=100&enabled=1", "{\"ok\":false}"},
        {"family=x&volume=100&enabled=1", "{\"ok\":false,\"error\":\"invalid_parameters\"}"},
        {"family=1&volume=99999999999&enabled=1", "{\"ok\":false,\"error\":\"invalid_parameters\"}"},
        {"volume=100&enabled=1", "{\"ok\":false,\"error\":\"invalid_parameters\"}"},
    };
    for (const auto& [query, answer] : cases)
        EXPECT_EQ(body("GET /api/family?" + query + "&key=a+b HTTP/1.1"), answer) << query;
    // Without a space after the target the route refuses even valid values.
    EXPECT_EQ(body("GET /api/family?family=1&volume=1&enabled=1&key=a+b"), "{\"ok\":false}"); // no second space
    // Only the two accepted requests reached the callback.
    EXPECT_EQ(families, (std::vector<std::tuple<int, int, bool>>{{2, 100, false}, {3, 5, true}}));

    // Without a callback the route reports "no_callback", yet family 4 still stores volume 7 and
    // enabled false, as does family 2 from before.
    server.setFamilyVolumeCallback(nullptr);
    EXPECT_EQ(body("GET /api/family?family=4&volume=7&enabled=0&key=a+b HTTP/1.1"),
              "{\"ok\":false,\"error\":\"no_callback\"}");
    const auto document = server.createFamilyJson();
    EXPECT_NE(document.find("{\"volume\":100,\"enabled\":false"), std::string::npos);
    EXPECT_NE(document.find("{\"volume\":7,\"enabled\":false"), std::string::npos); // kept all the same
}

TEST_F(Served, EverythingElseGetsThePage)
{
    // Unknown paths, other methods, empty or malformed lines, and "/api/familyx", which only
    // shares a prefix, all get the HTML page.
    for (const char* request : {"GET / HTTP/1.1", "GET /favicon.ico HTTP/1.1", "PUT /api/state HTTP/1.1",
                                "DELETE /api/song", "", "garbage", "GET /api/familyx HTTP/1.1"})
    {
        const auto answer = server.respond(request);
        EXPECT_EQ(answer.contentType, html) << request;
        EXPECT_EQ(answer.body, WebServer::createHtml());
    }
    EXPECT_EQ(server.respond("GET /api/families HTTP/1.1").contentType, json);
    EXPECT_EQ(server.respond("GET /api/song HTTP/1.1").body, server.createJson());
    EXPECT_NE(WebServer::createHtml().find("<title>Tolva Studio</title>"), std::string::npos);

    // Content-Length counts the two bytes of "{}". Every response asks for no caching and closes
    // the connection.
    EXPECT_EQ(WebServer::buildResponse({"{}", json}),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n{}");
}
