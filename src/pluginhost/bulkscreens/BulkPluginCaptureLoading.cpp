// Loading the kit capture screen's plug-in and putting a configuration on the
// screen, where a stored output mapping meets the buses the plug-in really has.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "pluginhost/bulk/SoundTableRules.h"
#include "pluginhost/engine/PluginLoadFailure.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
bool sameText(const juce::String& a, const juce::String& b)
{
    return a.equalsIgnoreCase(b);
}

// A looser test than LoadedPluginMatcher, as it ignores format and ids. Blank names are refused,
// since a preset without them would otherwise match a plug-in that also reports none.
bool factoryNamedForPlugin(const PluginIdentity& identity, const juce::PluginDescription& description)
{
    return identity.name.trim().isNotEmpty() && identity.manufacturer.trim().isNotEmpty() &&
           sameText(identity.name, description.name) && sameText(identity.manufacturer, description.manufacturerName);
}
} // namespace

LoadedPluginMatcher::LoadedPluginMatcher(const juce::PluginDescription& loaded) : description(loaded)
{
    // The endings the description itself would build: "-", the file's hash and "-", then the id in hex.
    const auto file = "-" + juce::String::toHexString(loaded.fileOrIdentifier.hashCode()) + "-";
    // A plug-in description carries a current and a deprecated id, and a stored identifier may
    // have been built from either.
    currentEnding = file + juce::String::toHexString(loaded.uniqueId);
    deprecatedEnding = file + juce::String::toHexString(loaded.deprecatedUid);
}

// Only the ending is compared, so the text before the file's hash may differ. With hash 1a2b and
// id 3f the ending is "-1a2b-3f", and its leading dash stops a longer hash that merely ends in
// 1a2b from matching.
bool LoadedPluginMatcher::identifierMatches(const juce::String& identifier) const
{
    return identifier.endsWithIgnoreCase(currentEnding) || identifier.endsWithIgnoreCase(deprecatedEnding);
}

bool LoadedPluginMatcher::matches(const PluginIdentity& identity) const
{
    // A preset that names no format fits any format.
    if (identity.format.isNotEmpty() && !sameText(identity.format, description.pluginFormatName))
        return false;
    // A matching identifier is enough by itself, even if the plug-in's name or manufacturer has
    // changed.
    if (identity.identifier.isNotEmpty() && identifierMatches(identity.identifier))
        return true;
    if (!sameText(identity.name, description.name) || !sameText(identity.manufacturer, description.manufacturerName))
        return false;
    // With no identifier stored, the names decide, and an id of 0 counts as not recorded.
    if (identity.identifier.isEmpty())
        return identity.uniqueId == 0 || identity.uniqueId == description.uniqueId;
    // The stored identifier did not match, which happens when the plug-in's file has moved and its
    // hash changed. Names alone no longer suffice, so the id must be recorded and equal.
    return identity.uniqueId != 0 && identity.uniqueId == description.uniqueId;
}

void BulkPluginCaptureComponent::loadPlugin()
{
    // Each load gets its own number, by which pluginInstanceCreated recognises a result that a
    // later load has overtaken.
    const auto generation = ++loadGeneration;
    juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
    // The callback carries this copy without using it, to hold the catalog until the load is over
    // even if the screen closes first.
    auto keptCatalog = catalog;
    try
    {
        catalog->getFormatManager().createPluginInstanceAsync(
            pluginDescription, 44100.0, 512,
            [self, keptCatalog, generation](std::unique_ptr<juce::AudioPluginInstance> instance,
                                            const juce::String& error)
            {
                if (self == nullptr)
                    return;
                guardGuiCallback("hosting the plug-in",
                                 [&] { self->pluginInstanceCreated(generation, std::move(instance), error); });
            });
    }
    catch (const std::exception& error)
    {
        // A load that fails at once takes the same path as one that fails later, so the message
        // and controls are handled in one place.
        pluginInstanceCreated(generation, nullptr, juce::String::fromUTF8(error.what()));
    }
}

void BulkPluginCaptureComponent::pluginInstanceCreated(std::uint64_t generation,
                                                       std::unique_ptr<juce::AudioPluginInstance> instance,
                                                       const juce::String& error)
{
    // If load 2 has started when load 1 reports, the late instance is dropped here and
    // pluginLoading stays set for load 2.
    if (generation != loadGeneration)
        return;
    pluginLoading = false;
    if (instance == nullptr)
    {
        setStatus("Could not load " + pluginDescription.name + ": " + pluginLoadFailure(pluginDescription, error));
        updateControls();
        return;
    }
    // An empty text means the session accepted the plug-in; anything else is the reason to show.
    const auto refusal = session.hostPlugin(instance);
    if (refusal.isNotEmpty())
    {
        setStatus(refusal);
        updateControls();
        return;
    }
    try
    {
        // The controls are refreshed once, when the load is over, whichever way it ends.
        const juce::ScopedValueSetter<bool> held(controlUpdatesHeld, true);
        // Built before any preset is tried, so they are ready if none matches or the matching one
        // fails.
        auto defaults =
            createDefaultBulkCaptureConfiguration(pluginDescription, describeOutputBuses(*session.getPluginInstance()));
        // findPresetForPlugin searches this list, and the index it returns is valid only until the
        // next rebuild.
        rebuildPresetList(juce::File());
        const auto match = findPresetForPlugin();
        bool presetApplied = false;
        if (match)
        {
            presetChooser.setSelectedId(static_cast<int>(*match) + 1, juce::dontSendNotification);
            // The listing has just read the file, and listing again would find the same presets.
            auto listed = presets[*match];
            // Works on a copy because applying moves the configuration's parts out, which would
            // empty the entry in the list.
            presetApplied = !isBusy() && applyPresetConfiguration(listed.file, listed.configuration, false);
        }
        // The defaults stay on the screen when the preset made for the plug-in could not be applied.
        if (!presetApplied)
            applyConfiguration(defaults);
        // Shown only without a match, so it doesn't cover the message a preset has just left,
        // whether loaded or failed.
        if (!match)
            setInformationStatus("Choose a preset or add instruments in table A. Assign every bus in table B to a "
                                 "mixer input or choose Unused; silent assigned buses create no track.");
    }
    catch (const std::exception& failure)
    {
        setStatus(juce::String::fromUTF8(failure.what()));
    }
    // Runs after the hold has ended with the try block, so this refresh takes effect even after an
    // exception.
    updateControls();
}

// Exact matches are sought through the whole list before names alone are considered, so a user
// preset made for this plug-in wins over a factory one that only shares its name.
std::optional<std::size_t> BulkPluginCaptureComponent::findPresetForPlugin() const
{
    const LoadedPluginMatcher loaded(pluginDescription);
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (loaded.matches(presets[i].configuration.mapping.identity))
            return i;
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].isFactory && factoryNamedForPlugin(presets[i].configuration.mapping.identity, pluginDescription))
            return i;
    return std::nullopt;
}

// Moves the name, mapping and instruments out of its argument, so callers must copy beforehand
// what they still need.
void BulkPluginCaptureComponent::applyConfiguration(BulkCaptureConfiguration& applied)
{
    captureAttempted = false;
    if (auto* instance = session.getPluginInstance())
    {
        // Starts from the buses the plug-in really has and lays the stored choices over them.
        // Without a plug-in the stored mapping is taken as it is.
        auto merged = createDefaultOutputMapping(pluginDescription, describeOutputBuses(*instance));
        mergeStoredOutputMappings(applied.mapping, merged);
        applied.mapping = normaliseOutputTrackNames(std::move(merged));
    }
    configuration.name = std::move(applied.name);
    configuration.mapping = std::move(applied.mapping);
    configuration.instruments = std::move(applied.instruments);
    configuration.settings = applied.settings;
    configuration.controllerStepSize = applied.controllerStepSize;

    // Only the table gets the limited step, so a stored 0 acts as 1 there and 200 as 127, while
    // the configuration keeps its own value.
    setTableControllerStep(juce::jlimit(1, 127, configuration.controllerStepSize));
    // Names are trimmed on a copy for the table, leaving the configuration's rows as stored.
    auto rows = configuration.instruments;
    for (auto& row : rows)
        row.name = trimName(row.name);
    noteTable.instruments = std::move(rows);
    // The expanded groups belonged to the previous rows, so they are cleared before the table is
    // rebuilt.
    noteTable.expandedGroupIds.clear();
    noteTable.rebuild();
    outputMapping.setMapping(configuration.mapping);
    outputMapping.showAllBuses();

    const auto& settings = configuration.settings;
    // The controls are set without notifications, so filling them in isn't taken for edits by the
    // user.
    passesSlider.setValue(settings.passes, juce::dontSendNotification);
    roundRobinsSlider.setValue(settings.maxRoundRobins, juce::dontSendNotification);
    controllerSlider.setValue(settings.controllerNumber, juce::dontSendNotification);
    stepsSlider.setValue(configuration.controllerStepSize, juce::dontSendNotification);
    removeDuplicatesToggle.setToggleState(settings.removeDuplicates, juce::dontSendNotification);
    processingModeChooser.setSelectedId(settings.processingMode == CaptureProcessingMode::offline ? 1 : 2,
                                        juce::dontSendNotification);
    updateControls();
}
} // namespace kovani::pluginhost
