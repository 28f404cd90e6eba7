/*
 * Takes typed values out of the JSON objects of a parsed preset and words the errors for a bad
 * one. Each reader finds its member through requireProperty, tests type and range, and either
 * returns the value or ends in throwInvalidPreset. References and string views returned here point
 * into the rapidjson document, so it must outlive them. The value passed in must already be known
 * to be a JSON object.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace kovani::pluginhost
{
namespace
{
juce::String quoted(std::string_view name)
{
    return "'" + juce::String::fromUTF8(name.data(), static_cast<int>(name.size())) + "'";
}

// Past 2^63 an integer written without a point or exponent arrives as a double.
bool beyondInt64(const rapidjson::Value& value)
{
    if (!value.IsDouble())
        return false;
    const auto number = value.GetDouble();
    // 1e19 is whole and past the bound, so it is reported as out of range; 2.5 and 5.0 are not,
    // and get "must be an integer".
    return std::isfinite(number) && number == std::floor(number) && std::fabs(number) >= 9.2233720368547758e18;
}
} // namespace

// Must not return: requireProperty and readIntProperty end in this call without a value.
// PresetReadCache keeps the sentence of a std::invalid_argument as the file's refusal, so the
// exception type matters too.
void throwInvalidPreset(const juce::String& detail)
{
    throw std::invalid_argument(("Invalid bulk capture preset: " + detail).toStdString());
}

// Of a repeated name the last value counts: looked for from the end.
const rapidjson::Value& requireProperty(const rapidjson::Value& object, std::string_view name)
{
    // MemberEnd is one past the last member, hence the step back first; an empty object skips the
    // loop.
    for (auto member = object.MemberEnd(); member != object.MemberBegin();)
    {
        --member;
        if (std::string_view(member->name.GetString(), member->name.GetStringLength()) == name)
            return member->value;
    }
    throwInvalidPreset("missing property " + quoted(name));
}

int readIntProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto& value = requireProperty(object, name);
    if (value.IsInt())
        return value.GetInt();
    // 3000000000 fits 64 bits but not int, so it gets the range message rather than the type one.
    if (value.IsInt64() || value.IsUint64() || beyondInt64(value))
        throwInvalidPreset(quoted(name) + " is outside the integer range");
    throwInvalidPreset(quoted(name) + " must be an integer");
}

std::string_view readTextProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto& value = requireProperty(object, name);
    if (!value.IsString())
        throwInvalidPreset(quoted(name) + " must be a string");
    return {value.GetString(), value.GetStringLength()};
}

juce::String readStringProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto text = readTextProperty(object, name);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

const rapidjson::Value& readArrayProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto& value = requireProperty(object, name);
    if (!value.IsArray())
        throwInvalidPreset(quoted(name) + " must be an array");
    return value;
}

bool readBoolProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto& value = requireProperty(object, name);
    if (!value.IsBool())
        throwInvalidPreset(quoted(name) + " must be a boolean");
    return value.GetBool();
}

double readDoubleProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto& value = requireProperty(object, name);
    // Integers count as numbers too: 48000 is read as 48000.0.
    if (!value.IsNumber())
        throwInvalidPreset(quoted(name) + " must be a number");
    const auto number = value.GetDouble();
    if (!std::isfinite(number))
        throwInvalidPreset(quoted(name) + " must be finite");
    return number;
}

float readFloatProperty(const rapidjson::Value& object, std::string_view name)
{
    const auto number = readDoubleProperty(object, name);
    // Tested before the cast, since converting a double outside float's range is undefined: 1e39
    // is refused.
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
        throwInvalidPreset(quoted(name) + " exceeds the floating-point range");
    return static_cast<float>(number);
}
} // namespace kovani::pluginhost
