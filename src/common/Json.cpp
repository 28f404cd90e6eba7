/*
 * Reads, checks and writes JSON on top of RapidJSON. Both parse entries run parseWith, where
 * DepthLimitedHandler passes the reader's events to the document, converts the numbers and caps
 * the nesting. readJsonDocument adds the file reading, the retries and the removal of repeated
 * names. Of the helpers for parsed values, findJsonMember and jsonTextMember answer a missing
 * member quietly, while requireJsonMember and readJsonIntMember throw messages that name it.
 * fitsFrameworkJsonParser builds no document and only scans the text for numbers JUCE's parser
 * would misread.
 */
#include "common/Json.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

namespace
{
constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";
// Numbers arrive as text and are converted below: RapidJSON's own conversion is not
// exact (a number read and written again could change) and its exact mode reads
// zero mantissas with undefined behaviour.
constexpr unsigned strictFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
// The iterative flag taken over from strictFlags keeps open levels on RapidJSON's own stack
// instead of the call stack, so deep input reaches the nesting cap rather than a stack overflow.
constexpr unsigned parseFlags = strictFlags | rapidjson::kParseCommentsFlag;

// Created once and kept for the life of the process. With it strtod_l reads "." as the decimal
// point whatever locale the process has set.
locale_t cLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// Forwards every event to the document and stops the parse past the nesting cap.
class DepthLimitedHandler
{
public:
    explicit DepthLimitedHandler(rapidjson::Document& target) : document(target) {}

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    // The kinds RapidJSON gives: the smallest integer type that holds the value, else a
    // double, correctly rounded; a number beyond the double range stops the parse.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool)
    {
        // The copy gives strtod_l below the terminating null it needs.
        const std::string text(str, length);
        const char* end = text.data() + text.size();
        if (text.find_first_of(".eE") == std::string::npos)
        {
            if (text.starts_with('-'))
            {
                std::int64_t value = 0;
                const auto [last, error] = std::from_chars(text.data(), end, value);
                // A value below the int64 range makes from_chars fail and falls through to the
                // double conversion.
                if (error == std::errc() && last == end)
                    return value >= INT_MIN ? document.Int(static_cast<int>(value)) : document.Int64(value);
            }
            else
            {
                std::uint64_t value = 0;
                const auto [last, error] = std::from_chars(text.data(), end, value);
                if (error == std::errc() && last == end)
                {
                    // 3000000000 is past INT_MAX and becomes a uint, 5000000000 an int64 and
                    // 18446744073709551615 a uint64. One more than that fails in from_chars and
                    // becomes a double.
                    if (value <= INT_MAX)
                        return document.Int(static_cast<int>(value));
                    if (value <= UINT_MAX)
                        return document.Uint(static_cast<unsigned>(value));
                    if (value <= static_cast<std::uint64_t>(INT64_MAX))
                        return document.Int64(static_cast<std::int64_t>(value));
                    return document.Uint64(value);
                }
            }
        }
        const double value = ::strtod_l(text.c_str(), nullptr, cLocale());
        if (std::isinf(value))
        {
            // The reader reports the false below with the same termination error as the nesting
            // cap; this flag lets parseWith tell the two apart.
            numberTooBig = true;
            return false;
        }
        return document.Double(value);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) { return document.String(str, length, copy); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) { return document.Key(str, length, copy); }

    bool StartObject() { return enter() && document.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --depth;
        return document.EndObject(count);
    }
    bool StartArray() { return enter() && document.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --depth;
        return document.EndArray(count);
    }

    bool numberTooBig = false;

private:
    // Counts the level before the document hears of it: a level at the cap is accepted and the
    // next one stops the parse. The End events count down again, so depth is the number of open
    // levels, not of all containers met.
    bool enter() { return ++depth <= maxJsonNestingDepth; }

    rapidjson::Document& document;
    unsigned depth = 0;
};

// The any kind needs no text, because matches never refuses it and an empty text means acceptance
// to the callers of checkJsonType.
const char* kindMessage(JsonKind kind)
{
    switch (kind)
    {
    case JsonKind::boolean: return "must be a boolean";
    case JsonKind::intNumber: return "must be an int";
    case JsonKind::uintNumber: return "must be a uint";
    case JsonKind::number: return "must be a number";
    case JsonKind::positiveNumber: return "must be a positive number";
    case JsonKind::positiveInteger: return "must be a positive integer";
    case JsonKind::string: return "must be a string";
    case JsonKind::floatNumber: return "must be a float";
    case JsonKind::array:
    case JsonKind::nonEmptyArray: return "must be an array";
    case JsonKind::object: return "must be an object";
    case JsonKind::any: return "";
    }
    return "";
}

bool matches(const rapidjson::Value& value, JsonKind kind)
{
    switch (kind)
    {
    case JsonKind::boolean: return value.IsBool();
    case JsonKind::intNumber: return value.IsInt();
    case JsonKind::uintNumber: return value.IsUint();
    case JsonKind::number: return value.IsNumber();
    // Only values below zero as a float are refused, so 0 passes; positiveInteger likewise takes 0
    // up to UINT_MAX.
    case JsonKind::positiveNumber: return value.IsNumber() && !(value.GetFloat() < 0.0f);
    case JsonKind::positiveInteger: return value.IsUint();
    case JsonKind::string: return value.IsString();
    // A value a float cannot hold would load as infinity and could never be written back.
    case JsonKind::floatNumber:
        // An integer must also convert to a double exactly, so 9007199254740993 fails. 1e39 fails
        // too, being past the largest float of about 3.4e38, while 0.1 passes although a float
        // rounds it.
        return value.IsLosslessDouble() && std::isfinite(value.GetDouble()) &&
               std::fabs(value.GetDouble()) <= std::numeric_limits<float>::max();
    case JsonKind::array:
    case JsonKind::nonEmptyArray: return value.IsArray();
    case JsonKind::object: return value.IsObject();
    case JsonKind::any: return true;
    }
    return false;
}

// A repeated name keeps its last value, as JSON readers commonly do; each kept member
// stays where its last copy was.
void keepLastMembers(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator)
{
    if (value.IsArray())
    {
        for (auto& element : value.GetArray())
            keepLastMembers(element, allocator);
        return;
    }
    if (!value.IsObject())
        return;
    // Nested values come first. The recursion goes no deeper than the cap the parse has already
    // enforced.
    for (auto& member : value.GetObject())
        keepLastMembers(member.value, allocator);

    // The views point into the member names, so no member may be moved until the scan is over.
    std::unordered_set<std::string_view> seen;
    std::vector<bool> kept(value.MemberCount(), false);
    bool repeated = false;
    // Walking backwards makes the last copy of a name the first one seen. With members a=1, b=2,
    // a=3 the indexes 2 and 1 are kept and 0 is dropped, which leaves b=2, a=3.
    for (auto index = static_cast<std::ptrdiff_t>(value.MemberCount()) - 1; index >= 0; --index)
    {
        const auto& name = (value.MemberBegin() + index)->name;
        kept[static_cast<std::size_t>(index)] = seen.emplace(name.GetString(), name.GetStringLength()).second;
        repeated = repeated || !kept[static_cast<std::size_t>(index)];
    }
    if (!repeated)
        return;
    rapidjson::Value unique(rapidjson::kObjectType);
    std::size_t index = 0;
    // AddMember moves the name and value out of the old object instead of copying them; the
    // assignment below then replaces what is left of it.
    for (auto& member : value.GetObject())
        if (kept[index++])
            unique.AddMember(member.name, member.value, allocator);
    value = unique;
}
// JUCE's JSON parser gathers the digits of a number before any fraction or exponent
// in an int64, wrapping past its range ("18446744073709551617" reads as 1), and the
// exponent's digits in an int.
class FrameworkNumberCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FrameworkNumberCheck>
{
public:
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        const auto exponentMark = number.find_first_of("eE");
        auto integerPart = number.substr(0, number.find_first_of(".eE"));
        if (integerPart.starts_with('-'))
            integerPart.remove_prefix(1);
        // The magnitude is gathered positive: -2^63 overflows it too.
        constexpr std::string_view largest = "9223372036854775807";
        // JSON allows no leading zeros, so at equal length the order of the texts is the order of
        // the numbers: 9223372036854775808 is refused, as is an integer part of 20 digits.
        if (integerPart.size() > largest.size() || (integerPart.size() == largest.size() && integerPart > largest))
            return false;
        if (exponentMark == std::string_view::npos)
            return true;
        auto exponent = number.substr(exponentMark + 1);
        if (exponent.starts_with('-') || exponent.starts_with('+'))
            exponent.remove_prefix(1);
        // Leading zeros do not count. In an exponent of zeros alone the search gives npos, and min
        // turns that into removing the whole text.
        exponent.remove_prefix(std::min(exponent.size(), exponent.find_first_not_of('0')));
        // Six digits cannot overflow an int.
        return exponent.size() <= 6;
    }
};
} // namespace

// Any parse error gives false, so text that is not valid JSON fails as well as text with a number
// out of range. Comments are accepted.
bool fitsFrameworkJsonParser(std::string_view text)
{
    FrameworkNumberCheck check;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    return !reader.Parse<parseFlags | rapidjson::kParseNumbersAsStringsFlag>(stream, check).IsError();
}

namespace
{
// Both entries parse the same way; only where the strings end up differs.
template <unsigned extraFlags, typename Stream>
rapidjson::ParseResult parseWith(rapidjson::Document& document, Stream& stream, bool allowComments)
{
    rapidjson::ParseResult result;
    // Populate takes the root over from the parse only when the generator returns true, so a
    // failed parse never leaves a partial tree in the document.
    auto generator = [&](rapidjson::Document& target)
    {
        DepthLimitedHandler handler(target);
        rapidjson::Reader reader;
        result = allowComments ? reader.Parse<parseFlags | extraFlags>(stream, handler)
                               : reader.Parse<strictFlags | extraFlags>(stream, handler);
        // A handler's refusal arrives as a termination error, which isJsonNestingError reads as
        // too deep nesting. A number such as 1e400 gets its own code here and keeps its offset.
        if (handler.numberTooBig)
            result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
        return !result.IsError();
    };
    document.SetNull();
    document.Populate(generator);
    if (result.IsError())
        document.SetNull();
    return result;
}
} // namespace

// The strings are copied into the document, so the text need not outlive the call.
rapidjson::ParseResult parseJson(rapidjson::Document& document, std::string_view text, bool allowComments)
{
    rapidjson::MemoryStream stream(text.data(), text.size());
    return parseWith<0>(document, stream, allowComments);
}

// The text must be writable and end with a null. Strings are decoded inside it and the document
// points at them, so the buffer is changed by the call and must outlive the document.
rapidjson::ParseResult parseJsonInPlace(rapidjson::Document& document, char* text, bool allowComments)
{
    rapidjson::InsituStringStream stream(text);
    return parseWith<rapidjson::kParseInsituFlag>(document, stream, allowComments);
}

std::string describeJsonParseError(const rapidjson::ParseResult& result)
{
    if (isJsonNestingError(result))
        return fmt::format("the JSON nests deeper than {} levels (offset {})", maxJsonNestingDepth, result.Offset());
    return fmt::format("{} (offset {})", rapidjson::GetParseError_En(result.Code()), result.Offset());
}

// Holds for results of parseJson and parseJsonInPlace, where parseWith leaves the termination code
// to the nesting cap alone.
bool isJsonNestingError(const rapidjson::ParseResult& result)
{
    return result.Code() == rapidjson::kParseErrorTermination;
}

std::string jsonNestingMessage(const std::string& name)
{
    return fmt::format("{} nests its values deeper than {} levels; no document of this application goes that deep.",
                       name, maxJsonNestingDepth);
}

// Reads the file afresh on each of three attempts, since a parse error may come from a rewrite in
// progress. A file that cannot be read and one nested too deep throw at once. The pause falls
// between attempts, so with the default sleep a broken file costs about 400 ms before the final
// error.
std::unique_ptr<rapidjson::Document> readJsonDocument(const std::filesystem::path& path,
                                                      const std::function<void()>& pauseBeforeRetry)
{
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        const auto file = kovani::platform::readRegularFile(path, kovani::platform::maxDocumentBytes);
        if (file.problem == kovani::platform::FileReadProblem::cannotOpen)
            throw std::runtime_error(fmt::format("can't open: {}", path.string()));
        if (file.problem != kovani::platform::FileReadProblem::none)
            throw std::runtime_error(kovani::platform::describeFileReadProblem(file.problem, path.string(),
                                                                               kovani::platform::maxDocumentBytes));

        std::string_view text(file.bytes);
        // The reader does not skip the mark and would report it as an invalid value.
        if (text.starts_with(utf8ByteOrderMark))
            text.remove_prefix(utf8ByteOrderMark.size());
        auto document = std::make_unique<rapidjson::Document>();
        const auto result = parseJson(*document, text);
        if (!result.IsError())
        {
            // parseJson alone keeps repeated names; they are resolved only for documents read from
            // a file.
            keepLastMembers(*document, document->GetAllocator());
            return document;
        }
        // Nesting is counted before the text ends, so no rewrite in progress causes it.
        if (isJsonNestingError(result))
            throw std::runtime_error(jsonNestingMessage(path.string()));

        if (attempt < attempts)
        {
            if (pauseBeforeRetry)
                pauseBeforeRetry();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    throw std::runtime_error(fmt::format("error while parsing json file: {}", path.string()));
}

// The document must already be an object. The value is moved into it and left null, and whatever
// the value points at must live as long as the document, as it does when made with the document's
// allocator.
void replaceJsonMember(rapidjson::Document& document, const std::string& name, rapidjson::Value& value)
{
    // Every copy goes: a file with the name repeated must not keep a stale value.
    while (document.EraseMember(name.c_str()))
    {
    }
    rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), document.GetAllocator());
    document.AddMember(key, value, document.GetAllocator());
}

// Something that is not an object and an object without the member both give null. The pointer
// leads into the object and holds only until the object is changed. Of a repeated name the first
// copy is found.
const rapidjson::Value* findJsonMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto member = object.FindMember(name);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

// A missing member, a member of another type and an empty string all give the same empty result.
std::string jsonTextMember(const rapidjson::Value& object, const char* name)
{
    const auto* value = findJsonMember(object, name);
    if (value == nullptr || !value->IsString())
        return {};
    // The stored length keeps a text with null characters inside it whole.
    return {value->GetString(), value->GetStringLength()};
}

// The text is copied with the allocator, so the value must not outlive it; pass that of the
// document the value is meant for.
rapidjson::Value jsonString(std::string_view text, rapidjson::Document::AllocatorType& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Members are written in their stored order, so one set with replaceJsonMember comes last.
std::string jsonToString(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

// An empty result means that the value fits. matches accepts an empty array as nonEmptyArray, so
// that case is caught here with a message of its own.
std::string checkJsonType(const rapidjson::Value& value, JsonKind kind)
{
    if (!matches(value, kind))
        return kindMessage(kind);
    if (kind == JsonKind::nonEmptyArray && value.Empty())
        return "array must be not empty";
    return {};
}

std::string jsonMemberMessage(const std::string& path, std::string_view name, std::string_view problem)
{
    const std::string prefix = path.empty() ? std::string() : path + " -> ";
    return fmt::format("{} {}: {}", prefix, name, problem);
}

// The object must be a JSON object, as FindMember requires. A member that is present is checked
// even when it is optional, so a wrong type throws either way; false means only that an optional
// member is absent.
bool requireJsonMember(const char* name, const rapidjson::Value& object, bool required, JsonKind kind,
                       const std::string& path)
{
    const std::string prefix = path.empty() ? std::string() : path + " -> ";
    const auto member = object.FindMember(name);
    if (member != object.MemberEnd())
    {
        const auto problem = checkJsonType(member->value, kind);
        if (!problem.empty())
            throw std::runtime_error(fmt::format("{} {}: {}", prefix, name, problem));
        return true;
    }
    if (required)
        throw std::runtime_error(fmt::format("{} \\\"{}\\\" not found", prefix, name));
    return false;
}

std::optional<int> readJsonIntMember(const char* name, const rapidjson::Value& object, bool required, JsonKind kind,
                                     const std::string& path)
{
    if (!requireJsonMember(name, object, required, kind, path))
        return std::nullopt;
    const auto& value = object[name];
    // The kind may allow more than an int holds: 3000000000 passes as positiveInteger but is not
    // an int, so it throws here before GetInt is reached.
    if (!value.IsInt())
        throw std::runtime_error(jsonMemberMessage(path, name, "must be an int"));
    return value.GetInt();
}
