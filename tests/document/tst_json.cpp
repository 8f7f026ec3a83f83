// The JSON reader under the document format: what it accepts and where it says it failed.

#include "orvada/document/format/Json.h"

#include <gtest/gtest.h>

using namespace orvada;

namespace {

TEST(Json, ReadsValuesAndPlaces)
{
    json::Error error;
    const auto v = json::parse("{\n  \"a\": [1, -2.5e3, 0],\n  \"b\": "
                               "\"x\\u00e9\\ud83d\\ude00\\n\",\n  \"c\": [true, null, {}]\n}",
        error);
    ASSERT_TRUE(v) << error.message;
    // Member a is an array of numbers only, so its values are read from numbers as doubles, while
    // the mixed array c is read from items.
    const json::Value *a = v->member("a");
    ASSERT_TRUE(a && a->isNumberArray());
    EXPECT_EQ(a->numbers, (std::vector<double> { 1, -2500, 0 }));
    // Places count from 1 and point at a value's first character: two spaces, the quoted key, a
    // colon and a space fill columns 1 to 7, so the bracket is at 8.
    EXPECT_EQ(a->line, 2u);
    EXPECT_EQ(a->column, 8u);
    // The escape 00e9 becomes two UTF-8 bytes, and the pair d83d de00 joins into one code point of
    // four.
    EXPECT_EQ(v->member("b")->string, "x\xC3\xA9\xF0\x9F\x98\x80\n");
    const json::Value *c = v->member("c");
    ASSERT_EQ(c->items.size(), 3u);
    EXPECT_TRUE(c->items[0].boolean);
    EXPECT_EQ(c->items[1].type, json::Value::Type::Null);
    EXPECT_EQ(c->items[2].type, json::Value::Type::Object);
    EXPECT_EQ(c->items[2].line, 4u);
    EXPECT_EQ(c->items[2].column, 21u);
}

TEST(Json, MixedArraysKeepOrder)
{
    json::Error error;
    // The string comes after two numbers, so 1 and 2 must end up in items too, ahead of it.
    const auto v = json::parse("[1, 2, \"three\", 4]", error);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->items.size(), 4u);
    EXPECT_EQ(v->items[1].number, 2);
    EXPECT_EQ(v->items[2].string, "three");
    EXPECT_EQ(v->items[3].number, 4);
}

TEST(Json, RefusesWhatRfc8259Refuses)
{
    const char *bad[] = { "", "01", "1.", ".5", "-", "1e", "+1", "[1,]", "{\"a\":1,}", "{'a':1}",
        "[1 2]", "\"\\x\"", "\"abc", "tru", "nul", "[", "{\"a\"}", "Infinity", "\"\\u12\"", "1 2" };
    for (const char *text : bad) {
        // A fresh error for each text, so that a message left by an earlier one cannot pass the
        // check below.
        json::Error error;
        EXPECT_FALSE(json::parse(text, error)) << text;
        EXPECT_FALSE(error.message.empty()) << text;
    }
}

TEST(Json, ReportsLineAndColumnOfAnError)
{
    json::Error error;
    EXPECT_FALSE(json::parse("{\n  \"a\": 1,\n  \"b\": ?\n}", error));
    EXPECT_EQ(error.line, 3u);
    EXPECT_EQ(error.column, 8u);
}

TEST(Json, LimitsDepthAndValues)
{
    json::Limits limits;
    limits.maxDepth = 3;
    limits.maxValues = 5;
    json::Error error;
    EXPECT_TRUE(json::parse("[[[1]]]", error, limits));
    // A fourth nested array goes past maxDepth, while the number inside the third above did not.
    EXPECT_FALSE(json::parse("[[[[1]]]]", error, limits));
    // Numbers packed in a number array do not count, other values do.
    EXPECT_TRUE(json::parse("[1, 2, 3, 4, 5, 6, 7, 8]", error, limits));
    EXPECT_FALSE(json::parse("[true, true, true, true, true, true]", error, limits));
}

} // namespace
