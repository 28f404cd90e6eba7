/*
 * Builds and checks the table that assigns a plug-in's output buses to mixer inputs. The buses are
 * first described from the processor, then turned into one default row each, and choices from a
 * stored mapping can be merged over those rows. Validation reports what still has to be settled
 * before a capture. Rows are matched by the processor's zero-based bus index, which messages show
 * to the user plus one. Two helpers give the data folder and the plug-in's identity as a JSON-like
 * object.
 */
#include "pluginhost/engine/OutputBusMapping.h"

#include "platform/UserFolders.h"

#include "common/MixerInputs.h"

#include <algorithm>
#include <map>

namespace kovani::pluginhost
{
namespace
{
bool isKnownMixerInput(const juce::String& text)
{
    // Index 0 is taken to mean that the text names no mixer input.
    return mixerInputIndex(text.toStdString()) != 0;
}
} // namespace

void OutputBusMapping::assignMixerInput(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
    {
        // Empty text leaves the row neither assigned nor unused, a state validateOutputMapping
        // reports as still to be decided.
        mixerInput = {};
        enabled = false;
        explicitlyUnused = false;
        return;
    }
    // Unknown text changes nothing, so an earlier assignment stays in force.
    if (!isKnownMixerInput(trimmed))
        return;
    mixerInput = trimmed;
    enabled = true;
    // The flag has to go with the assignment, since validation rejects a row that is both unused
    // and enabled.
    explicitlyUnused = false;
}

std::vector<OutputBusDescription> describeOutputBuses(const juce::AudioProcessor& processor)
{
    std::vector<OutputBusDescription> buses;
    // Channels of the buses before the current one. An enabled stereo bus, a disabled bus and an
    // enabled mono bus get first channels 0, -1 and 2.
    int channelsBefore = 0;
    for (int index = 0; index < processor.getBusCount(false); ++index)
    {
        const auto* bus = processor.getBus(false, index);
        if (bus == nullptr)
            continue;
        OutputBusDescription description;
        // The processor's own index, which differs from the position in the result once a null bus
        // has been skipped.
        description.busIndex = index;
        description.name = bus->getName();
        description.currentLayout = bus->getCurrentLayout();
        description.enabled = !description.currentLayout.isDisabled();
        description.enabledByDefault = bus->isEnabledByDefault();
        description.currentChannelCount = description.currentLayout.size();
        description.lastEnabledLayout = bus->getLastEnabledLayout();
        description.lastEnabledChannelCount = description.lastEnabledLayout.size();
        description.defaultLayout = bus->getDefaultLayout();
        description.firstChannelIndex =
            description.enabled && description.currentChannelCount > 0 ? channelsBefore : -1;
        // Added after the first channel is set, so that a bus does not count its own channels. A
        // disabled bus adds 0.
        channelsBefore += bus->getNumberOfChannels();
        buses.push_back(std::move(description));
    }
    return buses;
}

PluginOutputMapping createDefaultOutputMapping(const juce::PluginDescription& description,
                                               const std::vector<OutputBusDescription>& buses)
{
    PluginOutputMapping mapping;
    mapping.schemaVersion = 1;
    mapping.presetName = description.name;
    mapping.identity = {description.createIdentifierString(), description.name,    description.manufacturerName,
                        description.pluginFormatName,         description.version, description.uniqueId};
    for (const auto& bus : buses)
    {
        OutputBusMapping row;
        row.busIndex = bus.busIndex;
        // The identifier keeps the zero-based index while the fallback name counts from one: an
        // unnamed bus 0 becomes "output-bus:0" and "Output 1".
        row.busIdentifier = "output-bus:" + juce::String(bus.busIndex);
        row.pluginBusName = bus.name.isNotEmpty() ? bus.name : "Output " + juce::String(bus.busIndex + 1);
        // A disabled bus has no current channels, so its last enabled layout is used, and the
        // default layout if that is empty too. A bus that was stereo before it was switched off
        // still gets 2 source channels.
        auto layout = bus.enabled ? bus.currentLayout : bus.lastEnabledLayout;
        if (layout.size() == 0)
            layout = bus.defaultLayout;
        row.sourceChannelCount = layout.size();
        row.trackName = row.pluginBusName;
        // Only a single channel gives 1; every other count, including none, gives 0.
        row.detectedMode = row.sourceChannelCount == 1 ? 1 : 0;
        mapping.outputs.push_back(std::move(row));
    }
    return mapping;
}

void mergeStoredOutputMappings(const PluginOutputMapping& stored, PluginOutputMapping& current)
{
    bool matched = false;
    for (auto& row : current.outputs)
    {
        // The first stored row for a bus wins. Stored rows for buses the plug-in no longer has are
        // dropped.
        const auto found = std::find_if(stored.outputs.begin(), stored.outputs.end(),
                                        [&row](const OutputBusMapping& s) { return s.busIndex == row.busIndex; });
        if (found == stored.outputs.end())
            continue;
        // Only the assignment choices are carried over. Bus name, channel count and detected mode
        // stay as the plug-in reports them now.
        row.enabled = found->enabled;
        row.explicitlyUnused = found->explicitlyUnused;
        row.roundRobinReference = found->roundRobinReference;
        row.trackName = found->trackName;
        row.mixerInput = found->mixerInput;
        row.channelMode = found->channelMode;
        matched = true;
    }
    // Without a common bus the current mapping keeps its order and preset name.
    if (!matched)
        return;

    std::map<int, size_t> firstPosition;
    // emplace keeps the first position of a repeated bus index, the same row the search above
    // chose.
    for (size_t i = 0; i < stored.outputs.size(); ++i)
        firstPosition.emplace(stored.outputs[i].busIndex, i);
    const auto keyOf = [&](const OutputBusMapping& row)
    {
        const auto found = firstPosition.find(row.busIndex);
        // Buses absent from the stored mapping get a key beyond every stored position and so go
        // last. With stored buses 2, 0 and current buses 0, 1, 2 the keys are 1, 2, 0, giving the
        // order 2, 0, 1.
        return found != firstPosition.end() ? found->second : stored.outputs.size();
    };
    std::stable_sort(current.outputs.begin(), current.outputs.end(),
                     [&](const OutputBusMapping& a, const OutputBusMapping& b) { return keyOf(a) < keyOf(b); });
    current.presetName = stored.presetName;
}

std::vector<OutputMappingProblem> validateOutputMapping(std::span<const OutputBusMapping> rows)
{
    std::vector<OutputMappingProblem> problems;
    if (rows.empty())
    {
        problems.push_back({"The plug-in exposes no capturable output buses.", OutputMappingField::bus, -1});
        return problems;
    }
    bool anyAssigned = false, referenceFound = false;
    for (const auto& row : rows)
    {
        const auto n = juce::String(row.busIndex + 1);
        // An unused row needs no name, input or channels; it is only checked for a leftover
        // assignment.
        if (row.explicitlyUnused)
        {
            if (row.enabled || row.mixerInput.isNotEmpty())
                problems.push_back({"Bus " + n + " is marked unused but still assigned for capture.",
                                    OutputMappingField::mixerInput, row.busIndex});
            continue;
        }
        if (row.enabled)
        {
            anyAssigned = true;
            const bool knownInput = isKnownMixerInput(row.mixerInput);
            // A reference mark counts only on an enabled row with a known input and at least one
            // channel. A mark on a row without channels therefore also leads to the missing
            // reference message at the end.
            if (!referenceFound)
                referenceFound = row.roundRobinReference && knownInput && row.sourceChannelCount > 0;
            if (row.trackName.trim().isEmpty())
                problems.push_back(
                    {"Bus " + n + " needs a Kovani track name.", OutputMappingField::trackName, row.busIndex});
            if (!knownInput)
                problems.push_back(
                    {"Bus " + n + " needs a Kovani mixer input.", OutputMappingField::mixerInput, row.busIndex});
            if (row.sourceChannelCount <= 0)
                problems.push_back(
                    {"Bus " + n + " has no available audio channels.", OutputMappingField::bus, row.busIndex});
            continue;
        }
        // Reached by rows neither enabled nor marked unused: each bus needs an explicit decision.
        problems.push_back({"Assign a Kovani mixer input to bus " + n + " or set it to Unused.",
                            OutputMappingField::mixerInput, row.busIndex});
    }
    // With no problem so far and nothing assigned, every row is marked unused. In other cases the
    // messages for single rows already say what to do.
    if (!anyAssigned && problems.empty())
        problems.push_back(
            {"Assign a mixer input to at least one plug-in output bus.", OutputMappingField::mixerInput, -1});
    // Checked on its own, so a table of unused rows yields this problem as well as the one above.
    // Index -1 marks a problem that belongs to no single bus.
    if (!referenceFound)
        problems.push_back({"Mark at least one assigned output as an RR reference for round robin grouping.",
                            OutputMappingField::roundRobinReference, -1});
    return problems;
}

juce::String firstOutputMappingProblem(std::span<const OutputBusMapping> rows)
{
    const auto problems = validateOutputMapping(rows);
    // Problems follow row order with the general ones last, so the first bus at fault is named
    // first. An empty string means the mapping is valid.
    return problems.empty() ? juce::String() : problems.front().message;
}

juce::File getPluginHostDataDirectory()
{
    // Only composes the path; no folder is created here.
    return juce::File(juce::String(kovani::platform::userApplicationDataFolder().string()))
        .getChildFile("kovani")
        .getChildFile("kovanistudio")
        .getChildFile("plugin-host");
}

juce::var pluginIdentityObject(const PluginIdentity& identity)
{
    auto* plugin = new juce::DynamicObject();
    // The var shares ownership of the object from here on, so the raw pointer stays usable below
    // and needs no delete.
    juce::var result(plugin);
    plugin->setProperty("identifier", identity.identifier);
    plugin->setProperty("name", identity.name);
    plugin->setProperty("manufacturer", identity.manufacturer);
    plugin->setProperty("format", identity.format);
    plugin->setProperty("version", identity.version);
    plugin->setProperty("uniqueId", identity.uniqueId);
    return result;
}
} // namespace kovani::pluginhost
