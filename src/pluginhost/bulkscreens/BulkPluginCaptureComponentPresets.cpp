// The preset chooser: listing, choosing and applying presets, remembering external
// profiles, deleting a user preset and starting a new one.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "pluginhost/bulk/ExternalProfileList.h"
#include "pluginhost/bulk/TargetKitCheck.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace kovani::pluginhost
{
namespace
{
// Equal paths settle the question without touching the disk. Otherwise the file system is asked,
// so one file reached through a link or a differently written path still counts as the same. The
// error code overload doesn't throw, and a failed check, for example on a missing file, gives
// false.
bool sameFileOnDisk(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
    const auto same =
        std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
    return !error && same;
}
} // namespace

void BulkPluginCaptureComponent::rebuildPresetList(const juce::File& selectedFile)
{
    // The caller's file may be an entry of the list replaced here.
    const auto selected = selectedFile;
    // One record of listed files goes through all the directory scans, the factory directories
    // first and the user's last.
    ListedPresetFiles listed;
    std::vector<BulkCapturePreset> listing;
    listing.reserve(presets.size() + 16); // the list rarely changes much between rebuilds
    for (const auto& directory : presetStore.factoryDirectories)
        presetStore.loadPresetsFrom(directory, true, listed, listing, &presetReadCache);
    presetStore.loadPresetsFrom(presetStore.userDirectory, false, listed, listing, &presetReadCache);

    // The stored list is merged into the one held in memory and doesn't replace it, so a profile
    // opened in this session stays listed even if the stored list lacks it.
    for (const auto& file : presetStore.rememberedProfiles())
        if (std::find(rememberedProfileFiles.begin(), rememberedProfileFiles.end(), file) ==
            rememberedProfileFiles.end())
            rememberedProfileFiles.push_back(file);
    for (const auto& remembered : rememberedProfileFiles)
    {
        // A remembered profile may also lie in a scanned directory, perhaps under another path.
        // Comparing the files on disk keeps it from being listed twice.
        const auto listedAlready =
            std::find_if(listing.begin(), listing.end(),
                         [&](const BulkCapturePreset& preset) { return sameFileOnDisk(preset.file, remembered); });
        if (listedAlready != listing.end())
        {
            // The selection at the end compares paths, not files on disk. The entry therefore
            // takes the remembered path when it is the selected file, or the chooser could miss
            // it.
            if (sameFileOnDisk(remembered, selected))
                listedAlready->file = remembered;
            continue;
        }
        try
        {
            listing.push_back({remembered, BulkCapturePresetStore::readPreset(remembered, &presetReadCache),
                               presetStore.isInFactoryDirectory(remembered)});
        }
        catch (const std::exception&)
        {
            // Tried again at the next rebuild; the profile stays remembered.
        }
    }
    // Must come after the directory scans and the remembered profiles, since all of them read
    // through this cache.
    presetReadCache.forgetUnread();
    // Sorted before the chooser is filled, because each item's id is its position in this list
    // plus one.
    std::sort(listing.begin(), listing.end(), presetListOrder);
    presets = std::move(listing);

    presetChooser.clear(juce::dontSendNotification);
    // A combo box uses id 0 for "nothing selected", so ids start at 1: the preset at index 2 gets
    // id 3, and presetChosen and deleteSelectedPreset subtract the one again.
    for (std::size_t i = 0; i < presets.size(); ++i)
        presetChooser.addItem(presets[i].configuration.name + (presets[i].isFactory ? " (factory)" : ""),
                              static_cast<int>(i) + 1);
    // When no entry has the selected path, as with the empty file passed after a deletion, the
    // chooser stays without a selection.
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].file == selected)
            presetChooser.setSelectedId(static_cast<int>(i) + 1, juce::dontSendNotification);
    updateControls();
}

void BulkPluginCaptureComponent::presetChosen()
{
    if (isBusy())
        return;
    // No selection gives id 0 and so index -1, which the range check turns away.
    const auto index = presetChooser.getSelectedId() - 1;
    if (index >= 0 && index < static_cast<int>(presets.size()))
        applyPreset(presets[static_cast<std::size_t>(index)].file);
}

// The file is read before anything on the screen changes, so a preset that can't be read leaves
// the current configuration as it was and only shows the error.
void BulkPluginCaptureComponent::applyPreset(const juce::File& chosenFile)
{
    // Kept: the chooser's entry it may come from goes when the list is rebuilt.
    const auto file = chosenFile;
    BulkCaptureConfiguration read;
    try
    {
        // Parsed again only when it changed since the listing read it.
        read = BulkCapturePresetStore::readPreset(file, &presetReadCache);
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
        return;
    }
    applyPresetConfiguration(file, read, true);
}

// Uses up the configuration it is given, since applyConfiguration moves its parts out. A failure
// is shown in the status line and returned as false, which lets pluginInstanceCreated fall back to
// the defaults.
bool BulkPluginCaptureComponent::applyPresetConfiguration(const juce::File& file, BulkCaptureConfiguration& read,
                                                          bool listAgain)
{
    try
    {
        const auto isFactory = presetStore.isInFactoryDirectory(file);
        juce::StringArray missingBuses;
        // Must run before applyConfiguration, which replaces the stored mapping with one built
        // from the plug-in's real buses. Without a plug-in there is nothing to compare with, and
        // no bus is reported.
        if (auto* plugin = session.getPluginInstance())
        {
            const auto available = createDefaultOutputMapping(pluginDescription, describeOutputBuses(*plugin));
            // Bus indexes count from zero but are shown from one, so a missing bus with index 2 is
            // reported as 3.
            for (const auto& output : read.mapping.outputs)
                if (std::none_of(available.outputs.begin(), available.outputs.end(),
                                 [&](const OutputBusMapping& bus) { return bus.busIndex == output.busIndex; }))
                    missingBuses.add(juce::String(output.busIndex + 1));
        }
        // Copied now because applyConfiguration moves the name out of the configuration.
        const auto name = read.name;
        applyConfiguration(read);
        // Set only once the configuration is applied, so an exception before this point leaves the
        // previously loaded preset on record.
        loadedPresetFile = file;
        loadedPresetIsFactory = isFactory;
        // Has to precede the rebuild, which lists external profiles from the remembered files.
        const auto note = rememberExternalProfile(file);
        if (listAgain)
            rebuildPresetList(file);

        auto text = "Loaded preset '" + name + "' from " + file.getFullPathName() + ".";
        if (!missingBuses.isEmpty())
            text << " Unavailable plug-in buses were not applied: " << missingBuses.joinIntoString(", ") << ".";
        text << note;
        if (missingBuses.isEmpty() && note.isEmpty())
            setInformationStatus(text);
        else
            setStatus(text);
        return true;
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
        return false;
    }
}

// Returns a note for the status text, empty when there is nothing to tell the user. Files that
// aren't external profiles are left alone.
juce::String BulkPluginCaptureComponent::rememberExternalProfile(const juce::File& file)
{
    if (!isExternalProfile(presetStore, file))
        return {};
    if (std::find(rememberedProfileFiles.begin(), rememberedProfileFiles.end(), file) == rememberedProfileFiles.end())
        rememberedProfileFiles.push_back(file);
    return rememberProfileInList(presetStore, file);
}

void BulkPluginCaptureComponent::deleteSelectedPreset()
{
    if (isBusy())
        return;
    const auto index = presetChooser.getSelectedId() - 1;
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;
    const auto& preset = presets[static_cast<std::size_t>(index)];
    // Factory presets and files the store doesn't count as user presets, such as remembered
    // external profiles, are not offered for deletion.
    if (preset.isFactory || !presetStore.isUserPreset(preset.file))
        return;

    // Copied because the answer comes later, when the list that the reference points into may have
    // been rebuilt.
    const auto file = preset.file;
    const auto name = preset.configuration.name;
    const auto options = compat::makeOptionsOkCancel(juce::MessageBoxIconType::WarningIcon, "Delete preset?",
                                                     "Delete the preset \"" + name + "\"?\n\nThis cannot be undone.",
                                                     "Delete", "Cancel", this);
    deleteConfirmation = compat::showScopedAsync(
        options,
        [screen = juce::Component::SafePointer<BulkPluginCaptureComponent>(this), file, name](int result)
        {
            guardGuiCallback("deleting a capture preset",
                             [&]
                             {
                                 // Result 1 is the Delete button. The screen may have closed or
                                 // become busy while the question was open, so both are checked
                                 // again here.
                                 if (result == 1 && screen != nullptr && !screen->isBusy())
                                     screen->deleteConfirmedPreset(file, name);
                             });
        });
}

void BulkPluginCaptureComponent::deleteConfirmedPreset(const juce::File& file, const juce::String& name)
{
    try
    {
        // If this throws, the loaded preset and the list stay as they were and only the error is
        // shown.
        presetStore.deleteUserPreset(file);
        // The configuration stays on the screen but no longer belongs to a file, so the record of
        // the loaded one is cleared.
        if (file == loadedPresetFile)
        {
            loadedPresetFile = juce::File();
            loadedPresetIsFactory = false;
        }
        rebuildPresetList(juce::File());
        setInformationStatus("Deleted preset '" + name + "'. The current configuration is unchanged.");
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
    }
}

void BulkPluginCaptureComponent::startNewPreset()
{
    auto* plugin = session.getPluginInstance();
    if (isBusy() || plugin == nullptr)
        return;
    endAudition();
    loadedPresetFile = juce::File();
    loadedPresetIsFactory = false;
    presetChooser.setSelectedId(0, juce::dontSendNotification);
    try
    {
        // Held in a named variable because applyConfiguration takes a reference it can move from.
        auto defaults = createDefaultBulkCaptureConfiguration(pluginDescription, describeOutputBuses(*plugin));
        applyConfiguration(defaults);
        setInformationStatus("New preset. Add instruments and assign buses, then Save to give it a name.");
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
    }
}

juce::StringArray BulkPluginCaptureComponent::checkTargetKit(const juce::File& kitFile,
                                                             const std::vector<BulkCaptureInstrument>& rows) const
{
    return checkBulkCaptureTargetKit(kitFile, rows);
}
} // namespace kovani::pluginhost
