/*
 * Checks MdnsResponder's parts in isolation. These are sanitising the host setting into one DNS
 * label, and parsing a query into a Question that says whether the full name's addresses (type A
 * or ANY) or a negative answer (type AAAA) is wanted. They also cover building the response
 * packets and throttling answers over time in chooseAnswer. The local helpers assemble packets
 * byte by byte in DNS wire layout: a 12-byte header, length-prefixed labels ending in a zero, then
 * a two-byte type and a two-byte class. Malformed or truncated packets must ask for nothing and
 * must never be read past their end.
 */
#include "web/MdnsResponder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Narrows each int to a byte, so byte lists can be written as plain literals.
void append(Bytes& out, std::initializer_list<int> values)
{
    for (const int v : values)
        out.push_back(static_cast<uint8_t>(v));
}

// Writes the length byte and the label bytes with no terminator, so a caller can follow a label
// with a compression pointer.
void appendLabel(Bytes& out, const std::string& label)
{
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
}

// A query header: ID 0, the given flags and question count, no records.
Bytes header(int flags, int questions)
{
    Bytes out;
    // Bytes 2 and 3 hold the flags and bytes 4 and 5 the question count, high byte first; the
    // three record counts stay zero.
    append(out, {0, 0, flags >> 8, flags & 0xFF, questions >> 8, questions & 0xFF, 0, 0, 0, 0, 0, 0});
    return out;
}

// A name written label by label with its terminating zero.
Bytes name(std::initializer_list<std::string> labels)
{
    Bytes out;
    for (const auto& label : labels)
        appendLabel(out, label);
    out.push_back(0);
    return out;
}

// A klass of 1 is the IN class.
void appendTypeClass(Bytes& out, int type, int klass = 1)
{
    append(out, {type >> 8, type & 0xFF, klass >> 8, klass & 0xFF});
}

Bytes query(std::initializer_list<std::string> labels, int type, int klass = 1, int flags = 0)
{
    Bytes out = header(flags, 1);
    const Bytes n = name(labels);
    out.insert(out.end(), n.begin(), n.end());
    appendTypeClass(out, type, klass);
    return out;
}

// Takes a by value, so the extended copy can be returned without touching the caller's bytes.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A question whose name is reached through a chain of `pointers` compression pointers.
Bytes pointerChain(int pointers)
{
    Bytes out = header(0, 1);
    const int chainStart = 18; // behind the first pointer, type and class
    append(out, {0xC0, chainStart});
    appendTypeClass(out, 1);
    // With 2 pointers, the pointer at offset 12 leads to 18, the one at 18 leads to 20, and the
    // labels begin at 20.
    for (int i = 1; i < pointers; ++i)
    {
        const int next = chainStart + 2 * i; // the following pointer, or the labels after the last
        append(out, {0xC0, next});
    }
    const Bytes n = name({"tolva", "local"});
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

// The name that parseQuestions compares each question against, case-insensitively.
const std::string fullName = "tolva.local";
} // namespace

TEST(MdnsResponder, SanitisesTheHostSettingIntoOneLabel)
{
    // Letters are lowercased; dots, spaces, underscores and non-ASCII bytes are dropped; hyphens
    // and digits are kept. An empty result falls back to "tolva", and the cap of 63 characters
    // applies after removal, as the last case shows.
    const std::pair<std::string, std::string> cases[] = {
        {"My Studio.Stage", "mystudiostage"},
        {"tolva.local", "tolvalocal"},
        {"Stage-2_B", "stage-2b"},
        {"B\xC3\xBChne", "bhne"},
        {"", "tolva"},
        {"!?. _/\xC3\xA9", "tolva"},
        {std::string(70, 'Q'), std::string(63, 'q')},
        {"a.b" + std::string(80, '7'), "ab" + std::string(61, '7')},
    };
    for (const auto& [setting, label] : cases)
        EXPECT_EQ(MdnsResponder::sanitiseLabel(setting), label) << setting;
}

TEST(MdnsResponder, ParsesWhatTheQuestionsAsk)
{
    struct Case
    {
        const char* what;
        Bytes packet;
        bool addresses;
        bool negative;
    };

    // Only the second question names our host, and it asks for AAAA, so the result is a negative
    // answer alone.
    Bytes twoQuestions = header(0, 2); // other.local A, then our name AAAA
    twoQuestions = concat(twoQuestions, name({"other", "local"}));
    appendTypeClass(twoQuestions, 1);
    twoQuestions = concat(twoQuestions, name({"tolva", "local"}));
    appendTypeClass(twoQuestions, 28);

    // One datagram asks for both kinds, so both flags must be set.
    Bytes bothKinds = header(0, 2);
    bothKinds = concat(bothKinds, name({"tolva", "local"}));
    appendTypeClass(bothKinds, 28);
    bothKinds = concat(bothKinds, name({"tolva", "local"}));
    appendTypeClass(bothKinds, 1);

    // The second question points at the whole name of the first (a TXT question, offset 12).
    Bytes pointerToName = header(0, 2);
    pointerToName = concat(pointerToName, name({"tolva", "local"}));
    appendTypeClass(pointerToName, 16);
    // Offset 12 is where the first question's name begins, right after the header.
    append(pointerToName, {0xC0, 12});
    appendTypeClass(pointerToName, 1);

    // The second question's own label, then a pointer to "local" of the first (offset 18).
    Bytes pointerToSuffix = header(0, 2);
    pointerToSuffix = concat(pointerToSuffix, name({"other", "local"}));
    appendTypeClass(pointerToSuffix, 1);
    // Upper case, because the label must still match case-insensitively after the pointer is
    // followed.
    appendLabel(pointerToSuffix, "TOLVA");
    append(pointerToSuffix, {0xC0, 18});
    appendTypeClass(pointerToSuffix, 28);

    Bytes selfPointer = header(0, 1);
    // A pointer to its own offset must be caught as a loop instead of being followed forever.
    append(selfPointer, {0xC0, 12, 0, 1, 0, 1});

    Bytes twoPointerLoop = header(0, 1);
    // Offset 12 points to 14 and 14 points back to 12.
    append(twoPointerLoop, {0xC0, 14, 0xC0, 12, 0, 1, 0, 1});

    Bytes pointerOutside = header(0, 1);
    // The target, offset 255, lies past the end of this 18-byte packet.
    append(pointerOutside, {0xC0, 0xFF, 0, 1, 0, 1});

    Bytes pointerCutInHalf = header(0, 1);
    appendLabel(pointerCutInHalf, "tolva");
    // Only the first byte of the two-byte pointer is present.
    append(pointerCutInHalf, {0xC0});

    Bytes truncatedLabel = header(0, 1);
    appendLabel(truncatedLabel, "tolva");
    // The length byte promises 5 bytes, but only 3 follow.
    append(truncatedLabel, {5, 'l', 'o', 'c'});

    Bytes missingClass = header(0, 1);
    missingClass = concat(missingClass, name({"tolva", "local"}));
    // The class has only one of its two bytes.
    append(missingClass, {0, 1, 0});

    Bytes noTerminator = header(0, 1);
    appendLabel(noTerminator, "tolva");
    appendLabel(noTerminator, "local");

    Bytes countTooLarge = query({"tolva", "local"}, 1);
    // Byte 5 is the low byte of the question count; it claims 3 while only 1 is present, and that
    // one question's answer must still count.
    countTooLarge[5] = 3;

    // A good first question keeps its answer when the second one is cut off.
    Bytes goodThenBroken = query({"tolva", "local"}, 255);
    // The second counted question starts a 5-byte label but has only 2 bytes.
    goodThenBroken[5] = 2;
    append(goodThenBroken, {5, 't', 'o'});

    // The 0x8001 class sets the top class bit and still matches, while the 0x8400 flags mark the
    // packet as a response, which asks nothing. The limit on followed pointers lies between 38 and
    // 39.
    const Case cases[] = {
        {"A", query({"tolva", "local"}, 1), true, false},
        {"ANY", query({"tolva", "local"}, 255), true, false},
        {"AAAA", query({"tolva", "local"}, 28), false, true},
        {"TXT", query({"tolva", "local"}, 16), false, false},
        {"other letter case", query({"ToLVA", "LOCAL"}, 1), true, false},
        {"unicast-response bit", query({"tolva", "local"}, 1, 0x8001), true, false},
        {"other name", query({"other", "local"}, 1), false, false},
        {"longer name", query({"www", "tolva", "local"}, 1), false, false},
        {"name prefix", query({"tolva"}, 1), false, false},
        {"response bit", query({"tolva", "local"}, 1, 1, 0x8400), false, false},
        {"no question", concat(header(0, 0), name({"tolva", "local"})), false, false},
        {"header only", header(0, 1), false, false},
        {"13 bytes", concat(header(0, 1), {0}), false, false},
        {"second question matches", twoQuestions, false, true},
        {"both kinds asked", bothKinds, true, true},
        {"pointer to the name", pointerToName, true, false},
        {"label then pointer", pointerToSuffix, false, true},
        {"pointer to itself", selfPointer, false, false},
        {"two pointers in a loop", twoPointerLoop, false, false},
        {"pointer outside the packet", pointerOutside, false, false},
        {"pointer cut in half", pointerCutInHalf, false, false},
        {"truncated label", truncatedLabel, false, false},
        {"missing class bytes", missingClass, false, false},
        {"name without terminator", noTerminator, false, false},
        {"more questions counted than present", countTooLarge, true, false},
        {"good question, then a broken one", goodThenBroken, true, false},
        {"38 pointers and 2 labels", pointerChain(38), true, false},
        {"39 pointers and 2 labels", pointerChain(39), false, false},
    };
    for (const auto& c : cases)
    {
        // Takes a raw pointer and a size, so the bounds tests below can hand over exactly the
        // bytes they mean.
        const auto question = MdnsResponder::parseQuestions(c.packet.data(), c.packet.size(), fullName);
        EXPECT_EQ(question.wantsAddresses, c.addresses) << c.what;
        EXPECT_EQ(question.wantsNegative, c.negative) << c.what;
    }
}

TEST(MdnsResponder, ParsingStaysInsideEveryPrefixOfAPacket)
{
    // Each cut of a valid question must be read without reading past the cut, and a cut
    // question asks nothing.
    const Bytes packet = query({"tolva", "local"}, 1);
    // Covers every length from an empty packet up to one byte short of the full query.
    for (size_t size = 0; size < packet.size(); ++size)
    {
        const Bytes prefix(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
        const auto question = MdnsResponder::parseQuestions(prefix.data(), prefix.size(), fullName);
        EXPECT_FALSE(question.wantsAddresses) << size;
    }
}

TEST(MdnsResponder, BuildsAddressRecords)
{
    const std::vector<uint32_t> addresses = {0x0A4D0001, 0xC0A80114}; // 10.77.0.1, 192.168.1.20
    Bytes expected;
    // A header with flags 0x8400, no questions and one answer record per address.
    append(expected, {0, 0, 0x84, 0x00, 0, 0, 0, 2, 0, 0, 0, 0});
    const Bytes recordName = name({"tolva", "local"});
    for (const uint32_t address : addresses)
    {
        expected = concat(expected, recordName);
        // Type 1 (A), class 0x8001 (IN with the top bit set), a TTL of 120, and 4 bytes of data.
        append(expected, {0, 1, 0x80, 0x01, 0, 0, 0, 120, 0, 4});
        append(expected,
               {int(address >> 24), int(address >> 16) & 0xFF, int(address >> 8) & 0xFF, int(address & 0xFF)});
    }
    EXPECT_EQ(MdnsResponder::buildPacket("tolva", addresses, true, false), expected);

    // The goodbye differs only in the TTLs: bytes 6 to 9 of each record's fixed part.
    Bytes goodbye = expected;
    // Each record is the name plus 2 type, 2 class, 4 TTL, 2 length and 4 address bytes.
    const size_t recordSize = recordName.size() + 14;
    for (size_t record = 0; record < addresses.size(); ++record)
        goodbye[12 + record * recordSize + recordName.size() + 7] = 0;
    EXPECT_EQ(MdnsResponder::buildPacket("tolva", addresses, true, true), goodbye);

    // With no addresses there is nothing to send, so the packet is empty.
    EXPECT_TRUE(MdnsResponder::buildPacket("tolva", {}, true, false).empty());
}

TEST(MdnsResponder, BuildsTheNegativeAnswer)
{
    const std::string host = "mystudiostage";
    const Bytes recordName = name({host, "local"});
    // The name is 1+13 bytes for the host label, 1+5 for "local", and 1 for the terminator, giving
    // 21.
    ASSERT_EQ(recordName.size(), 21u);

    Bytes expected;
    append(expected, {0, 0, 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0});
    expected = concat(expected, recordName);
    // Type 47 is NSEC; its data is the 21-byte name plus 3 bitmap bytes.
    append(expected, {0, 47, 0x80, 0x01, 0, 0, 0, 120, 0, 21 + 3});
    expected = concat(expected, recordName);
    // Window 0, a bitmap of 1 byte, and 0x40 setting the bit for type 1, so only A records exist
    // for the name.
    append(expected, {0x00, 0x01, 0x40});

    const std::vector<uint32_t> addresses = {0x0A4D0001};
    // A third argument of false selects the negative answer instead of addresses.
    EXPECT_EQ(MdnsResponder::buildPacket(host, addresses, false, false), expected);
    // The negative answer keeps its TTL in a goodbye and names no address.
    EXPECT_EQ(MdnsResponder::buildPacket(host, addresses, false, true), expected);
}

TEST(MdnsResponder, ThrottlesEachAnswerKind)
{
    using namespace std::chrono_literals;
    using Answer = MdnsResponder::Answer;
    // The Question fields are wantsAddresses then wantsNegative, as the parse tests read them.
    const MdnsResponder::Question a{true, false};
    const MdnsResponder::Question aaaa{false, true};
    const MdnsResponder::Question both{true, true};
    const MdnsResponder::Question nothing{};

    struct Step
    {
        std::chrono::milliseconds at;
        MdnsResponder::Question question;
        Answer answer;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // Each kind has its own 200 ms window, and a gap of exactly 200 ms is still throttled. A
    // refused question does not restart the window. A datagram asking both kinds gets addresses
    // first, and the negative answer only on the next call.
    const Case cases[] = {
        {"A twice, 100 ms apart", {{0ms, a, Answer::addresses}, {100ms, a, Answer::none}}},
        {"A twice, 300 ms apart", {{0ms, a, Answer::addresses}, {300ms, a, Answer::addresses}}},
        {"A twice, exactly 200 ms apart", {{0ms, a, Answer::addresses}, {200ms, a, Answer::none}}},
        {"throttled questions do not move the window",
         {{0ms, a, Answer::addresses}, {150ms, a, Answer::none}, {250ms, a, Answer::addresses}}},
        {"kinds are throttled apart", {{0ms, aaaa, Answer::negative}, {50ms, a, Answer::addresses}}},
        {"one answer per datagram", {{0ms, both, Answer::addresses}, {10ms, both, Answer::negative}}},
        {"AAAA twice, 100 ms apart", {{0ms, aaaa, Answer::negative}, {100ms, aaaa, Answer::none}}},
        {"nothing asked", {{0ms, nothing, Answer::none}, {500ms, nothing, Answer::none}}},
    };
    // The clock's epoch as the base: the first answer must not depend on how long the clock ran.
    for (const auto base : {MdnsResponder::Clock::time_point{}, MdnsResponder::Clock::now()})
    {
        for (const auto& c : cases)
        {
            // A fresh responder for each case, so no throttle time carries over from the case
            // before.
            MdnsResponder responder;
            for (size_t i = 0; i < c.steps.size(); ++i)
                EXPECT_EQ(responder.chooseAnswer(c.steps[i].question, base + c.steps[i].at), c.steps[i].answer)
                    << c.what << ", step " << i;
        }
    }
}
