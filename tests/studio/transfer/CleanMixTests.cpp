/*
 * Exercises the clean mix file from its built-in template to its place on disk: validation, reset,
 * export, writing and path handling. The template is the reference throughout, since reset and
 * export are compared with it byte for byte. Reset puts it in place even of a valid file, while
 * ensureValid keeps a valid file and falls back to the template only when the file is invalid or
 * missing. Invalid content is set aside as a backup beside the file, and each test works in a
 * temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "studio/transfer/CleanMix.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
// Returns the message of the validation error, or an empty string when the text is accepted, so
// one comparison covers both results. The label is what the message quotes as the place of the
// error.
std::string validationMessage(const std::string& text, const std::string& label = "x")
{
    try
    {
        cleanmix::validate(text.data(), text.size(), label);
    }
    catch (const std::exception& error)
    {
        EXPECT_TRUE(cleanmix::isValidationError(error));
        return error.what();
    }
    return "";
}

std::vector<fs::path> backups(const fs::path& folder)
{
    std::vector<fs::path> found;
    // With start position 0, rfind can match only at the beginning of the name, which makes it a
    // prefix test. The folder is listed in no particular order, so callers can rely on the count
    // but not on the sequence.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("clean.mix.invalid-", 0) == 0)
            found.push_back(entry.path());
    return found;
}
} // namespace

TEST(CleanMix, TemplateHasTheDeviceLayout)
{
    const auto& text = cleanmix::embeddedTemplate();
    EXPECT_EQ(text.size(), 10452u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    ASSERT_FALSE(document.HasParseError());
    // RapidJSON keeps members in document order, so stepping through them checks the order of the
    // three keys as well as their names, and reaching the end proves there is no fourth.
    auto member = document.MemberBegin();
    EXPECT_STREQ(member++->name.GetString(), "inputs");
    EXPECT_STREQ(member++->name.GetString(), "outputs");
    EXPECT_STREQ(member++->name.GetString(), "recorder");
    EXPECT_EQ(member, document.MemberEnd());

    const auto& inputs = document["inputs"];
    // Stops the test on a wrong size, because the fixed indexes below, up to 33, would otherwise
    // reach past the array.
    ASSERT_EQ(inputs.Size(), 34u);
    int channels = 0;
    for (const auto& entry : inputs.GetArray())
        channels += entry["isBus"].GetBool() ? 0 : 1;
    EXPECT_EQ(channels, 24); // 23 mixer inputs and "unused"
    EXPECT_STREQ(inputs[1]["name"].GetString(), "kick-in");
    EXPECT_EQ(inputs[1]["in"].GetInt(), 1);
    EXPECT_FALSE(inputs[3].HasMember("soloed"));
    EXPECT_TRUE(inputs[17]["limiter"]["bypass"].GetBool());
    EXPECT_EQ(inputs[17]["limiter"]["threshold"].GetInt(), -6);
    EXPECT_FALSE(inputs[33].HasMember("send"));
    EXPECT_EQ(document["outputs"][0]["gain"].GetInt(), -2);
    EXPECT_EQ(document["recorder"]["bufferInSeconds"].GetInt(), 600);
    // Parsing ignores white space, so the layout with four blanks per level has to be checked on
    // the raw text.
    EXPECT_NE(text.find("\n    \"inputs\": [\n        {\n            \"name\": \"kick\",\n"), std::string::npos);
}

TEST(CleanMix, StructuralRules)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Offsets count bytes from the start of the text. The smallest valid document is 40 bytes
    // long, so a stray x behind it is reported at 40. A byte order mark is accepted but still
    // counted: 3 bytes of mark, 40 of document and 3 of white space put the stray bracket at 46.
    // Unknown extra members are allowed, and an empty message marks the accepted texts.
    const std::vector<Case> cases = {
        {R"({"inputs":[],"outputs":[],"recorder":{}})", ""},
        {"\xEF\xBB\xBF{\"inputs\":[],\"outputs\":[],\"recorder\":{}}", ""},
        {R"({"inputs":[],"outputs":[],"recorder":{},"extra":1})", ""},
        {"", "invalid clean mix JSON at 'x': parse error at offset 0: The document is empty."},
        {"  \n", "invalid clean mix JSON at 'x': parse error at offset 3: The document is empty."},
        {R"({"inputs":[],"outputs":[],"recorder":{}}x)",
         "invalid clean mix JSON at 'x': parse error at offset 40: The document root must not be followed by other "
         "values."},
        {"\xEF\xBB\xBF{\"inputs\":[],\"outputs\":[],\"recorder\":{}} \n ]",
         "invalid clean mix JSON at 'x': parse error at offset 46: The document root must not be followed by other "
         "values."},
        {"[]", "invalid clean mix JSON at 'x': root must be an object"},
        {R"({"outputs":[],"recorder":{}})", "invalid clean mix JSON at 'x': 'inputs' must be an array"},
        {R"({"inputs":{},"outputs":[],"recorder":{}})", "invalid clean mix JSON at 'x': 'inputs' must be an array"},
        {R"({"inputs":[],"outputs":1,"recorder":{}})", "invalid clean mix JSON at 'x': 'outputs' must be an array"},
        {R"({"inputs":[],"outputs":[]})", "invalid clean mix JSON at 'x': 'recorder' must be an object"},
        {R"({"inputs":[],"outputs":[],"recorder":[]})", "invalid clean mix JSON at 'x': 'recorder' must be an object"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(validationMessage(testCase.text), testCase.message) << testCase.text;
}

TEST(CleanMix, ResetAtStartUp)
{
    TempFolder folder;
    const auto path = folder / "clean.mix.json";

    cleanmix::resetToTemplate(path);
    EXPECT_EQ(readFile(path), cleanmix::embeddedTemplate());
    EXPECT_TRUE(backups(folder.path()).empty());

    // A valid file is replaced too, and without a backup: only content that fails validation is
    // kept.
    writeFile(path, R"({"inputs":[],"outputs":[],"recorder":{}})");
    cleanmix::resetToTemplate(path);
    EXPECT_EQ(readFile(path), cleanmix::embeddedTemplate());
    EXPECT_TRUE(backups(folder.path()).empty());

    writeFile(path, "[1, 2]");
    cleanmix::resetToTemplate(path);
    EXPECT_EQ(readFile(path), cleanmix::embeddedTemplate());
    auto copies = backups(folder.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), "[1, 2]");
    const auto name = copies[0].filename().string();
    // Cuts off the 18 characters of "clean.mix.invalid-" and the 5 of ".json". What stays must be
    // decimal digits, one dash and 32 lower-case hexadecimal digits.
    const auto stamp = name.substr(18, name.size() - 18 - 5);
    const auto dash = stamp.find('-');
    ASSERT_NE(dash, std::string::npos);
    // The first character that is not a digit has to be the dash itself, so nothing else can stand
    // before it.
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), dash);
    EXPECT_EQ(stamp.substr(dash + 1).size(), 32u);
    EXPECT_EQ(stamp.substr(dash + 1).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(name.substr(name.size() - 5), ".json");
}

TEST(CleanMix, ExportKeepsAValidFileUntouched)
{
    TempFolder folder;
    const auto path = folder / "clean.mix.json";
    const std::string mine = "{\"inputs\": [ ], \"outputs\": [], \"recorder\": {\"path\": \"x\"}}\n";
    writeFile(path, mine);
    // Moves the modification time an hour back, so that a rewrite, even one with identical bytes,
    // would show as a newer time. The time is then read back rather than computed, because the
    // file system may store it more coarsely than it was given.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    const auto before = fs::last_write_time(path);

    EXPECT_EQ(cleanmix::ensureValid(path), mine);
    EXPECT_EQ(fs::last_write_time(path), before);

    writeFile(path, "{");
    EXPECT_EQ(cleanmix::ensureValid(path), cleanmix::embeddedTemplate());
    EXPECT_EQ(readFile(path), cleanmix::embeddedTemplate());
    EXPECT_EQ(backups(folder.path()).size(), 1u);

    // A missing file is not an error for the export: it gets the template just as an invalid one
    // does.
    fs::remove(path);
    EXPECT_EQ(cleanmix::ensureValid(path), cleanmix::embeddedTemplate());
}

TEST(CleanMix, WriterRefusesBadTextAndBadTargets)
{
    TempFolder folder;
    const auto target = folder / "default.mix.json";
    writeFile(target, "old");
    // Both outputs and recorder are missing here, and only outputs is reported: validation stops
    // at the first rule that is broken.
    const std::string bad = R"({"inputs":[]})";
    try
    {
        cleanmix::writeFile(target, bad.data(), bad.size());
        // FAIL returns from the test, so it is reached only when the call did not throw. Without
        // it a writer that accepted the bad text would pass unnoticed.
        FAIL();
    }
    catch (const std::exception& error)
    {
        EXPECT_TRUE(cleanmix::isValidationError(error));
        EXPECT_EQ(std::string(error.what()),
                  "invalid clean mix JSON at '" + target.string() + "': 'outputs' must be an array");
    }
    // Refused text must leave the earlier content of the target as it was.
    EXPECT_EQ(readFile(target), "old");

    const auto& good = cleanmix::embeddedTemplate();
    const auto missingParent = folder / "missing" / "x.json";
    try
    {
        cleanmix::writeFile(missingParent, good.data(), good.size());
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "clean mix parent directory does not exist: '" +
                                                 (folder / "missing").string() + "': No such file or directory");
    }

    fs::create_directory(folder / "adir");
    try
    {
        cleanmix::writeFile(folder / "adir", good.data(), good.size());
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()),
                  "clean mix target is not a regular file: '" + (folder / "adir").string() + "'");
    }

    cleanmix::writeFile(target, good.data(), good.size());
    EXPECT_EQ(readFile(target), good);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    // The two entries are the target and "adir", so the refused write did not create the missing
    // parent either.
    EXPECT_EQ(entries, 2); // no temporary file left beside the target
}

TEST(CleanMix, Paths)
{
    EXPECT_THROW(
        {
            try
            {
                cleanmix::resolvePath("");
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "clean mix path is empty");
                // Throws again after the text was compared, since EXPECT_THROW has to see the
                // exception itself to check its type.
                throw;
            }
        },
        std::runtime_error);
    // Relative paths start at the current folder, and ".." is resolved on the text alone, so the
    // folder "a" does not have to exist.
    EXPECT_EQ(cleanmix::resolvePath("a/../b.json"), (fs::current_path() / "b.json").lexically_normal());
    EXPECT_EQ(cleanmix::resolvePath("/x/./y/../z.json"), fs::path("/x/z.json"));
}

TEST(CleanMix, DeeplyNestedJsonIsAParseErrorNotACrash)
{
    // A parser that calls itself for each level would need a million nested calls here and could
    // run out of stack. Only the start of the message is compared, which leaves open the offset at
    // which parsing gives up.
    const std::string nested(1'000'000, '[');
    EXPECT_EQ(validationMessage(nested, "clean.mix.json")
                  .rfind("invalid clean mix JSON at 'clean.mix.json': parse error at offset ", 0),
              0u);
    // Comments are not part of the device's format.
    EXPECT_NE(validationMessage(R"({"inputs": [], "outputs": [], "recorder": {}} // note)").find("parse error"),
              std::string::npos);
}
