#include "web/WebRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(PercentDecode, PlusAndCompleteEscapesOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a+b", "a b"},
        {"++", "  "},
        {"a%20b", "a b"},
        {"%41", "A"},
        {"%c3%A9", "\xC3\xA9"}, // either case of hex digit
        {"%09%fF", "\t\xFF"},   // the outermost digits
        {"%2B", "+"},           // an escaped plus is a plus
        {"%2541", "%41"},       // decoded once
        {"%%41", "%A"},         // a lone "%" stays, the next one decodes
        {"%", "%"},             // too close to the end
        {"a%4", "a%4"},         // too close to the end
        {"a%2", "a%2"},         // too close to the end
        {"%zz", "%zz"},         // not hexadecimal
        {"%4g1", "%4g1"},       // second digit not hexadecimal
        {"%g41", "%g41"},       // first digit not hexadecimal
        {"%00x", std::string("\0x", 2)},
        {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const auto& [value, decoded] : cases)
        EXPECT_EQ(percentDecode(value), decoded) << value;
}

TEST(WebRequest, TargetIsBetweenTheFirstTwoSpaces)
{
    struct Case
    {
        std::string request;
        std::optional<std::string> target;
        bool closed;
    };
    const Case cases[] = {
        {"GET /api/song HTTP/1.1\r\nHost: x", "/api/song", true},
        {"GET /api/family?family=1&volume=1", "/api/family?family=1&volume=1", false},
        {"GET  /x HTTP/1.1", "", true},
        {"GET ", "", false},
        {"GET", std::nullopt, false},
        {"", std::nullopt, false},
        {"GET /a\r\nb c", "/a\r\nb", true},
    };
    for (const auto& c : cases)
    {
        const WebRequest request(c.request);
        EXPECT_EQ(request.target(), c.target) << c.request;
        EXPECT_EQ(request.targetIsClosed(), c.closed) << c.request;
    }
}

// The three rules side by side, all asked for the parameter "key": the first parameter in order
// (raw, and decoded as the control key), the first "?key=" else "&key=" (decoded), and the first
// "key=" anywhere (raw).
TEST(WebRequest, EachLookupKeepsItsOwnRule)
{
    struct Case
    {
        std::string request;
        std::string first, key, query, loose;
    };
    const Case cases[] = {
        {"GET /s?key=a+b%21 HTTP/1.1", "a+b%21", "a b!", "a b!", "a+b%21"},
        {"GET /s?x=1&key=a&key=b HTTP/1.1", "a", "a", "a", "a"},
        {"GET /s?mykey=1&key=2 HTTP/1.1", "2", "2", "2", "1"},   // only the loose rule matches inside a name
        {"GET /s?x=1?key=2&key=3 HTTP/1.1", "3", "3", "2", "2"}, // a later "?" starts no parameter in order
        {"GET /s?a&key=1?key=2 HTTP/1.1", "1?key=2", "1?key=2", "2", "1?key=2"}, // "?key=" beats "&key="
        {"GET /s?&key=1 HTTP/1.1", "1", "1", "1", "1"},
        {"GET /s?key=%2 HTTP/1.1", "%2", "%2", "%2", "%2"},
        {"GET /s?key= HTTP/1.1", "", "", "", ""},
        {"GET /s?KEY=1 HTTP/1.1", "", "", "", ""},  // names are case-sensitive
        {"GET /s/key=1 HTTP/1.1", "", "", "", "1"}, // no "?": no parameters, but the loose rule finds it
        {"GET /s HTTP/1.1 ?key=1", "", "", "", ""}, // only the target counts
        {"GET /s?key=1", "1", "1", "1", "1"},       // no second space: the target runs to the end
        {"GET?key=1", "", "", "", ""},              // no target at all
    };
    for (const auto& c : cases)
    {
        const WebRequest request(c.request);
        EXPECT_EQ(request.firstParameter("key"), c.first) << c.request;
        EXPECT_EQ(request.key(), c.key) << c.request;
        EXPECT_EQ(request.queryParameter("key"), c.query) << c.request;
        EXPECT_EQ(request.looseParameter("key"), c.loose) << c.request;
    }
}

TEST(WebRequest, ParametersOfTheRoutes)
{
    const WebRequest command("POST /api/control?cmd=seek:1%2B1&key=k+y%25 HTTP/1.1");
    EXPECT_TRUE(command.startsWith("POST /api/control?cmd="));
    EXPECT_FALSE(command.startsWith("POST /api/control?cmd=x"));
    EXPECT_EQ(command.firstParameter("cmd"), "seek:1%2B1"); // commands are not decoded
    EXPECT_EQ(command.key(), "k y%");

    const WebRequest search("GET /api/search?key=x&scope=current&q=i%20love+you HTTP/1.1");
    EXPECT_EQ(search.queryParameter("scope"), "current");
    EXPECT_EQ(search.queryParameter("q"), "i love you");
    EXPECT_EQ(search.queryParameter("missing"), "");

    const WebRequest family("GET /api/family?enabled=1&family=+3&volume=%31 HTTP/1.1");
    EXPECT_EQ(family.looseParameter("family"), "+3");
    EXPECT_EQ(family.looseParameter("volume"), "%31"); // not decoded
    EXPECT_EQ(family.looseParameter("enabled"), "1");
}
