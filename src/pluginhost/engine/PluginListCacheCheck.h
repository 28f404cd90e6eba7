#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovani::pluginhost
{
// The plug-in list cache is outside input, and the framework's XML reader trusts
// what it reads: it loops for ever on some text, recurses once per nesting level,
// reads past its buffer on malformed UTF-8, and the properties file parses every
// value again whenever it saves. So the cache goes to the framework only as the
// framework itself writes it: UTF-8 without a NUL or a stray control character,
// an optional "<?xml ...?>" header, then a "PROPERTIES" element holding only
// "VALUE" elements, each with a "name" and either a "val" or one child element,
// nested at most maxPluginListCacheDepth deep; no comments, processing
// instructions, DOCTYPE or CDATA, only the five named entities and character
// references to Unicode scalar values. A "val" that the properties file would
// take for XML when it saves must be such XML as well.
inline constexpr int maxPluginListCacheDepth = 32;
// The properties file looks keys up one by one: more values than a cache holds
// would make reading it quadratic.
inline constexpr std::size_t maxPluginListCacheValues = 256;
// Attributes of one element: the framework writes 16 for a plug-in.
inline constexpr std::size_t maxPluginListCacheAttributes = 64;

// Empty when the text is a cache in that form, else why not (with the line).
std::string pluginListCacheProblem(std::string_view text);

// A VALUE of a cache in that form, where it is in the text: its "val" as written
// (references not yet replaced), or the text of its one element.
struct PluginListCacheValue
{
    std::string key;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool isElement = false;

    std::string_view in(std::string_view text) const { return text.substr(offset, size); }
};

// As pluginListCacheProblem; when the text passes, also its values in file order,
// so that nothing has to parse the text again to find them.
std::string pluginListCacheProblem(std::string_view text, std::vector<PluginListCacheValue>& values);

// An attribute value or text of a cache in that form with its references replaced.
std::string decodePluginListCacheText(std::string_view raw);
} // namespace kovani::pluginhost
