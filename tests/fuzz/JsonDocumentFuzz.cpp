// JSON documents: the shared parser, the document reader (regular files, byte-order
// mark, repeated names) and the kit reader's text rules.
#include <set>
#include <stdexcept>

#include "FuzzSupport.h"
#include "common/Json.h"
#include "kitdocument/KitDocument.h"

namespace
{
void requireUniqueNames(const rapidjson::Value& value)
{
    if (value.IsArray())
        for (const auto& element : value.GetArray())
            requireUniqueNames(element);
    if (!value.IsObject())
        return;
    std::set<std::string> names;
    for (const auto& member : value.GetObject())
    {
        if (!names.emplace(member.name.GetString(), member.name.GetStringLength()).second)
            kovani::fuzz::fail("a document read from a file names each member once");
        requireUniqueNames(member.value);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = kovani::fuzz::asText(data, size);

    rapidjson::Document document;
    const auto parsed = parseJson(document, text);
    if (parsed.IsError())
    {
        describeJsonParseError(parsed);
    }
    else
    {
        // What is written out reads back and writes out the same.
        const auto written = jsonToString(document);
        rapidjson::Document again;
        if (parseJson(again, written).IsError() || jsonToString(again) != written)
            kovani::fuzz::fail("a parsed document written out reads back the same");
    }

    // The file reader waits and retries on a parse error: only text that parses goes there.
    const auto withoutMark = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    rapidjson::Document plain;
    if (!parseJson(plain, withoutMark).IsError())
    {
        const auto file = kovani::fuzz::scratchFolder() / "document.json";
        kovani::fuzz::writeBytes(file, text);
        requireUniqueNames(*readJsonDocument(file));
    }

    try
    {
        kitdocument::parseJsonText(text, "fuzz.k-studio-kit");
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
