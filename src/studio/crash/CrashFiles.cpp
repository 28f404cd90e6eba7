#include "studio/crash/CrashFiles.h"

#include <cmath>

#include "common/Json.h"
#include "platform/FileRead.h"
#include "common/Text.h"
#include "common/Files.h"

namespace kovani::studio::crash
{
namespace
{
// A fraction cut toward zero when finite and in the 64-bit range, else 0.
std::int64_t truncatedInt64(double number)
{
    if (std::isfinite(number) && number > -9.2233720368547e18 && number < 9.2233720368547e18)
        return static_cast<std::int64_t>(number);
    return 0;
}

// Integers as they are, other numbers truncated, anything else 0.
std::int64_t jsonInt64(const rapidjson::Value& value)
{
    if (value.IsInt64())
        return value.GetInt64();
    if (value.IsNumber() && !value.IsUint64())
        return truncatedInt64(value.GetDouble());
    return 0;
}
} // namespace

std::string jsonFileText(const juce::var& value)
{
    return withCrLfLineEnds(juce::JSON::toString(value, false).toStdString());
}

bool writeTextFile(const juce::File& target, const juce::var& value)
{
    // A rename of a flushed temporary file: a crash or a full disk never leaves a
    // truncated file, and the old content stays until the new one is complete.
    const auto result = ::replaceFile(target.getFullPathName().toStdString(), jsonFileText(value));
    return result.status == platform::ReplaceStatus::done;
}

std::optional<JsonObjectFile> JsonObjectFile::read(const juce::File& file)
{
    // Only a regular file of bounded size, and only valid UTF-8: juce::String
    // corrupts the heap on some malformed text.
    const auto content =
        kovani::platform::readRegularFile(file.getFullPathName().toStdString(), kovani::platform::maxDocumentBytes);
    if (content.problem != kovani::platform::FileReadProblem::none || !isValidUtf8(content.bytes) ||
        !fitsFrameworkJsonParser(content.bytes))
        return std::nullopt;
    const std::string_view text(content.bytes);

    // The iterative parse with its nesting cap comes first, so the framework's
    // recursive parser below only ever sees text of bounded depth.
    auto document = std::make_shared<rapidjson::Document>();
    if (parseJson(*document, text).IsError() || !document->IsObject())
        return std::nullopt;
    juce::var parsed;
    if (juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), parsed).failed() ||
        !parsed.isObject())
        return std::nullopt;

    JsonObjectFile result(parsed);
    result.document = std::move(document);
    return result;
}

JsonObjectFile::JsonObjectFile(juce::var objectValue) : object(std::move(objectValue)) {}

std::int64_t JsonObjectFile::readInt64(const char* name) const
{
    if (document)
    {
        const auto member = document->FindMember(name);
        return member == document->MemberEnd() ? 0 : jsonInt64(member->value);
    }
    const auto& member = object[name];
    if (member.isInt() || member.isInt64())
        return member.operator juce::int64();
    if (member.isDouble())
        return truncatedInt64(member);
    return 0;
}

juce::String JsonObjectFile::readText(const char* name) const
{
    const auto& member = object[name];
    return member.isString() ? member.toString() : juce::String();
}

bool JsonObjectFile::holdsTrue(const char* name) const
{
    const auto& member = object[name];
    return member.isBool() && static_cast<bool>(member);
}
juce::String withReason(const juce::Result& result)
{
    const auto reason = result.getErrorMessage().trim().trimCharactersAtEnd(".");
    return reason.isEmpty() ? juce::String(".") : " (" + reason + ").";
}

juce::String writableFolderAdvice(const juce::File& folder)
{
    return "Crash reports are kept in " + folder.getFullPathName() +
           ": make sure it is a folder you can write to, with free space on its disk.";
}
} // namespace kovani::studio::crash
