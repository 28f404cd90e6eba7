/*
 * Holds plug-in lists as plain arrays, reads and writes them as XML, and updates, sorts and
 * compares them in place. Reading goes through the builder, which appends each new identity, looks
 * up repeats in a hash map and reverses the order once in finish, so no addition has to search the
 * list. Identity is the file and the two ids, both in the builder's map key and in the framework's
 * isDuplicateOf used by the array functions.
 */
#include "pluginhost/engine/KnownPluginEntries.h"

#include <algorithm>
#include <unordered_map>

namespace kovani::pluginhost
{
namespace
{
KnownPluginKey knownPluginKeyOf(const juce::PluginDescription& description)
{
    return {description.fileOrIdentifier, description.deprecatedUid, description.uniqueId};
}

// Gives only a sign, so sortKnownPlugins can multiply it by the direction without a large time
// difference overflowing an int.
int compareTimes(juce::Time a, juce::Time b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Separators are unified first, so "C:\VST\a.dll" and "C:/VST/b.dll" both give "C:/VST". An
// identifier without a separator comes back whole.
juce::String folderOf(const juce::String& path)
{
    return path.replaceCharacter('\\', '/').upToLastOccurrenceOf("/", false, false);
}

// A method not listed here gives 0, which leaves the order to the name comparison in
// sortKnownPlugins. Natural comparison puts "Synth 2" before "Synth 10".
int compareBy(juce::KnownPluginList::SortMethod method, const juce::PluginDescription& first,
              const juce::PluginDescription& second)
{
    switch (method)
    {
    case juce::KnownPluginList::sortByCategory: return first.category.compareNatural(second.category, false);
    case juce::KnownPluginList::sortByManufacturer:
        return first.manufacturerName.compareNatural(second.manufacturerName, false);
    case juce::KnownPluginList::sortByFormat: return first.pluginFormatName.compare(second.pluginFormatName);
    case juce::KnownPluginList::sortByFileSystemLocation:
        return folderOf(first.fileOrIdentifier).compare(folderOf(second.fileOrIdentifier));
    case juce::KnownPluginList::sortByInfoUpdateTime:
        return compareTimes(first.lastInfoUpdateTime, second.lastInfoUpdateTime);
    default: return 0;
    }
}
} // namespace

std::size_t KnownPluginKeyHash::operator()(const KnownPluginKey& key) const
{
    // The ids become unsigned before widening so that negative ones are not sign-extended. The
    // different factors keep two equal ids from cancelling out: 5 and 5 give 155 ^ 655, not 0.
    return static_cast<std::size_t>(key.fileOrIdentifier.hash()) ^
           (static_cast<std::size_t>(static_cast<unsigned>(key.deprecatedUid)) * 31u) ^
           (static_cast<std::size_t>(static_cast<unsigned>(key.uniqueId)) * 131u);
}

KnownPluginEntriesBuilder::KnownPluginEntriesBuilder(std::size_t expectedPlugins)
{
    added.reserve(expectedPlugins);
    positions.reserve(expectedPlugins);
}

void KnownPluginEntriesBuilder::addBlacklisted(juce::String id)
{
    blacklist.add(std::move(id));
}

void KnownPluginEntriesBuilder::addPlugin(juce::PluginDescription description)
{
    // The stored position is the index push_back is about to fill, and a repeated key keeps its
    // first position. The key copies its strings before the description is moved. A, B, then A
    // again leaves the newer A at 0 and B at 1, which finish turns into B, A.
    const auto [found, isNew] = positions.try_emplace(knownPluginKeyOf(description), added.size());
    if (isNew)
        added.push_back(std::move(description));
    else
        added[found->second] = std::move(description);
}

KnownPluginEntries KnownPluginEntriesBuilder::finish()
{
    KnownPluginEntries entries;
    entries.types.ensureStorageAllocated(static_cast<int>(added.size()));
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        entries.types.add(std::move(*it));
    entries.blacklist = std::move(blacklist);
    // Cleared together, since a position that outlived its vector would index past the end.
    added.clear();
    positions.clear();
    return entries;
}

KnownPluginEntries knownPluginEntriesFromXml(const juce::XmlElement& xml)
{
    if (!xml.hasTagName("KNOWNPLUGINS"))
        return {};
    KnownPluginEntriesBuilder builder(static_cast<std::size_t>(xml.getNumChildElements()));
    for (auto* element : xml.getChildIterator())
    {
        if (element->hasTagName("BLACKLISTED"))
        {
            builder.addBlacklisted(element->getStringAttribute("id"));
            continue;
        }
        juce::PluginDescription description;
        // A child that is not a "PLUGIN" element fails to load and is dropped, which cachedListOf
        // notices by counting.
        if (description.loadFromXml(*element))
            builder.addPlugin(std::move(description));
    }
    return builder.finish();
}

std::unique_ptr<juce::XmlElement> knownPluginEntriesToXml(const KnownPluginEntries& entries)
{
    auto xml = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    // The parent element takes ownership of each released child. Reading the result back reverses
    // the list: C, B, A returns as A, B, C.
    for (const auto& description : entries.types)
        xml->addChildElement(description.createXml().release());
    for (const auto& id : entries.blacklist)
        xml->createNewChildElement("BLACKLISTED")->setAttribute("id", id);
    return xml;
}

bool isReverseOf(const juce::Array<juce::PluginDescription>& types, const juce::Array<juce::PluginDescription>& other)
{
    if (types.size() != other.size())
        return false;
    // Only identities are compared, so entries that differ in name or version still match. Two
    // empty lists count as reversed.
    for (int i = 0, j = other.size() - 1; i < types.size(); ++i, --j)
        if (!types.getReference(i).isDuplicateOf(other.getReference(j)))
            return false;
    return true;
}

bool addKnownPlugin(juce::Array<juce::PluginDescription>& types, const juce::PluginDescription& description)
{
    for (auto& known : types)
        if (known.isDuplicateOf(description))
        {
            known = description;
            return false;
        }
    types.insert(0, description);
    return true;
}

bool sortKnownPlugins(juce::Array<juce::PluginDescription>& types, juce::KnownPluginList::SortMethod method,
                      bool forwards)
{
    if (method == juce::KnownPluginList::defaultOrder)
        return false;
    const int direction = forwards ? 1 : -1;
    // Indices are sorted in place of the descriptions, so each description is moved just once,
    // after the order is settled.
    std::vector<int> order(static_cast<std::size_t>(types.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b)
                     {
                         const auto& first = types.getReference(a);
                         const auto& second = types.getReference(b);
                         int difference = compareBy(method, first, second);
                         if (difference == 0)
                             difference = first.name.compareNatural(second.name, false);
                         // The direction also turns the tie-break by name around. A full tie gives
                         // false both ways, so the stable sort keeps such entries in their present
                         // order.
                         return difference * direction < 0;
                     });
    bool changed = false;
    juce::Array<juce::PluginDescription> sorted;
    sorted.ensureStorageAllocated(types.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        changed = changed || order[i] != static_cast<int>(i);
        // The order holds each index once, so no description is read after it has been moved from.
        sorted.add(std::move(types.getReference(order[i])));
    }
    types.swapWith(sorted);
    return changed;
}
} // namespace kovani::pluginhost
