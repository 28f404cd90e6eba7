// The preset bar and the target kit checks of the kit capture screen. These
// first bodies list and apply presets only; saving, deleting, remembering
// profiles and the kit checks come with the preset work.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

namespace kovani::pluginhost
{
juce::StringArray BulkPluginCaptureComponent::checkTargetKit(const juce::File&,
                                                             const std::vector<BulkCaptureInstrument>&) const
{
    return {};
}

void BulkPluginCaptureComponent::rebuildPresetList(const juce::File& selected)
{
    presets = presetStore.listPresets();
    presetChooser.clear(juce::dontSendNotification);
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        presetChooser.addItem(preset.configuration.name + (preset.isFactory ? " (factory)" : ""),
                              static_cast<int>(i) + 1);
        if (selected != juce::File() && preset.file == selected)
            presetChooser.setSelectedId(static_cast<int>(i) + 1, juce::dontSendNotification);
    }
}

void BulkPluginCaptureComponent::presetChosen()
{
    const auto index = presetChooser.getSelectedId() - 1;
    if (index < 0 || static_cast<std::size_t>(index) >= presets.size() || isBusy())
        return;
    applyPreset(presets[static_cast<std::size_t>(index)].file);
}

void BulkPluginCaptureComponent::applyPreset(const juce::File& file)
{
    try
    {
        auto preset = BulkCapturePresetStore::readPreset(file);
        const auto name = preset.name;
        applyConfiguration(preset);
        loadedPresetFile = file;
        loadedPresetIsFactory = presetStore.isInFactoryDirectory(file);
        setInformationStatus("Loaded preset '" + name + "'.");
    }
    catch (const std::exception& error)
    {
        setStatus(error.what());
    }
}

juce::String BulkPluginCaptureComponent::rememberExternalProfile(const juce::File&)
{
    return {};
}

void BulkPluginCaptureComponent::deleteSelectedPreset() {}

void BulkPluginCaptureComponent::startNewPreset() {}

void BulkPluginCaptureComponent::savePreset() {}

void BulkPluginCaptureComponent::showPresetNamePrompt() {}

void BulkPluginCaptureComponent::choosePresetFile(bool) {}

void BulkPluginCaptureComponent::handleChosenPresetFile(PendingPresetDialog, juce::File) {}

void BulkPluginCaptureComponent::writePresetFile(BulkCaptureConfiguration, const juce::File&, bool) {}

void BulkPluginCaptureComponent::saveUserPreset(const juce::String&, const juce::File&) {}
} // namespace kovani::pluginhost
