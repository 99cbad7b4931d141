/*
 * Turns a parsed request into an answer. respond picks a handler by the exact beginning of the
 * request text. The setlist, search, command and family routes refuse a request without the
 * control key, while the state document only reports whether the request has it. Handlers reach
 * shared data only through WebState's copying accessors, so the application's callbacks run
 * without the state's lock held. Answers other than the remote page are JSON from JsonWriter, and
 * failures carry ok false with an optional error text.
 */
#include "web/WebRoutes.h"

#include "song/SongSearch.h"
#include "web/JsonWriter.h"
#include "web/WebRequest.h"
#include "web/WebState.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
using Answer = WebServer::Answer;

const char* const jsonType = "application/json; charset=utf-8";
const char* const htmlType = "text/html; charset=utf-8";
// Includes "?cmd=", which makes cmd the first parameter of every request this route accepts.
constexpr std::string_view commandRoute = "POST /api/control?cmd=";
constexpr size_t searchHitLimit = 60;

Answer json(JsonWriter& writer)
{
    return {writer.take(), jsonType};
}

// {"ok":true} or {"ok":false}.
Answer ok(bool accepted)
{
    JsonWriter writer;
    writer.beginObject().key("ok").boolean(accepted).endObject();
    return json(writer);
}

// {"ok":false,"error":...}.
Answer failure(const std::string& error)
{
    JsonWriter writer;
    writer.beginObject().key("ok").boolean(false).key("error").string(error).endObject();
    return json(writer);
}

Answer unauthorized()
{
    return failure("unauthorized");
}

// Equal byte for byte, in a time that does not depend on where the texts differ.
bool sameKey(const std::string& offered, const std::string& key)
{
    // A length mismatch is recorded in difference, but the loop still runs over every byte of the
    // stored key, reading 0 past the end of a shorter offer, so the work depends only on the key's
    // length.
    unsigned difference = offered.size() == key.size() ? 0u : 1u;
    for (size_t i = 0; i < key.size(); ++i)
    {
        const unsigned expected = static_cast<unsigned char>(key[i]);
        const unsigned given = static_cast<unsigned char>(i < offered.size() ? offered[i] : 0);
        difference |= expected ^ given;
    }
    return difference == 0;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The page's commands, and in developer mode (TOLVA_DEV set, looked up for every command) the
// commands of scripted runs, whose arguments are not checked here.
bool validCommand(const std::string& command)
{
    for (const char* prefix : {"load:", "playnow:", "queue:", "jump:", "jumpnext:"})
    {
        if (startsWith(command, prefix))
        {
            int setlist = -1, row = -1;
            // Both numbers must parse and be non-negative: "load:2:5" passes, while "load:2" and
            // "queue:-1:0" fail; anything after the second number is ignored.
            return std::sscanf(command.c_str() + std::strlen(prefix), "%d:%d", &setlist, &row) == 2 && setlist >= 0
                   && row >= 0;
        }
    }
    if (command == "play" || command == "stop" || command == "next" || command == "resume")
        return true;
    if (std::getenv("TOLVA_DEV") != nullptr)
    {
        if (command == "recordstop")
            return true;
        for (const char* prefix : {"seek:", "snapshot:", "settings:", "record:", "click:", "backupto:", "restorefrom:"})
        {
            if (startsWith(command, prefix))
                return true;
        }
    }
    return false;
}

// A decimal int32 with optional leading blanks and sign; trailing characters are ignored.
std::optional<int32_t> parseInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared first, because strtoll sets errno only on failure and a leftover ERANGE would reject
    // a good number.
    errno = 0;
    // strtoll reports ERANGE beyond long long, and the bounds check then narrows to int32, so
    // "3000000000" gives nullopt and "  -7px" gives -7.
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}
} // namespace

WebRoutes::WebRoutes(WebState& webState)
    : state(webState)
{
}

Answer WebRoutes::respond(const WebRequest& request)
{
    // Each test is a plain prefix, so "GET /api/song" also catches "GET /api/songs" and any query
    // after it; the first match wins.
    if (request.startsWith("GET /api/state"))
        return {state.createStateJson(isAuthorized(request)), jsonType};
    if (request.startsWith(commandRoute))
        return controlCommand(request);
    if (request.startsWith("GET /api/setlist"))
        return setlistView(request);
    if (request.startsWith("GET /api/search"))
        return searchResults(request);
    if (request.startsWith("GET /api/families"))
        return {state.createFamilyJson(), jsonType};
    if (request.startsWith("GET /api/song"))
        return {state.createJson(), jsonType};
    if (request.startsWith("GET /api/family?"))
        return familyControl(request);
    return {WebServer::createHtml(), htmlType};
}

bool WebRoutes::isAuthorized(const WebRequest& request) const
{
    const auto key = state.controlKeyCopy();
    if (key.empty())
        return false;
    const auto offered = request.key();
    return !offered.empty() && sameKey(offered, key);
}

Answer WebRoutes::controlCommand(const WebRequest& request)
{
    // The route begins with the "cmd" parameter, so it is the first one; taken as it stands.
    const auto command = request.firstParameter("cmd");
    // Copied out under the state's lock, so the call below runs with the lock released and a
    // concurrent setControlCallback cannot change it mid-call.
    const auto callback = state.controlCallbackCopy();
    if (!isAuthorized(request))
        return unauthorized();
    // An authorized request with no callback installed, or with a command of unknown form, gets ok
    // false rather than an error text.
    if (!callback || !validCommand(command))
        return ok(false);
    callback(command);
    return ok(true);
}

Answer WebRoutes::setlistView(const WebRequest& request)
{
    if (!isAuthorized(request))
        return unauthorized();
    const auto [setlists, where] = state.libraryView();
    // A playing setlist takes precedence over the selected one; "current" is the playing row only
    // when that setlist is the one shown, otherwise -1.
    const int32_t shown = where.flowSetlist >= 0 ? where.flowSetlist : where.selectedSetlist;
    if (shown < 0 || static_cast<size_t>(shown) >= setlists.size())
        return failure("no setlist");

    const auto& setlist = setlists[static_cast<size_t>(shown)];
    JsonWriter writer;
    writer.beginObject().key("ok").boolean(true).key("setlist").integer(shown).key("name").string(setlist.name);
    writer.key("current").integer(where.flowSetlist == shown ? where.flowRow : -1);
    if (where.remainingSeconds >= 0.0)
        writer.key("remaining").real(where.remainingSeconds).key("remainingApprox").boolean(where.remainingApprox);
    writer.key("rows").beginArray();
    for (size_t i = 0; i < setlist.songs.size(); ++i)
    {
        writer.beginObject().key("title").string(setlist.songs[i]);
        // A song without a matching length entry reports -1 seconds instead of reading past the
        // lengths array.
        writer.key("seconds").real(i < setlist.lengths.size() ? setlist.lengths[i] : -1.0).endObject();
    }
    writer.endArray().endObject();
    return json(writer);
}

Answer WebRoutes::searchResults(const WebRequest& request)
{
    if (!isAuthorized(request))
        return unauthorized();
    const auto [setlists, where] = state.libraryView();
    const auto scope = request.queryParameter("scope");
    const auto query = request.queryParameter("q");
    // scope=current limits the search to the selected setlist, while any other or missing scope
    // passes -1; at most searchHitLimit hits are asked for.
    const auto hits =
        SongSearch::search(setlists, query, scope == "current" ? where.selectedSetlist : -1, searchHitLimit);

    JsonWriter writer;
    writer.beginObject().key("ok").boolean(true).key("results").beginArray();
    for (const auto& hit : hits)
    {
        writer.beginObject().key("setlist").integer(hit.setlistIndex).key("row").integer(hit.songIndex);
        writer.key("setlistName").string(hit.setlistName).key("title").string(hit.songName).endObject();
    }
    writer.endArray().endObject();
    return json(writer);
}

Answer WebRoutes::familyControl(const WebRequest& request)
{
    if (!isAuthorized(request))
        return unauthorized();
    // Only a target followed by a space is accepted, so a request whose first line ends right
    // after the target gives ok false.
    if (!request.targetIsClosed())
        return ok(false);
    const auto family = parseInteger(request.looseParameter("family"));
    const auto volume = parseInteger(request.looseParameter("volume"));
    const auto enabled = parseInteger(request.looseParameter("enabled"));
    // Unparsable values get an error text, while out-of-range ones below get plain ok false:
    // family 8 or volume 128 is refused.
    if (!family || !volume || !enabled)
        return failure("invalid_parameters");
    if (*family < 0 || *family >= WebServer::familyCount || *volume < 0 || *volume > 127 || *enabled < 0
        || *enabled > 1)
        return ok(false);

    // Storing and fetching the callback happen under one lock and the callback then runs unlocked;
    // the range was checked above because storeFamily indexes without checking.
    const auto callback = state.storeFamily(static_cast<size_t>(*family), *volume, *enabled == 1);
    if (!callback)
        return failure("no_callback");
    callback(*family, *volume, *enabled == 1);
    return ok(true);
}
