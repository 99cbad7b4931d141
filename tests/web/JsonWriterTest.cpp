/*
 * Checks JsonWriter, a chained builder that places commas and colons itself according to nesting.
 * It also escapes keys and strings, prints integers of any width exactly, and prints reals with
 * six fixed decimals. text() reads the output built so far, and take() hands it over.
 */
#include "web/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(JsonWriter, CommasAndColonsAtEveryLevel)
{
    JsonWriter json;
    // Empty arrays and objects get no stray comma inside, and each later key is still preceded by
    // a comma.
    json.beginObject().key("a").integer(1).key("empty").beginArray().endArray().key("none").beginObject().endObject();
    json.key("rows").beginArray();
    for (int i = 0; i < 3; ++i)
        json.beginObject().key("i").integer(i).key("odd").boolean(i % 2 == 1).endObject();
    json.endArray();
    // Each nested level tracks its own first element, so the empty inner array after [1,0.5] still
    // gets a leading comma.
    json.key("pairs").beginArray().beginArray().integer(1).real(0.5).endArray().beginArray().endArray().endArray();
    json.key("last").string("x").endObject();
    EXPECT_EQ(json.text(), R"({"a":1,"empty":[],"none":{},"rows":[{"i":0,"odd":false},{"i":1,"odd":true},)"
                           R"({"i":2,"odd":false}],"pairs":[[1,0.500000],[]],"last":"x"})");
}

TEST(JsonWriter, TopLevelArrayAndSingleValues)
{
    JsonWriter array;
    array.beginArray().string("a").boolean(false).integer(-3).endArray();
    EXPECT_EQ(array.take(), R"(["a",false,-3])");

    JsonWriter single;
    // A single value with no enclosing container is accepted as complete output.
    single.real(2.0);
    EXPECT_EQ(single.text(), "2.000000");
}

TEST(JsonWriter, EscapesKeysAndStrings)
{
    JsonWriter json;
    // An empty key and an empty string still get their quotes and a colon between them.
    json.beginObject().key("say \"hi\"").string("tab\there\\\x01\n").key("").string("").endObject();
    EXPECT_EQ(json.text(), R"({"say \"hi\"":"tab\there\\\u0001\n","":""})");
}

TEST(JsonWriter, NumbersInTheirFixedForms)
{
    JsonWriter json;
    json.beginArray();
    // The minimum signed values print all their digits, with no overflow from negating them.
    json.integer(std::numeric_limits<int32_t>::min()).integer(std::numeric_limits<int64_t>::min());
    json.integer(std::numeric_limits<int64_t>::max()).integer(std::numeric_limits<uint64_t>::max());
    json.integer(uint32_t{4000000000u}).integer(int8_t{-5});
    // Values below the sixth decimal print as 0.000000, negative zero keeps its sign, 0.0000016
    // rounds up to 0.000002, and 2.5e10 avoids exponent notation.
    json.real(0.0).real(-0.0).real(1e-7).real(0.0000016).real(-2.25).real(2.5e10).real(1.0 / 3.0);
    json.endArray();
    EXPECT_EQ(json.text(), "[-2147483648,-9223372036854775808,9223372036854775807,18446744073709551615,"
                           "4000000000,-5,"
                           "0.000000,-0.000000,0.000000,0.000002,-2.250000,25000000000.000000,0.333333]");
}
