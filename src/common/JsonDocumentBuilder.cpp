/*
 * Turns a RapidJSON object into text with its own recursive walk, so that line breaks can differ
 * from one top-level member to the next. The setters end in setMember, which stores the value in
 * the document and its layout in a map under the same name. toString brings the two together
 * again: it writes the outer braces and hands each member's value to appendValue, which leaves
 * names and scalars to a RapidJSON writer.
 */
#include "common/JsonDocumentBuilder.h"

#include "common/Json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace
{
// Decimals past the third are cut off, not rounded: 1.2345 gives 1.234.
std::string scalarText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.SetMaxDecimalPlaces(3);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

// Going through the writer escapes quotes, backslashes and control characters in the name.
std::string quoted(const rapidjson::Value& name)
{
    return scalarText(name);
}

void appendSpaces(std::string& text, std::size_t count)
{
    text.append(count, ' ');
}

// Containers this deep in a member's value are written on one line: the indentation
// grows with the depth, so a deeply nested value would otherwise grow with its square.
constexpr std::size_t deepestIndentedDepth = 8;

void appendValue(std::string& text, const rapidjson::Value& value, std::size_t depth, const std::vector<bool>& layout)
{
    // A flag covers its own depth and is not inherited: with {false, true} depth 1 goes on one
    // line, but depth 2 lies past the end of the list and is spread out again. From depth 8 on the
    // flags no longer count.
    const bool oneLine = (depth < layout.size() && layout[depth]) || depth >= deepestIndentedDepth;

    if (value.IsObject())
    {
        text += '{';
        bool first = true;
        for (const auto& member : value.GetObject())
        {
            if (!first)
                text += ',';
            text += oneLine ? "" : "\n    ";
            text += quoted(member.name);
            text += oneLine ? ":" : ": ";
            appendValue(text, member.value, depth + 1, layout);
            first = false;
        }
        if (oneLine)
        {
            text += '}';
            return;
        }
        if (!first)
            text += '\n';
        appendSpaces(text, 4 * (depth + 1));
        text += '}';
        return;
    }

    if (value.IsArray())
    {
        text += '[';
        bool first = true;
        for (const auto& element : value.GetArray())
        {
            if (!first)
                text += oneLine ? ", " : ",";
            if (!oneLine)
            {
                text += '\n';
                // With the member itself at 4 spaces, elements at depth 0 stand at 8 and their
                // closing bracket at 4; at depth 1 it is 12 and 8.
                appendSpaces(text, 4 * depth + 8);
            }
            appendValue(text, element, depth + 1, layout);
            first = false;
        }
        if (oneLine)
        {
            text += ']';
            return;
        }
        if (!first)
            text += '\n';
        appendSpaces(text, 4 * (depth + 1));
        text += ']';
        return;
    }

    text += scalarText(value);
}
} // namespace

JsonDocumentBuilder::JsonDocumentBuilder()
{
    document.SetObject();
}

JsonDocumentBuilder::JsonDocumentBuilder(const rapidjson::Value& source)
{
    document.CopyFrom(source, document.GetAllocator());
    // The setters and toString need an object at the root, so any other source is replaced by an
    // empty one.
    if (!document.IsObject())
        document.SetObject();
}

void JsonDocumentBuilder::setMember(const std::string& name, rapidjson::Value& value, const std::vector<bool>& layout)
{
    replaceJsonMember(document, name, value);
    // An empty layout leaves flags set earlier for this name in force.
    if (!layout.empty())
        layoutFlags[name] = layout;
}

void JsonDocumentBuilder::setString(const std::string& name, const std::string& value)
{
    // The explicit length keeps embedded NUL characters, and passing the allocator makes the
    // document hold its own copy.
    rapidjson::Value text(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), document.GetAllocator());
    setMember(name, text, {});
}

void JsonDocumentBuilder::setBool(const std::string& name, bool value, const std::vector<bool>& layout)
{
    rapidjson::Value v(value);
    setMember(name, v, layout);
}

void JsonDocumentBuilder::setInt(const std::string& name, int value, const std::vector<bool>& layout)
{
    rapidjson::Value v(value);
    setMember(name, v, layout);
}

void JsonDocumentBuilder::setFloat(const std::string& name, float value, const std::vector<bool>& layout)
{
    rapidjson::Value v(static_cast<double>(value));
    setMember(name, v, layout);
}

void JsonDocumentBuilder::setDouble(const std::string& name, double value, const std::vector<bool>& layout)
{
    rapidjson::Value v(value);
    setMember(name, v, layout);
}

void JsonDocumentBuilder::setValue(const std::string& name, rapidjson::Value& value, const std::vector<bool>& layout)
{
    setMember(name, value, layout);
}

std::string JsonDocumentBuilder::toString() const
{
    // The general path would split the braces of an empty object over two lines.
    if (document.MemberCount() == 0)
        return "{}";

    std::string text = "{";
    static const std::vector<bool> noLayout;
    bool first = true;
    for (const auto& member : document.GetObject())
    {
        if (!first)
            text += ',';
        first = false;
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        const auto flags = layoutFlags.find(name);
        text += "\n    " + quoted(member.name) + ": ";
        appendValue(text, member.value, 0, flags != layoutFlags.end() ? flags->second : noLayout);
    }
    return text + "\n}";
}
