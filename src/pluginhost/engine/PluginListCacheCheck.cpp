/*
 * Checks that the text of a plug-in list cache has the narrow XML form the properties file writes,
 * and reports the first thing that differs, with its line. One recursive reader moves a single
 * position through the text; its methods consume what they accept and throw at the first thing
 * they refuse, which cacheProblem turns into a sentence. The characters are checked before any
 * markup is read, so the later steps can rely on well-formed UTF-8 without NUL. Values are
 * recorded as offsets into the text, still undecoded, and decodePluginListCacheText replaces their
 * references later. A value that looks like XML is decoded and read by a second reader, as the
 * framework would parse it again.
 */
#include "pluginhost/engine/PluginListCacheCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/Text.h"

namespace kovani::pluginhost
{
namespace
{
// Thrown inside the check only: what is wrong, and where (npos: nowhere in particular).
struct CacheTextProblem
{
    std::string what;
    std::size_t at = std::string_view::npos;
};

// What an element may hold depends on where it stands.
enum class CacheLevel
{
    properties, // the root: VALUE elements only
    value,      // a VALUE: a "val" or one child element
    free        // inside a value: any elements, attributes and text
};

// Both views point into the reader's text and copy nothing, so they last only as long as that text
// does.
struct CacheAttribute
{
    std::string_view name;
    std::string_view raw; // as written, references not yet replaced
};

// Compared with the offset of the root's '<': 4096 is still accepted, 4097 is not.
constexpr std::size_t maxCachePrologueBytes = 4096;

// ASCII only, so a name with any other letter is refused or cut short there. The '\0' that peek
// gives at the end of the text is no name character either, which ends the loop in readName.
bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What ends a run of plain characters in an attribute value: either quote, markup, a reference.
bool isValueStop(char c)
{
    return c == '"' || c == '\'' || c == '<' || c == '&';
}

// -1 is what ends the digit loop in readReference: for the ';', for the end of the text, and for a
// letter when the reference is decimal.
int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point readReference let through: no surrogate, nothing past 0x10FFFF. For example
// 0x20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at the start of well-formed UTF-8 text, and its length.
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte alone tells the length, which holds only because the text was checked before;
    // the text must not be empty.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // Each later byte then adds six bits.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {c, length};
}

// Space by any reckoning: what the framework skips before it looks for a '<'
// depends on the C library's locale.
bool isSpaceAnywhere(char32_t c)
{
    return isUnicodeWhiteSpace(c) || c == 0x180E || c == 0x200B || c == 0xFEFF;
}

// Whether the properties file would try to parse the value as XML when it saves.
bool looksLikeXml(std::string_view value)
{
    // Goes by whole code points, as a wide space takes several bytes. A value that is empty or all
    // space is not XML.
    while (!value.empty())
    {
        const auto [c, length] = firstCodePoint(value);
        if (!isSpaceAnywhere(c))
            return c == '<';
        value.remove_prefix(length);
    }
    return false;
}

// Reads one document from front to back. The text must outlive the reader, as names, raw values
// and the element found are views into it. After a throw the reader serves only to count lines.
class CacheTextReader
{
public:
    explicit CacheTextReader(std::string_view checked, std::vector<PluginListCacheValue>* valuesFound = nullptr)
        : text(checked), values(valuesFound)
    {
    }

    // The whole cache file.
    void readCacheDocument() { readDocument(CacheLevel::properties); }

    // A value the properties file parses again when it saves: one element of any name.
    void readValueDocument() { readDocument(CacheLevel::free); }

    // The attribute value with its references replaced (it was read already).
    static std::string decode(std::string_view raw)
    {
        // Runs a reader over the raw value alone, without the character check. Raw text that was
        // not checked before could make readReference throw out of here.
        std::string decoded;
        decoded.reserve(raw.size());
        CacheTextReader reader(raw);
        while (reader.position < raw.size())
        {
            // Each reference is replaced once and its result is not looked at again: "&amp;lt;"
            // gives "&lt;", not "<".
            if (raw[reader.position] == '&')
                appendUtf8(decoded, reader.readReference());
            else
                decoded += raw[reader.position++];
        }
        return decoded;
    }

    std::size_t lineAt(std::size_t at) const
    {
        return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    }

private:
    // Reports the position as it stands, so the line named is the one reading had reached, which
    // can be after the cause.
    [[noreturn]] void fail(std::string what) const { throw CacheTextProblem{std::move(what), position}; }

    // '\0' means the end of the text and nothing else, since checkCharacters refuses a real NUL.
    // Callers can therefore compare without testing the length first.
    char peek(std::size_t ahead = 0) const { return position + ahead < text.size() ? text[position + ahead] : '\0'; }

    bool startsWith(std::string_view prefix) const { return text.substr(position).starts_with(prefix); }

    bool skipSpace()
    {
        const auto start = position;
        while (position < text.size() && isXmlSpace(text[position]))
            ++position;
        return position != start;
    }

    void expect(char c, const char* what)
    {
        if (peek() != c)
            fail(what);
        ++position;
    }

    void readDocument(CacheLevel root)
    {
        // Goes over the whole text before any parsing: peek's end mark and firstCodePoint both
        // depend on what it refuses.
        checkCharacters();
        skipSpace();
        readHeader();
        skipSpace();
        if (position == text.size())
            fail(root == CacheLevel::properties ? "there is no PROPERTIES element" : "there is no element");
        // The properties file looks for its root in the first 8 KB of the file alone.
        if (root == CacheLevel::properties && position > maxCachePrologueBytes)
            fail("the PROPERTIES element starts too far into the file");
        // The root counts as level 1, so a VALUE is at 2 and the element inside it at 3.
        readElement(root, 1);
        skipSpace();
        if (position != text.size())
            fail("there is more after the document's element");
    }

    // UTF-8 without NUL and control characters but tab and line ends. Runs of
    // printable ASCII, most of a cache, are passed eight bytes at a time.
    void checkCharacters()
    {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highBits = 0x8080808080808080u;
        position = 0;
        while (position < text.size())
        {
            if (text.size() - position >= 8)
            {
                // memcpy because the position need not be aligned for a 64-bit read. The test
                // below treats all bytes alike, so the byte order does not matter.
                std::uint64_t word = 0;
                std::memcpy(&word, text.data() + position, 8);
                // No byte at or past 0x80, and none below 0x20.
                if (((word | (word - 0x20 * ones)) & highBits) == 0)
                {
                    // Taking 0x20 from each byte sets the high bit of one below it: '\n' gives
                    // 0x0A - 0x20 = 0xEA, while 'A' gives 0x21. A borrow can disturb the next
                    // byte, but only after a byte that is flagged already. A tab or line end thus
                    // also leaves the fast path, for one byte, and the loop then tries eight
                    // again.
                    position += 8;
                    continue;
                }
            }
            const auto c = static_cast<unsigned char>(text[position]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                fail(c == 0 ? "it holds a NUL byte" : fmt::format("it holds the control character {:#04x}", c));
            if (c < 0x80)
            {
                ++position;
                continue;
            }
            // A stray continuation byte is given length 2 here and left to isValidUtf8. At the end
            // of the text substr returns fewer bytes, so a sequence cut off there is seen as
            // incomplete.
            const auto length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (!isValidUtf8(text.substr(position, length)))
                fail("it is not valid UTF-8");
            position += length;
        }
        // The parse starts again from the front; without this it would begin at the end.
        position = 0;
    }

    // The header is optional. One that is there is passed up to its "?>" without its declarations
    // being read.
    void readHeader()
    {
        if (!startsWith("<?xml"))
            return;
        position += 5;
        if (!isXmlSpace(peek()))
            fail("the XML header is malformed");
        while (!startsWith("?>"))
        {
            const auto c = static_cast<unsigned char>(peek());
            // The end of the text has to be tested here, as the loop would otherwise run on past
            // it.
            if (position == text.size() || c == '<' || c == '>' || c >= 0x80)
                fail("the XML header is malformed");
            ++position;
        }
        position += 2;
    }

    // Returns an empty name and stays in place when no name starts here; each caller turns that
    // into its own message.
    std::string_view readName()
    {
        const auto start = position;
        if (!isNameStart(peek()))
            return {};
        while (isNameChar(peek()))
            ++position;
        return text.substr(start, position - start);
    }

    // After the '&'; the character the reference stands for.
    char32_t readReference()
    {
        ++position;
        // The names include their ';', so "&amp" without one matches nothing and fails as an
        // unknown entity.
        static constexpr std::array<std::pair<std::string_view, char32_t>, 5> named{
            {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}}};
        for (const auto& [name, c] : named)
            if (startsWith(name))
            {
                position += name.size();
                return c;
            }
        if (peek() != '#')
            fail("it uses an entity other than &amp; &lt; &gt; &quot; &apos; and character references");
        ++position;
        const bool hex = peek() == 'x';
        if (hex)
            ++position;
        char32_t value = 0;
        int digits = 0;
        for (int digit = digitValue(peek(), hex); digit >= 0; digit = digitValue(peek(), hex))
        {
            // Six hex or seven decimal digits are enough for the last code point, 10FFFF or
            // 1114111, and keep the value far from overflowing 32 bits. Leading zeros count too:
            // "&#x0000041;" has seven digits and is refused.
            if (++digits > (hex ? 6 : 7))
                fail("a character reference is too long");
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            ++position;
        }
        if (digits == 0 || peek() != ';')
            fail("a character reference is malformed");
        ++position;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            fail("a character reference names no Unicode character");
        return value;
    }

    // Returns the text between the quotes as written. References are read only to check them;
    // decode reads them again when the value is wanted.
    std::string_view readAttributeValue()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            fail("an attribute value has no quotes");
        ++position;
        const auto start = position;
        for (;;)
        {
            while (position < text.size() && !isValueStop(text[position]))
                ++position;
            if (position == text.size())
                fail("an attribute value is not closed");
            const char c = text[position];
            if (c == quote)
                break;
            if (c == '<')
                fail("an attribute value holds a '<'");
            // What remains here is a reference or the other kind of quote, which is plain text
            // inside this one: in "it's" the apostrophe is stepped over.
            if (c == '&')
                readReference();
            else
                ++position;
        }
        const auto raw = text.substr(start, position - start);
        ++position;
        return raw;
    }

    // The attributes of the tag just named, into `attributes`; true for an empty tag ("/>").
    bool readAttributes()
    {
        attributes.clear();
        for (;;)
        {
            // Space is required before an attribute but not before the end of the tag: a="1"b="2"
            // is refused, a="1"/> is not.
            const bool spaced = skipSpace();
            if (startsWith("/>"))
            {
                position += 2;
                return true;
            }
            if (peek() == '>')
            {
                ++position;
                return false;
            }
            const auto name = readName();
            if (!spaced || name.empty())
                fail("a tag is malformed");
            for (const auto& earlier : attributes)
                if (earlier.name == name)
                    fail(fmt::format("an element has two \"{}\" attributes", name));
            // Tested before the attribute is added, so the maximum itself is allowed. The limit
            // also bounds the search for duplicates above, which compares each name with all
            // earlier ones.
            if (attributes.size() == maxPluginListCacheAttributes)
                fail(fmt::format("an element has more than {} attributes", maxPluginListCacheAttributes));
            skipSpace();
            expect('=', "an attribute has no value");
            skipSpace();
            attributes.push_back({name, readAttributeValue()});
        }
    }

    // The pointer goes into `attributes` and is good only until the next tag is read, as
    // readAttributes clears them.
    const CacheAttribute* findAttribute(std::string_view name) const
    {
        for (const auto& attribute : attributes)
            if (attribute.name == name)
                return &attribute;
        return nullptr;
    }

    // The name and the "val" of a VALUE element, checked for what the properties file needs.
    std::pair<std::string, const CacheAttribute*> readValueAttributes()
    {
        for (const auto& attribute : attributes)
            if (attribute.name != "name" && attribute.name != "val")
                fail(fmt::format("a VALUE has the attribute \"{}\"", attribute.name));
        const auto* name = findAttribute("name");
        // Decoded before the test and before it is stored, so keys compare as the framework reads
        // them. A missing name and an empty one are refused alike.
        auto key = name != nullptr ? decode(name->raw) : std::string();
        if (key.empty())
            fail("a VALUE has no name");
        return {std::move(key), findAttribute("val")};
    }

    void checkValueText(const std::string& key, std::string_view raw)
    {
        // The inner reader holds views into this string, so it has to stay alive until that reader
        // is done.
        const auto value = decode(raw);
        if (!looksLikeXml(value))
            return;
        try
        {
            // The inner document skips XML space only. A value of U+FEFF followed by "<a/>" looks
            // like XML to the test above and is then refused here, for having text before its
            // element.
            CacheTextReader(value).readValueDocument();
        }
        catch (const CacheTextProblem& problem)
        {
            // The inner position counts in the decoded value and would mean nothing in the file,
            // so only the reason is passed on and the outer position gives the line.
            fail(fmt::format("the value \"{}\" is XML in which {}", key, problem.what));
        }
    }

    void readElement(CacheLevel level, int depth)
    {
        // Tested before anything is read, as each level is a further recursion: this bounds the
        // stack a deeply nested file can use.
        if (depth > maxPluginListCacheDepth)
            fail(fmt::format("elements are nested deeper than {} levels", maxPluginListCacheDepth));
        expect('<', "there is text where an element should be");
        if (peek() == '!' || peek() == '?')
            fail("it holds a comment, a processing instruction, a DOCTYPE or a CDATA section");
        const auto name = readName();
        if (name.empty())
            fail("a tag has no name");
        if (level == CacheLevel::properties && name != "PROPERTIES")
            fail(fmt::format("the document is a \"{}\" element, not PROPERTIES", name));
        if (level == CacheLevel::value && name != "VALUE")
            fail(fmt::format("PROPERTIES holds a \"{}\" element", name));
        const bool empty = readAttributes();
        if (level == CacheLevel::properties && !attributes.empty())
            fail("PROPERTIES has attributes");
        // Taken out of `attributes` before the content is read, since a child's tag replaces them.
        // The view itself points into the text and stays good.
        std::string key;
        std::string_view value;
        bool hasValue = false;
        if (level == CacheLevel::value)
        {
            const auto [valueKey, valueAttribute] = readValueAttributes();
            key = valueKey;
            hasValue = valueAttribute != nullptr;
            if (hasValue)
                value = valueAttribute->raw;
        }

        std::size_t children = 0;
        bool hasText = false;
        if (!empty)
            readContent(name, level, depth, children, hasText);

        // Inside a value text and children may stand as they like, so the rules below concern only
        // PROPERTIES and VALUE.
        if (level == CacheLevel::free)
            return;
        if (hasText)
            fail(fmt::format("{} holds text", name));
        if (level == CacheLevel::value)
        {
            if (hasValue && children > 0)
                fail(fmt::format("the value \"{}\" has both a \"val\" and an element", key));
            // Without a "val" there must be exactly one child, which also makes sure that
            // valueElement was set by this VALUE and not by an earlier one.
            if (!hasValue && children != 1)
                fail(fmt::format("the value \"{}\" has neither a \"val\" nor one element", key));
            if (hasValue)
                checkValueText(key, value);
            if (values != nullptr)
            {
                // Stored as offset and length, not as a view, so the caller may move the text
                // afterwards. In <PROPERTIES><VALUE name="a" val="5"/></PROPERTIES> the 5 is kept
                // as offset 33, length 1; an element is kept from its '<' through its last '>'.
                const auto found = hasValue ? value : valueElement;
                values->push_back(
                    {std::move(key), static_cast<std::size_t>(found.data() - text.data()), found.size(), !hasValue});
            }
        }
    }

    // Reads up to and including the closing tag of `name`. It only counts children and notes text;
    // readElement judges afterwards whether the level allows them.
    void readContent(std::string_view name, CacheLevel level, int depth, std::size_t& children, bool& hasText)
    {
        const auto childLevel = level == CacheLevel::properties ? CacheLevel::value : CacheLevel::free;
        for (;;)
        {
            if (position == text.size())
                fail(fmt::format("the \"{}\" element is not closed", name));
            const char c = text[position];
            if (c == '<' && peek(1) == '/')
            {
                position += 2;
                const auto closing = readName();
                if (closing.empty())
                    fail(fmt::format("the \"{}\" element is not closed", name));
                if (closing != name)
                    fail(fmt::format("the \"{}\" element is closed by another name", name));
                skipSpace();
                expect('>', "a closing tag is malformed");
                return;
            }
            if (c == '<')
            {
                // The properties file writes each value on one line, and the framework's
                // writer then follows an element after text with a null line end.
                if (level == CacheLevel::free && hasText)
                    fail(fmt::format("an element follows text inside \"{}\"", name));
                // Tested before the next value is read, so the maximum itself is accepted and
                // nothing past it is parsed or stored.
                if (childLevel == CacheLevel::value && children == maxPluginListCacheValues)
                    fail(fmt::format("PROPERTIES holds more than {} values", maxPluginListCacheValues));
                const auto start = position;
                readElement(childLevel, depth + 1);
                // Set only at the VALUE level, so elements deeper inside the child do not replace
                // it.
                if (level == CacheLevel::value)
                    valueElement = text.substr(start, position - start);
                ++children;
            }
            else if (c == '&')
            {
                // A reference counts as text even when it stands for a space, so "&#32;" between
                // two values is refused where a plain space is not.
                hasText = true;
                readReference();
            }
            else
            {
                const auto start = position;
                while (position < text.size() && text[position] != '<' && text[position] != '&')
                    ++position;
                // Space alone is no text, which lets the file be indented.
                hasText = hasText || std::any_of(text.begin() + static_cast<long>(start),
                                                 text.begin() + static_cast<long>(position),
                                                 [](char plain) { return !isXmlSpace(plain); });
            }
        }
    }

    std::string_view text;
    std::vector<PluginListCacheValue>* values = nullptr; // where the values go, when wanted
    std::size_t position = 0;
    std::vector<CacheAttribute> attributes; // of the tag being read
    std::string_view valueElement;          // the text of the last element read inside a VALUE
};

// The check, keeping the values it finds when asked to.
std::string cacheProblem(std::string_view text, std::vector<PluginListCacheValue>* values)
{
    // Made outside the try, as the handler still needs it to count lines.
    CacheTextReader reader(text, values);
    try
    {
        reader.readCacheDocument();
        return {};
    }
    catch (const CacheTextProblem& problem)
    {
        // Values found before the failure are dropped, so a caller gets the values of a file that
        // passed or none.
        if (values != nullptr)
            values->clear();
        if (problem.at == std::string_view::npos)
            return problem.what;
        return fmt::format("line {}: {}", reader.lineAt(std::min(problem.at, text.size())), problem.what);
    }
}
} // namespace

std::string pluginListCacheProblem(std::string_view text)
{
    return cacheProblem(text, nullptr);
}

// On success the values stand in file order, a repeated name once for each time it occurs; their
// offsets are valid for this same text only.
std::string pluginListCacheProblem(std::string_view text, std::vector<PluginListCacheValue>& values)
{
    values.clear();
    return cacheProblem(text, &values);
}

// For a raw value out of text that passed the check. A malformed reference would throw a type that
// callers outside cannot name.
std::string decodePluginListCacheText(std::string_view raw)
{
    return CacheTextReader::decode(raw);
}
} // namespace kovani::pluginhost
