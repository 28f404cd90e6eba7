/*
 * Checks the JSON layer from both ends: text or files become a document, and the document is
 * checked by kind or written back as indented text. The file tests write a fixture into a
 * TempFolder, then either inspect the document or compare the whole message caught by errorOf, so
 * a reworded error breaks them. Several tests parse text and compare what jsonToString writes,
 * which makes member order and number format part of the contract. No state is shared between
 * tests.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "support/TempFolder.h"
#include "support/Errors.h"

namespace
{
using kovani::test::errorOf;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// A failed parse is recorded together with its text but does not end the test, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document document;
    const auto result = parseJson(document, text);
    EXPECT_FALSE(result.IsError()) << text;
    return document;
}

TEST(ReadJsonDocument, AcceptsLineAndBlockComments)
{
    TempFolder folder;
    const auto path = folder / "commented.json";
    // Comments stand before the root, before a name and after a comma. The newline after
    // "trailing" matters: without it the line comment would swallow the count member.
    writeFile(path, "// settings\n{ /* the name */ \"name\": \"Rock\", // trailing\n \"count\": 2 }\n");

    const auto document = readJsonDocument(path);
    EXPECT_STREQ((*document)["name"].GetString(), "Rock");
    EXPECT_EQ((*document)["count"].GetInt(), 2);
}

// The callback runs between attempts, so a count of zero shows that a file that can't be opened
// throws before any pause.
TEST(ReadJsonDocument, MissingFileFailsAtOnce)
{
    TempFolder folder;
    const auto path = folder / "missing.json";
    int pauses = 0;
    EXPECT_EQ(errorOf([&] { readJsonDocument(path, [&] { ++pauses; }); }), "can't open: " + path.string());
    EXPECT_EQ(pauses, 0) << "no attempt is repeated";
}

TEST(ReadJsonDocument, FileThatNeverParsesFailsAfterThreeAttempts)
{
    TempFolder folder;
    const auto path = folder / "broken.json";
    writeFile(path, "{\"name\": ");
    // The pause callback is optional; the outcome must be the same without one.
    EXPECT_EQ(errorOf([&] { readJsonDocument(path); }), "error while parsing json file: " + path.string());
    int pauses = 0;
    EXPECT_EQ(errorOf([&] { readJsonDocument(path, [&] { ++pauses; }); }),
              "error while parsing json file: " + path.string());
    // Three attempts have two gaps between them. A third pause would mean waiting after the last
    // attempt, when nothing is left to try.
    EXPECT_EQ(pauses, 2);
}

// The other process finishes its rewrite while the reader pauses after the first attempt.
TEST(ReadJsonDocument, FileBeingRewrittenIsReadOnceItParses)
{
    TempFolder folder;
    const auto path = folder / "rewritten.json";
    // The text is cut off inside a string, so the first attempt must fail to parse.
    writeFile(path, "{\"name\": \"Ro");
    int pauses = 0;
    std::unique_ptr<rapidjson::Document> document;
    EXPECT_NO_THROW(document = readJsonDocument(path,
                                                [&]
                                                {
                                                    // Only the first pause completes the file. The
                                                    // second attempt then succeeds, which leaves the
                                                    // count at 1.
                                                    if (++pauses == 1)
                                                        writeFile(path, "{\"name\": \"Rock\"}");
                                                }));
    // EXPECT_NO_THROW lets the test go on after an exception, with document still null, so this
    // stops it before the pointer is dereferenced.
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ((*document)["name"].GetString(), "Rock");
    EXPECT_EQ(pauses, 1);
}

// The last value wins and also keeps its own place: of a=1, b, a=2, e, a=4 there remain b, e, a=4.
// The same holds for c inside b, and for d inside an object within an array.
TEST(ReadJsonDocument, RepeatedNamesKeepTheLastValueAtEveryDepth)
{
    TempFolder folder;
    const auto path = folder / "repeated.json";
    // The text begins with a UTF-8 byte order mark, which the reader has to skip before the
    // opening brace.
    writeFile(path, "\xEF\xBB\xBF"
                    R"({"a": 1, "b": {"c": 1, "c": [{"d": 1, "d": 2}]}, "a": 2, "e": 3, "a": 4})");
    const auto document = readJsonDocument(path);
    EXPECT_EQ(jsonToString(*document), R"({
    "b": {
        "c": [
            {
                "d": 2
            }
        ]
    },
    "e": 3,
    "a": 4
})");
}

// The file's type and size must be checked before its content is read: opening a FIFO normally
// waits for a writer, and /dev/zero never ends. The link to /dev/zero is judged by its target.
TEST(ReadJsonDocument, OnlyARegularFileOfAtMost64MegabytesIsRead)
{
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    writeFile(folder / "huge.json", "{}");
    // This is 2,147,483,648 bytes, 32 times 64 MiB and one more than a 32-bit int can hold, so a
    // size narrowed to int would turn negative and slip under the limit. The uintmax_t keeps the
    // shift itself from overflowing.
    std::filesystem::resize_file(folder / "huge.json", std::uintmax_t{2} << 30);
    for (const char* name : {"fifo.json", "zero.json"})
        EXPECT_EQ(errorOf([&] { readJsonDocument(folder / name); }),
                  (folder / name).string() + " is not a regular file.");
    EXPECT_EQ(errorOf([&] { readJsonDocument(folder / "huge.json"); }),
              (folder / "huge.json").string() + " is larger than 64 MB.");
}

TEST(ParseJson, NumbersAreReadExactlyAndWrittenBackUnchanged)
{
    struct Case
    {
        const char* text;
        const char* written; // null: a parse error
    };
    for (const auto& c : {
             // 6.5e38 is beyond float but fits a double. Values too small for a double, such as
             // 1e-400, become 0.0, while 1e400 is an error. 18446744073709551616 is one more than
             // a 64-bit unsigned integer holds, so it is kept as a double and written with digits
             // that read back as that double.
             Case{"[6.5e38]", "[\n    6.5e38\n]"},
             Case{"[0.1, 2.2250738585072014e-308]", "[\n    0.1,\n    2.2250738585072014e-308\n]"},
             Case{"[0E54, 0.000000000000000000000000, 1e-400]", "[\n    0.0,\n    0.0,\n    0.0\n]"},
             Case{"[-2147483649, 4294967296, 18446744073709551616]",
                  "[\n    -2147483649,\n    4294967296,\n    18446744073709553000.0\n]"},
             Case{"[1e400]", nullptr},
         })
    {
        rapidjson::Document document;
        const auto result = parseJson(document, c.text);
        if (c.written == nullptr)
        {
            EXPECT_EQ(result.Code(), rapidjson::kParseErrorNumberTooBig) << c.text;
            continue;
        }
        ASSERT_FALSE(result.IsError()) << c.text;
        EXPECT_EQ(jsonToString(document), c.written) << c.text;
    }
    // Each number takes the narrowest type that holds it: 2147483648 is one past the largest int,
    // and 9223372036854775808 is one past the largest signed 64-bit value.
    const auto kinds = parse("[-1, 2147483648, 9223372036854775808]");
    EXPECT_TRUE(kinds[0].IsInt());
    EXPECT_TRUE(kinds[1].IsUint() && !kinds[1].IsInt());
    EXPECT_TRUE(kinds[2].IsUint64() && !kinds[2].IsInt64());
}

// Both old members, 4 and 44100, must go, and 48000 lands after x. Overwriting the first match in
// place would leave a duplicate and a different order.
TEST(ReplaceJsonMember, LeavesOneMemberOfTheNameAtTheEnd)
{
    auto document = parse(R"({"sampleRate": 4, "x": 1, "sampleRate": 44100})");
    rapidjson::Value value(48000);
    replaceJsonMember(document, "sampleRate", value);
    EXPECT_EQ(jsonToString(document), "{\n    \"x\": 1,\n    \"sampleRate\": 48000\n}");
}

TEST(ReadJsonDocument, TrailingTextIsAParseError)
{
    rapidjson::Document document;
    // The first object is complete by itself, so the parser must look past the end of the root
    // value to refuse this.
    EXPECT_TRUE(parseJson(document, "{} {}").IsError());
}

TEST(ParseJson, DeepNestingIsRefusedNotACrash)
{
    // A parser that calls itself for each level would run out of stack on a million open brackets,
    // so the depth has to be checked on the way down.
    const std::string deep(1'000'000, '[');
    rapidjson::Document document;
    const auto result = parseJson(document, deep);
    ASSERT_TRUE(result.IsError());
    EXPECT_NE(describeJsonParseError(result).find("nests deeper"), std::string::npos);

    TempFolder folder;
    const auto path = folder / "deep.json";
    writeFile(path, deep);
    // Refused at once: nesting is counted before the text ends, so no rewrite in progress causes it.
    EXPECT_EQ(errorOf([&] { readJsonDocument(path); }),
              path.string() +
                  " nests its values deeper than 64 levels; no document of this application goes that deep.");
}

// The cap is inclusive: exactly maxJsonNestingDepth levels parse, and one more pair of brackets
// around the same text is refused.
TEST(ParseJson, NestingUpToTheCapIsAccepted)
{
    const std::string nested = std::string(maxJsonNestingDepth, '[') + std::string(maxJsonNestingDepth, ']');
    rapidjson::Document document;
    EXPECT_FALSE(parseJson(document, nested).IsError());
    const std::string tooDeep = "[" + nested + "]";
    EXPECT_TRUE(parseJson(document, tooDeep).IsError());
}

// Array elements and members each get a line of their own, and nothing follows the last brace, not
// even a newline.
TEST(JsonToString, IndentsByFourSpaces)
{
    const auto document = parse(R"({"a":[1,2],"b":{"c":true}})");
    EXPECT_EQ(jsonToString(document),
              "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": {\n        \"c\": true\n    }\n}");
}

// One row of the table: a JSON text, the kind it is checked against, and the expected complaint,
// where an empty message means the value is accepted.
struct KindCase
{
    const char* json;
    JsonKind kind;
    const char* message;
};

TEST(CheckJsonType, FollowsTheKindTable)
{
    // The rows sit at the edges of each kind. A literal with a decimal point is not an integer, so
    // 1.0 and 2.0 fail. 2147483648 is one past int and 4294967295 is the last uint. The positive
    // kinds accept 0. As a float, 9007199254740992 (2 to the 53rd) passes and the next integer
    // does not, yet 0.1 passes although no float equals it exactly. The kind nonEmptyArray has two
    // messages, one for an empty array and one for another type.
    const KindCase cases[] = {
        {"true", JsonKind::boolean, ""},
        {"1", JsonKind::boolean, "must be a boolean"},
        {"-5", JsonKind::intNumber, ""},
        {"1.0", JsonKind::intNumber, "must be an int"},
        {"2147483648", JsonKind::intNumber, "must be an int"},
        {"-1", JsonKind::uintNumber, "must be a uint"},
        {"4294967295", JsonKind::uintNumber, ""},
        {"4294967296", JsonKind::uintNumber, "must be a uint"},
        {"1e3", JsonKind::number, ""},
        {"\"1\"", JsonKind::number, "must be a number"},
        {"0", JsonKind::positiveNumber, ""},
        {"0.5", JsonKind::positiveNumber, ""},
        {"-0.5", JsonKind::positiveNumber, "must be a positive number"},
        {"0", JsonKind::positiveInteger, ""},
        {"-1", JsonKind::positiveInteger, "must be a positive integer"},
        {"2.0", JsonKind::positiveInteger, "must be a positive integer"},
        {"\"x\"", JsonKind::string, ""},
        {"null", JsonKind::string, "must be a string"},
        {"9007199254740992", JsonKind::floatNumber, ""},
        {"9007199254740993", JsonKind::floatNumber, "must be a float"},
        {"0.1", JsonKind::floatNumber, ""},
        // Beyond float range a value would load as infinity and could not be written back.
        {"3.4028234e38", JsonKind::floatNumber, ""},
        {"3.5e38", JsonKind::floatNumber, "must be a float"},
        {"-1e300", JsonKind::floatNumber, "must be a float"},
        {"[]", JsonKind::array, ""},
        {"{}", JsonKind::array, "must be an array"},
        {"[1]", JsonKind::nonEmptyArray, ""},
        {"[]", JsonKind::nonEmptyArray, "array must be not empty"},
        {"3", JsonKind::nonEmptyArray, "must be an array"},
        {"{}", JsonKind::object, ""},
        {"[]", JsonKind::object, "must be an object"},
        {"null", JsonKind::any, ""},
    };
    for (const auto& c : cases)
    {
        const auto document = parse(c.json);
        EXPECT_EQ(checkJsonType(document, c.kind), c.message) << c.json << " as kind " << static_cast<int>(c.kind);
    }
}

TEST(RequireJsonMember, ReportsMissingAndMistypedMembers)
{
    const auto document = parse(R"({"separationDb": "2", "ranges": {"max": 1}})");
    // This refers into document, which has to outlive it.
    const auto& ranges = document["ranges"];

    // An absent member is only reported as false when it isn't required; the same lookup with true
    // throws below.
    EXPECT_FALSE(requireJsonMember("min", ranges, false, JsonKind::number, "alternativeSampleDbRanges"));
    EXPECT_TRUE(requireJsonMember("max", ranges, true, JsonKind::number, "alternativeSampleDbRanges"));

    // The expected text holds a real backslash before each quote and two spaces after the arrow.
    // With an empty context the arrow disappears but a leading space stays.
    EXPECT_EQ(errorOf([&] { requireJsonMember("min", ranges, true, JsonKind::number, "alternativeSampleDbRanges"); }),
              "alternativeSampleDbRanges ->  \\\"min\\\" not found");
    EXPECT_EQ(errorOf([&] { requireJsonMember("name", document, true, JsonKind::string, ""); }),
              " \\\"name\\\" not found");
    EXPECT_EQ(errorOf([&] { requireJsonMember("separationDb", document, true, JsonKind::number, ""); }),
              " separationDb: must be a number");
}

// Two checks apply in turn. The value -3 already fails the requested kind, while 3000000000 passes
// as a positive integer and is then refused because an int ends at 2147483647. An absent optional
// member gives nullopt, which stays distinct from a stored 0.
TEST(ReadJsonIntMember, RefusesNumbersBeyondTheIntRange)
{
    const auto document = parse(R"({"small": 48000, "huge": 3000000000, "negative": -3})");
    EXPECT_EQ(readJsonIntMember("small", document, true, JsonKind::positiveInteger, ""), 48000);
    EXPECT_EQ(readJsonIntMember("absent", document, false, JsonKind::positiveInteger, ""), std::nullopt);
    EXPECT_EQ(errorOf([&] { readJsonIntMember("huge", document, true, JsonKind::positiveInteger, ""); }),
              " huge: must be an int");
    EXPECT_EQ(errorOf([&] { readJsonIntMember("negative", document, true, JsonKind::positiveInteger, "settings"); }),
              "settings ->  negative: must be a positive integer");
}
} // namespace

TEST(JsonTextMember, ReadsOnlyTextMembersOfObjects)
{
    rapidjson::Document document;
    ASSERT_FALSE(parseJson(document, R"({"name": "Kick\u0000B", "count": 3, "list": ["a"]})").IsError());
    // The length is passed because a std::string built from the bare literal would stop at the
    // zero byte and hold only "Kick".
    EXPECT_EQ(jsonTextMember(document, "name"), std::string("Kick\0B", 6));
    // A member of another type and an absent one both read as empty text, so callers can't tell
    // them apart here; findJsonMember can.
    EXPECT_EQ(jsonTextMember(document, "count"), "");
    EXPECT_EQ(jsonTextMember(document, "missing"), "");
    // Looking up a name in an array must give null, as RapidJSON's own FindMember requires an
    // object.
    EXPECT_EQ(findJsonMember(document["list"], "a"), nullptr);
    EXPECT_EQ(jsonTextMember(document["list"], "a"), "");
    ASSERT_NE(findJsonMember(document, "count"), nullptr);
    EXPECT_EQ(findJsonMember(document, "count")->GetInt(), 3);

    // The source string is a temporary that is gone after this statement, so the value needs its
    // own copy in the document's allocator. All 9 characters must survive, including the zero byte
    // after "Snare".
    auto copy = jsonString(std::string("Snare\0Top", 9), document.GetAllocator());
    EXPECT_EQ(std::string(copy.GetString(), copy.GetStringLength()), std::string("Snare\0Top", 9));
}

// Parsing in place gives the document, or the error and its offset, that parsing a
// copy gives: strings decoded where they stand, numbers, nesting and comments alike.
TEST(ParseJsonInPlace, GivesWhatParseJsonGives)
{
    // The texts cover escapes, numbers at and beyond the limits of a double, truncated and
    // trailing text, and nesting on both sides of the cap (64 and 70). The two explicit lengths,
    // 12 and 10, keep zero bytes in the strings: one inside a quoted value, one after the root.
    const std::vector<std::string> texts{
        R"({"a": "plain", "b\n": "esc\"aped\\ \u00e9 \ud83d\ude00 \t", "c": [1, -2, 4294967296, -9223372036854775808]})",
        R"({"n": [0.1, -0.0, 1e-400, 18446744073709551616, 2.5e10, 123456789012345678901234567890]})",
        R"({"big": 1e999})",
        R"({"big": [1.7e308, 1.8e308]})",
        R"({"a": 1} trailing)",
        R"({"a": "unterminated)",
        R"({"a": 1, // a comment
            "b": /* another */ 2})",
        std::string("{\"a\": \"x\0y\"}", 12),
        std::string("{\"a\": 1}\0{", 10),
        std::string(70, '[') + std::string(70, ']'),
        std::string(64, '[') + std::string(64, ']'),
        "",
        "[]",
    };
    for (const auto allowComments : {false, true})
        for (const auto& text : texts)
        {
            rapidjson::Document copied;
            const auto expected = parseJson(copied, text, allowComments);
            // Parsing in place overwrites the buffer and leaves strings of the document pointing
            // into it. Each round therefore takes a fresh copy, declared before inPlace so that it
            // outlives it.
            std::string buffer = text;
            rapidjson::Document inPlace;
            const auto result = parseJsonInPlace(inPlace, buffer.data(), allowComments);
            EXPECT_EQ(result.Code(), expected.Code()) << text;
            EXPECT_EQ(result.Offset(), expected.Offset()) << text;
            // The trees are compared only after a successful parse; for a failure, the code and
            // offset are the whole result.
            if (!expected.IsError())
                EXPECT_EQ(jsonToString(inPlace), jsonToString(copied)) << text;
        }
}
