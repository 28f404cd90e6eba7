/*
 * Pins the exact text the builder prints, so a change in spacing, member order or number format
 * fails here. A builder starts empty or from a parsed document, takes members through its setters
 * and is printed at the end. Arrays and objects can carry flags that choose, depth by depth,
 * between one line and several.
 */
#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/JsonDocumentBuilder.h"

namespace
{
// Bad source text fails the test here but still returns a document. It is moved out, as rapidjson
// documents can't be copied.
rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document document;
    EXPECT_FALSE(parseJson(document, text).IsError());
    return document;
}

TEST(JsonDocumentBuilder, EmptyDocumentIsTwoBraces)
{
    JsonDocumentBuilder builder;
    EXPECT_EQ(builder.toString(), "{}");
}

TEST(JsonDocumentBuilder, SettingAMemberAgainMovesItToTheEnd)
{
    const auto source = parse(R"({"name": "old", "keep": 1})");
    JsonDocumentBuilder builder(source);
    builder.setString("name", "new");
    EXPECT_EQ(builder.toString(), "{\n    \"keep\": 1,\n    \"name\": \"new\"\n}");
}

TEST(JsonDocumentBuilder, DoublesKeepAtMostThreeDecimals)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Further decimals are cut, not rounded: 0.9999 gives 0.999 and 0.0004 gives 0.0. One decimal
    // always stays, so 1.0 is still read back as a double.
    const Case cases[] = {{0.123456, "0.123"}, {1.0, "1.0"}, {0.0004, "0.0"}, {-2.5, "-2.5"}, {0.9999, "0.999"}};
    for (const auto& c : cases)
    {
        JsonDocumentBuilder builder;
        builder.setDouble("v", c.value);
        EXPECT_EQ(builder.toString(), std::string("{\n    \"v\": ") + c.text + "\n}") << c.value;
    }

    JsonDocumentBuilder builder;
    // As a double, 0.1f is about 0.1000000015; cutting it to three decimals hides the difference.
    builder.setFloat("f", 0.1f);
    builder.setInt("i", -7);
    builder.setBool("b", true);
    EXPECT_EQ(builder.toString(), "{\n    \"f\": 0.1,\n    \"i\": -7,\n    \"b\": true\n}");
}

TEST(JsonDocumentBuilder, EmptyContainersAtDepthZero)
{
    JsonDocumentBuilder builder;
    rapidjson::Value array(rapidjson::kArrayType);
    builder.setValue("cuts", array);
    rapidjson::Value object(rapidjson::kObjectType);
    builder.setValue("extra", object);
    rapidjson::Value inline_(rapidjson::kArrayType);
    builder.setValue("inline", inline_, {true});
    // Without flags an empty container still gets the indent of its closing bracket, four spaces,
    // but no line break. On one line it gets nothing.
    EXPECT_EQ(builder.toString(), "{\n    \"cuts\": [    ],\n    \"extra\": {    },\n    \"inline\": []\n}");
}

TEST(JsonDocumentBuilder, LayoutFlagsPickOneLineOrSeveralPerDepth)
{
    const auto source = parse(R"({"cuts": [[1, 2], [3]], "ranges": [{"min": -6.0, "max": 0.0}]})");
    JsonDocumentBuilder builder;
    // Copied with the builder's allocator, so the value doesn't depend on the source's memory.
    rapidjson::Value cuts(source["cuts"], builder.allocator());
    // The first flag is for the value itself, the second for what it holds: the outer array is
    // spread over lines, while each inner one stays on a single line.
    builder.setValue("cuts", cuts, {false, true});
    rapidjson::Value ranges(source["ranges"], builder.allocator());
    builder.setValue("ranges", ranges, {false, true});
    rapidjson::Value names(rapidjson::kArrayType);
    names.PushBack(rapidjson::Value("a"), builder.allocator());
    builder.setValue("names", names, {true});

    EXPECT_EQ(builder.toString(), "{\n"
                                  "    \"cuts\": [\n"
                                  "        [1, 2],\n"
                                  "        [3]\n"
                                  "    ],\n"
                                  "    \"ranges\": [\n"
                                  "        {\"min\":-6.0,\"max\":0.0}\n"
                                  "    ],\n"
                                  "    \"names\": [\"a\"]\n"
                                  "}");
}

TEST(JsonDocumentBuilder, NestedMultiLineContainersIndentTheirClosingBracket)
{
    const auto source = parse(R"({"outer": [[1], {"k": [2]}]})");
    JsonDocumentBuilder builder;
    rapidjson::Value outer(source["outer"], builder.allocator());
    builder.setValue("outer", outer);
    // Elements and closing brackets are indented by depth, but the member name "k" keeps four
    // spaces however deep its object lies.
    EXPECT_EQ(builder.toString(), "{\n"
                                  "    \"outer\": [\n"
                                  "        [\n"
                                  "            1\n"
                                  "        ],\n"
                                  "        {\n"
                                  "    \"k\": [\n"
                                  "                2\n"
                                  "            ]\n"
                                  "        }\n"
                                  "    ]\n"
                                  "}");
}

// Indentation grows with the depth: a deep value would grow with its square.
TEST(JsonDocumentBuilder, ContainersEightLevelsDeepGoOnOneLine)
{
    // Nine arrays and nine objects are nested, one more than is spread over lines, so the
    // innermost of each must print on one line.
    const auto source = parse(R"({"deep": [[[[[[[[[1, {"k": [2]}]]]]]]]]], "object": {"a": {"b": {"c": {"d": {"e":
        {"f": {"g": {"h": {"i": 1}}}}}}}}}})");
    JsonDocumentBuilder builder(source);
    std::string expected = "{\n    \"deep\": ";
    // Elements are indented by 8 spaces at depth 0 and 36 at depth 7; the closing brackets then
    // come back from 32 to 4.
    for (int depth = 0; depth < 8; ++depth)
        expected += "[\n" + std::string(4 * depth + 8, ' ');
    expected += R"([1, {"k":[2]}])";
    for (int depth = 7; depth >= 0; --depth)
        expected += "\n" + std::string(4 * (depth + 1), ' ') + "]";
    expected += ",\n    \"object\": ";
    // Eight names, a to h, are spread over lines; i belongs to the ninth object.
    for (char name = 'a'; name < 'i'; ++name)
        expected += std::string("{\n    \"") + name + "\": ";
    expected += R"({"i":1})";
    for (int depth = 7; depth >= 0; --depth)
        expected += "\n" + std::string(4 * (depth + 1), ' ') + "}";
    EXPECT_EQ(builder.toString(), expected + "\n}");
}

TEST(JsonDocumentBuilder, StringsAreEscaped)
{
    JsonDocumentBuilder builder;
    builder.setString("name", "a \"quoted\"\\ name\n");
    EXPECT_EQ(builder.toString(), "{\n    \"name\": \"a \\\"quoted\\\"\\\\ name\\n\"\n}");
}
} // namespace
