/*
 * Turns a cached plug-in list into entries, either from a parsed XML element or straight from its
 * text. On the text route the reader walks the tags and hands out raw attribute views, which are
 * decoded into descriptions and ids and passed to the same builder the XML route uses, so both
 * give the same order. Both then compare the number of children with the number of entries to
 * decide whether the list is stored in the framework's form. The reader relies on the cache check
 * having passed, because it scans tags without testing for malformed input.
 */
#include "pluginhost/engine/KnownPluginListText.h"

#include <vector>

#include "pluginhost/engine/PluginListCacheCheck.h"

namespace kovani::pluginhost
{
namespace
{
// Both views point into the text being read, so they are valid only while that text lives.
struct RawAttribute
{
    std::string_view name;
    std::string_view raw; // as written, references not yet replaced
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks the elements of text the cache check passed: no comments, no CDATA, quoted
// attribute values without '<', every element closed by its own name.
class CheckedElementReader
{
public:
    explicit CheckedElementReader(std::string_view checked) : text(checked) {}

    // At a '<': the tag's name and attributes; `empty` for a tag closed by "/>".
    std::string_view readStartTag(std::vector<RawAttribute>& attributes, bool& empty)
    {
        // Clearing lets the caller reuse one vector for many tags, but it also discards the
        // attributes of the tag read before.
        attributes.clear();
        ++position;
        const auto name = readName();
        for (;;)
        {
            skipSpace();
            if (text[position] == '/')
            {
                position += 2;
                empty = true;
                return name;
            }
            if (text[position] == '>')
            {
                ++position;
                empty = false;
                return name;
            }
            // For uid="1a" this reads the name up to '=', takes the quote character, and searches
            // for the same character to find the end of 1a. A value in double quotes may therefore
            // contain an apostrophe, and a value may contain '>'.
            const auto attributeName = readName();
            skipSpace();
            ++position; // '='
            skipSpace();
            const char quote = text[position++];
            const auto end = text.find(quote, position);
            attributes.push_back({attributeName, text.substr(position, end - position)});
            position = end + 1;
        }
    }

    // Skips text up to the next tag; true when the text held more than space.
    bool skipText()
    {
        bool hasText = false;
        for (; position < text.size() && text[position] != '<'; ++position)
            hasText = hasText || !isSpace(text[position]);
        return hasText;
    }

    // Call it at a '<'. It is also true when no character follows, so the size test must come
    // first to keep the index within the text.
    bool atEndTag() const { return position + 1 >= text.size() || text[position + 1] == '/'; }

    void skipEndTag() { position = text.find('>', position) + 1; }

    // After a start tag that was not empty: past the element's end tag.
    void skipContent()
    {
        std::vector<RawAttribute> ignored;
        // Depth counts the open elements, starting with the caller's. After <a>, the content
        // <b/><c></c></a> leaves it at 1, raises it to 2, then lowers it to 1 and 0. Names are not
        // compared, since the check has already matched them.
        for (int depth = 1; depth > 0;)
        {
            skipText();
            if (atEndTag())
            {
                skipEndTag();
                --depth;
                continue;
            }
            bool empty = false;
            // The whole tag is parsed instead of searching for '>', which may also occur inside an
            // attribute value. The attributes go into a separate vector so that the caller's
            // survive.
            readStartTag(ignored, empty);
            if (!empty)
                ++depth;
        }
    }

private:
    // The stop characters serve both uses: '=' ends an attribute name, while '/' and '>' end the
    // tag name in "<PLUGIN/>" or "<PLUGIN>".
    std::string_view readName()
    {
        const auto start = position;
        while (position < text.size() && !isSpace(text[position]) && text[position] != '/' && text[position] != '>' &&
               text[position] != '=')
            ++position;
        return text.substr(start, position - start);
    }

    void skipSpace()
    {
        while (position < text.size() && isSpace(text[position]))
            ++position;
    }

    std::string_view text;
    // Index of the next unread character; each read method leaves it just past what it consumed.
    std::size_t position = 0;
};

juce::String stringOf(std::string_view raw)
{
    // Text without '&' holds no references and skips the decoding copy. The length is passed along
    // because a view has no terminator.
    if (raw.find('&') == std::string_view::npos)
        return juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size()));
    const auto decoded = decodePluginListCacheText(raw);
    return juce::String::fromUTF8(decoded.data(), static_cast<int>(decoded.size()));
}

// juce::XmlElement::getBoolAttribute's reading of a value.
bool boolOf(const juce::String& value)
{
    // Only the first character after leading space counts, so "true", "yes" and "1" are true. "on"
    // is false, and so is an empty value, where the terminator is read.
    const auto first = *value.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}

// What juce::PluginDescription::loadFromXml makes of a "PLUGIN" element with these attributes.
juce::PluginDescription descriptionOf(const std::vector<RawAttribute>& attributes)
{
    juce::PluginDescription description;
    // Kept until the loop ends, because the fallback is the plug-in's name and that attribute may
    // come later in the tag.
    const RawAttribute* descriptiveName = nullptr;
    for (const auto& attribute : attributes)
    {
        // Attributes not named below are ignored. Times and both ids are hexadecimal, so a uid of
        // "1f" is 31, while channel counts are decimal. The ids must be read exactly as the
        // framework does, as the builder recognises repeats by them.
        const auto name = attribute.name;
        if (name == "name")
            description.name = stringOf(attribute.raw);
        else if (name == "descriptiveName")
            descriptiveName = &attribute;
        else if (name == "format")
            description.pluginFormatName = stringOf(attribute.raw);
        else if (name == "category")
            description.category = stringOf(attribute.raw);
        else if (name == "manufacturer")
            description.manufacturerName = stringOf(attribute.raw);
        else if (name == "version")
            description.version = stringOf(attribute.raw);
        else if (name == "file")
            description.fileOrIdentifier = stringOf(attribute.raw);
        else if (name == "isInstrument")
            description.isInstrument = boolOf(stringOf(attribute.raw));
        else if (name == "fileTime")
            description.lastFileModTime = juce::Time(stringOf(attribute.raw).getHexValue64());
        else if (name == "infoUpdateTime")
            description.lastInfoUpdateTime = juce::Time(stringOf(attribute.raw).getHexValue64());
        else if (name == "numInputs")
            description.numInputChannels = stringOf(attribute.raw).getIntValue();
        else if (name == "numOutputs")
            description.numOutputChannels = stringOf(attribute.raw).getIntValue();
        else if (name == "isShell")
            description.hasSharedContainer = boolOf(stringOf(attribute.raw));
        else if (name == "hasARAExtension")
            description.hasARAExtension = boolOf(stringOf(attribute.raw));
        else if (name == "uid")
            description.deprecatedUid = stringOf(attribute.raw).getHexValue32();
        else if (name == "uniqueId")
            description.uniqueId = stringOf(attribute.raw).getHexValue32();
    }
    description.descriptiveName = descriptiveName != nullptr ? stringOf(descriptiveName->raw) : description.name;
    return description;
}

// A missing id gives an empty string, which the caller still adds to the blacklist, so the child
// counts as an entry.
juce::String idOf(const std::vector<RawAttribute>& attributes)
{
    for (const auto& attribute : attributes)
        if (attribute.name == "id")
            return stringOf(attribute.raw);
    return {};
}
} // namespace

CachedPluginList cachedListOf(const juce::XmlElement* list)
{
    if (list == nullptr)
        return {};
    CachedPluginList cached;
    // A repeated identity merges into one entry: three "PLUGIN" children with two alike give two
    // entries, and 2 against 3 leaves the list not stored.
    cached.entries = knownPluginEntriesFromXml(*list);
    // Every element became an entry: the framework would write the same text.
    cached.stored = list->hasTagName("KNOWNPLUGINS") &&
                    cached.entries.types.size() + cached.entries.blacklist.size() == list->getNumChildElements();
    return cached;
}

CachedPluginList cachedListFromCheckedText(std::string_view element)
{
    CheckedElementReader reader(element);
    std::vector<RawAttribute> attributes;
    bool empty = false;
    // The text must begin at the '<' of the element, as the reader steps over one character
    // without looking at it.
    if (reader.readStartTag(attributes, empty) != "KNOWNPLUGINS")
        return {};
    // Text between the children would be children of their own in the framework's document.
    bool hasText = false;
    int children = 0;
    // The framework writes about 300 bytes a plug-in.
    KnownPluginEntriesBuilder builder(element.size() / 256);
    // A root written as "<KNOWNPLUGINS/>" has no end tag to look for. It skips the loop and counts
    // as stored, with 0 entries for 0 children.
    while (!empty)
    {
        // skipText stands first so that it runs every time. Behind a true hasText it would be
        // short-circuited, and the reader would not reach the next tag.
        hasText = reader.skipText() || hasText;
        if (reader.atEndTag())
            break;
        bool childEmpty = false;
        const auto name = reader.readStartTag(attributes, childEmpty);
        // Nested content is passed over before the attributes are used, which works because
        // skipContent fills its own vector.
        if (!childEmpty)
            reader.skipContent();
        // Counted whatever its name, so an unknown child makes the total exceed the entries and
        // clears stored.
        ++children;
        if (name == "BLACKLISTED")
            builder.addBlacklisted(idOf(attributes));
        else if (name == "PLUGIN")
            builder.addPlugin(descriptionOf(attributes));
    }
    CachedPluginList cached;
    cached.entries = builder.finish();
    cached.stored = !hasText && cached.entries.types.size() + cached.entries.blacklist.size() == children;
    return cached;
}
} // namespace kovani::pluginhost
