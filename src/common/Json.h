#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

// Deeper nesting is refused as a parse error: no file of the system comes near it,
// and it bounds the work a hostile file can ask for (a value kept and written again
// is indented by its depth).
inline constexpr unsigned maxJsonNestingDepth = 64;

// Parses text iteratively and with the nesting cap; comments are allowed unless
// the format is plain JSON.
rapidjson::ParseResult parseJson(rapidjson::Document& document, std::string_view text, bool allowComments = true);

// The same parse of a text the caller lets it change, which must end with a NUL byte:
// strings are decoded where they stand and the document's strings point into the
// text, which must outlive the document. Spares a listing of many files a copy of
// every string.
rapidjson::ParseResult parseJsonInPlace(rapidjson::Document& document, char* text, bool allowComments = true);

// True when the text parses and no number's integer part overflows an int64 nor its
// exponent an int: only such text may go to juce::JSON::parse (which also needs
// valid UTF-8).
bool fitsFrameworkJsonParser(std::string_view text);

// A readable sentence for a failed parse: the reason and the byte offset.
std::string describeJsonParseError(const rapidjson::ParseResult& result);

// True when the parse stopped at the nesting cap: the text is whole, it will not parse later.
bool isJsonNestingError(const rapidjson::ParseResult& result);

// The sentence for a document that nests deeper than maxJsonNestingDepth.
std::string jsonNestingMessage(const std::string& name);

// Reads and parses a JSON file, retrying twice after 200 ms for a file that is
// being rewritten by another process. Only a regular file of at most maxDocumentBytes
// is read; a leading UTF-8 byte-order mark is skipped; of a repeated member name the
// last value is kept, at every depth. A document nesting deeper than
// maxJsonNestingDepth is refused at once with jsonNestingMessage. A test passes its
// own pauseBeforeRetry in place of the 200 ms wait.
std::unique_ptr<rapidjson::Document> readJsonDocument(const std::filesystem::path& path,
                                                      const std::function<void()>& pauseBeforeRetry = {});

// Sets the object's member, moving it to the end when it existed (every copy of a
// repeated name is removed); the value must use
// the document's allocator and is moved in.
void replaceJsonMember(rapidjson::Document& document, const std::string& name, rapidjson::Value& value);

// The member's value, or null when the value is no object or lacks the member.
const rapidjson::Value* findJsonMember(const rapidjson::Value& object, const char* name);

// The member's text; empty when it is absent or not a string.
std::string jsonTextMember(const rapidjson::Value& object, const char* name);

// A string value holding a copy of the text.
rapidjson::Value jsonString(std::string_view text, rapidjson::Document::AllocatorType& allocator);

// The value as text, indented by 4 spaces per level.
std::string jsonToString(const rapidjson::Value& value);

enum class JsonKind
{
    boolean,
    intNumber,
    uintNumber,
    number,
    positiveNumber,
    positiveInteger,
    string,
    floatNumber,
    array,
    nonEmptyArray,
    object,
    any
};

// Empty when the value matches the kind, else the kind's message.
std::string checkJsonType(const rapidjson::Value& value, JsonKind kind);

// True when the member is present and matches; false when absent and optional;
// throws std::runtime_error otherwise.
bool requireJsonMember(const char* name, const rapidjson::Value& object, bool required, JsonKind kind,
                       const std::string& path);

// The member read as an int after the kind check; a number beyond the int range
// is refused with the member's message rather than wrapped.
std::optional<int> readJsonIntMember(const char* name, const rapidjson::Value& object, bool required, JsonKind kind,
                                     const std::string& path);

// The message text requireJsonMember uses for a member of the given path.
std::string jsonMemberMessage(const std::string& path, std::string_view name, std::string_view problem);
