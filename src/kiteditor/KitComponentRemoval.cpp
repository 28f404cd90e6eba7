/*
 * Takes instruments and articulations out of a kit, changes an articulation's mapping and adds
 * captured sounds. Removals first ask in an asynchronous box, and the answer counts only while the
 * component exists and revision is unchanged. Each edit reaches the kit file before the pads or
 * the articulation panel are refreshed, so a failed write leaves the document in memory as it was.
 * Articulation removal, mapping changes and captures edit a copy, write it and then swap it in;
 * instrument removal edits in place and restores the array on failure. Later view errors do not
 * undo a saved edit.
 */
#include "kiteditor/KitComponent.h"

#include <algorithm>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/MappingGroupEdits.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::fromUtf8;
using kiteditor::pathFromUtf8;

namespace
{
// Appended to the question for one or several instruments; the leading line breaks set it apart as
// its own paragraph.
const juce::String keepsFiles = "\n\nThe sound files and audio will remain on disk.";
}

// Returns true when a question is now open, including one that was open already, and false when no
// pad is selected. The caller can tell from this whether the request was taken up.
bool KitComponent::confirmRemoveSelectedSounds()
{
    if (confirmationOpen)
        return true;
    std::vector<std::size_t> instruments;
    juce::String name;
    for (const auto& pad : soundComponents)
        if (pad->selected)
        {
            instruments.push_back(pad->instrumentIndex);
            // Ends up as the last selected pad's name, which is enough because the message quotes
            // it only when a single instrument is listed.
            name = pad->instrumentName;
        }
    if (instruments.empty())
        return false;
    confirmRemoveInstruments(std::move(instruments), name);
    return true;
}

// Opens the question and returns at once; the removal itself runs from the box's callback. Does
// nothing while another question is open or when the list is empty.
void KitComponent::confirmRemoveInstruments(std::vector<std::size_t> instruments, const juce::String& name)
{
    if (confirmationOpen || instruments.empty())
        return;
    const bool one = instruments.size() == 1;
    const auto title = one ? "Remove instrument from kit?" : "Remove instruments from kit?";
    // A single instrument is quoted by name and several are counted, so three give "Remove the 3
    // selected instruments from this kit?".
    const auto message = (one ? "Remove \"" + name + "\" from this kit?"
                              : "Remove the " + juce::String(static_cast<int>(instruments.size())) +
                                    " selected instruments from this kit?") +
                         keepsFiles;
    confirmationOpen = true;
    // The box answers later, when the component may be gone. The safe pointer turns null in that
    // case, and the copied revision shows whether the indexes still refer to the same document.
    juce::Component::SafePointer<KitComponent> self(this);
    const auto asked = revision;
    confirmationBox =
        kovani::compat::showScopedAsync(kovani::compat::makeOptionsOkCancel(juce::MessageBoxIconType::WarningIcon,
                                                                            title, message, "Remove", "Cancel", this),
                                        [self, asked, instruments](int result)
                                        {
                                            if (self == nullptr || self->revision != asked)
                                                return;
                                            self->confirmationOpen = false;
                                            if (result == 1)
                                                self->removeInstruments(instruments);
                                        });
}

// Removes the instruments from the document and the file, then moves everything the view keeps by
// index to the new numbering. Indexes may arrive unsorted and repeated. An out-of-range index or a
// failed save is reported and nothing is removed.
void KitComponent::removeInstruments(std::vector<std::size_t> indexes)
{
    if (indexes.empty())
        return;
    const auto title = indexes.size() == 1 ? "Cannot remove instrument" : "Cannot remove instruments";
    std::vector<std::filesystem::path> removed;
    try
    {
        prepareKitDocument();
        // Sorted unique indexes are relied on below: back() is the largest for the range check,
        // the backward erase hits each entry once, and the binary searches need the order. For
        // example {3, 1, 3} becomes {1, 3}.
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        auto& instruments = kitDocument["instruments"];
        if (indexes.back() >= instruments.Size())
            throw std::runtime_error("Sound index is out of range");

        // The sound paths have to be collected before the erase, since they are read from the
        // entries about to go. Articulations without a soundPath are skipped, and a file used by
        // two removed articulations is listed twice.
        for (const auto index : indexes)
            for (const auto& articulation :
                 kitdocument::articulationsOf(instruments[static_cast<rapidjson::SizeType>(index)]).GetArray())
                if (const auto path = jsonTextMember(articulation, "soundPath"); !path.empty())
                    removed.push_back(resolveKitPath(pathFromUtf8(path)));

        // A deep copy of the whole array, made with the document's own allocator so that it can be
        // moved back in if saving fails.
        rapidjson::Value kept(instruments, kitDocument.GetAllocator());
        // Erasing from the highest index down keeps the lower ones valid. With {1, 3}, erasing 1
        // first would shift the old entry 3 to position 2.
        for (auto index = indexes.rbegin(); index != indexes.rend(); ++index)
            instruments.Erase(instruments.Begin() + static_cast<rapidjson::SizeType>(*index));
        try
        {
            saveKitDocument();
        }
        catch (const std::exception&)
        {
            // Puts the full array back so that memory agrees with the unsaved removal, then passes
            // the error to the outer handler for reporting.
            kitDocument["instruments"] = kept;
            throw;
        }
    }
    catch (const std::exception& error)
    {
        reportError(title, error.what());
        return;
    }

    // The kit file holds the removal now: a failure from here on is the view's,
    // and the removed sounds are reported all the same.
    guarded("Cannot refresh kit view",
            [&]
            {
                // Counts the removed indexes smaller than the given one, which is how far a
                // surviving instrument moves down. With {1, 3} removed, index 4 has two below it
                // and becomes 2.
                const auto below = [&](std::size_t index) {
                    return static_cast<std::size_t>(std::lower_bound(indexes.begin(), indexes.end(), index) -
                                                    indexes.begin());
                };
                const auto listed = [&](std::size_t index)
                { return std::binary_search(indexes.begin(), indexes.end(), index); };

                // The panel's view is stored while the old numbering still holds. Once entries are
                // erased, the same index would belong to another instrument.
                storeShownPanelView();
                // Again from the back, so the remaining positions stay right. The states can be
                // fewer than the instruments, hence the size check.
                for (auto index = indexes.rbegin(); index != indexes.rend(); ++index)
                    if (*index < panelViewStates.size())
                        panelViewStates.erase(panelViewStates.begin() + static_cast<std::ptrdiff_t>(*index));
                shownPanelInstrument.reset();

                // Selected pads that survive are remembered by their new index, because the
                // rebuild below works from the shortened document and the old indexes no longer
                // apply.
                std::vector<std::size_t> reselect;
                for (auto& pad : soundComponents)
                    if (pad->selected)
                    {
                        if (!listed(pad->instrumentIndex))
                            reselect.push_back(pad->instrumentIndex - below(pad->instrumentIndex));
                        pad->setSelected(false);
                        pad->repaint();
                    }
                if (selectedInstrument)
                {
                    // A removed instrument takes the articulation selection with it; a surviving
                    // one keeps its articulation and only its own index is lowered.
                    if (listed(*selectedInstrument))
                    {
                        selectedInstrument.reset();
                        selectedArticulation = -1;
                    }
                    else
                        selectedInstrument = *selectedInstrument - below(*selectedInstrument);
                }
                rebuildSoundComponents();
                // Positions in soundComponents are taken as the new instrument indexes. Pads the
                // rebuild has already selected are left alone.
                for (const auto position : reselect)
                    if (position < soundComponents.size() && !soundComponents[position]->selected)
                    {
                        soundComponents[position]->setSelected(true);
                        soundComponents[position]->repaint();
                    }
            });
    for (const auto& path : removed)
        if (auto callback = onSoundRemoved)
            callback(path);
}

// Asks about one articulation of the selected instrument and removes it from the callback. A
// negative or too large index, or no selected instrument, opens no question.
void KitComponent::confirmRemoveArticulation(int articulation)
{
    if (confirmationOpen || articulation < 0 || !selectedInstrument)
        return;
    const auto* instrument = instrumentAt(*selectedInstrument);
    // The cast to an unsigned size is sound only because negative values were turned away above.
    if (instrument == nullptr ||
        static_cast<rapidjson::SizeType>(articulation) >= kitdocument::articulationsOf(*instrument).Size())
        return;
    const auto soundPath = jsonTextMember(
        kitdocument::articulationsOf(*instrument)[static_cast<rapidjson::SizeType>(articulation)], "soundPath");
    // An articulation without a soundPath passes an empty path, so that resolveKitPath is not
    // called with empty text.
    const auto name =
        soundProjectDisplayName(soundPath.empty() ? std::filesystem::path() : resolveKitPath(pathFromUtf8(soundPath)));
    confirmationOpen = true;
    juce::Component::SafePointer<KitComponent> self(this);
    const auto asked = revision;
    // The callback gets indexes, not the instrument pointer, since that points into the document
    // and may dangle by the time the answer comes.
    const auto instrumentIndex = *selectedInstrument;
    confirmationBox = kovani::compat::showScopedAsync(
        kovani::compat::makeOptionsOkCancel(
            juce::MessageBoxIconType::WarningIcon, "Remove articulation?",
            "Remove \"" + name + "\" from this instrument?\n\nThe sound file and audio will remain on disk.", "Remove",
            "Cancel", this),
        [self, asked, instrumentIndex, articulation](int result)
        {
            if (self == nullptr || self->revision != asked)
                return;
            self->confirmationOpen = false;
            if (result != 1)
                return;
            auto& kit = *self;
            std::filesystem::path removed;
            try
            {
                // The entry is looked up again and its bounds rechecked at the time of the answer;
                // if it is gone, the callback ends without a message.
                const auto* instrument = kit.instrumentAt(instrumentIndex);
                if (instrument == nullptr)
                    return;
                const auto& list = kitdocument::articulationsOf(*instrument);
                if (static_cast<rapidjson::SizeType>(articulation) >= list.Size())
                    return;
                const auto path = jsonTextMember(list[static_cast<rapidjson::SizeType>(articulation)], "soundPath");
                if (!path.empty())
                    removed = kit.resolveKitPath(pathFromUtf8(path));
                // The removal is done on a copy that is swapped in only after the file is written,
                // so an exception from either step leaves kitDocument unchanged.
                rapidjson::Document copy;
                copy.CopyFrom(kit.kitDocument, copy.GetAllocator());
                kitdocument::removeArticulation(copy, kit.kitDocument, instrumentIndex, articulation);
                kit.writeKitFile(kit.kitPath, copy);
                kit.kitDocument.Swap(copy);
            }
            catch (const std::exception& error)
            {
                kit.reportError("Cannot remove articulation", error.what());
                return;
            }
            // Keeps the selection on the same articulation after the list closes up. With 1
            // removed, a selected 3 becomes 2, a selected 1 becomes none and a selected 0 stays.
            if (kit.selectedInstrument == instrumentIndex)
            {
                if (kit.selectedArticulation == articulation)
                    kit.selectedArticulation = -1;
                else if (kit.selectedArticulation > articulation)
                    --kit.selectedArticulation;
            }
            kit.guarded("Cannot refresh kit view", [&] { kit.rebuildKeepingPreviewChannels(); });
            if (!removed.empty())
                if (auto callback = kit.onSoundRemoved)
                    callback(removed);
        });
}

// Rebuilds the pads and carries each one's channel list and choice over by position. This suits
// edits that keep the instruments' order or append to it; pads beyond the saved ones keep what the
// rebuild gave them.
void KitComponent::rebuildKeepingPreviewChannels()
{
    std::vector<std::pair<juce::StringArray, int>> channels;
    for (const auto& pad : soundComponents)
        channels.emplace_back(pad->previewChannels, pad->selectedPreviewChannel);
    rebuildSoundComponents();
    for (std::size_t p = 0; p < soundComponents.size() && p < channels.size(); ++p)
    {
        // The list has to be set before the choice, because setSelectedPreviewChannel ignores an
        // index outside the current list.
        soundComponents[p]->setPreviewChannels(channels[p].first);
        soundComponents[p]->setSelectedPreviewChannel(channels[p].second);
    }
    refreshArticulationPreviewChannels();
}

// Gives the articulation and the other members of its mapping group a new mapping. The text is
// trimmed first, and an unchanged mapping writes nothing. On failure the panel gets the old text
// back and the error is reported.
void KitComponent::updateArticulationMapping(int articulation, const juce::String& text)
{
    if (articulation < 0 || !selectedInstrument)
        return;
    const auto instrumentIndex = *selectedInstrument;
    const auto* instrument = instrumentAt(instrumentIndex);
    if (instrument == nullptr)
        return;
    const auto members = kitdocument::mappingGroupMembers(*instrument, articulation);
    if (members.empty())
        return;
    const auto& held = kitdocument::articulationsOf(*instrument)[static_cast<rapidjson::SizeType>(articulation)];
    // Kept as strings of their own, because the error path and the group bookkeeping need the old
    // values and held points into a document that is swapped below.
    const auto oldMapping = fromUtf8(kitdocument::articulationMapping(held));
    const auto oldKey = fromUtf8(kitdocument::mappingGroupKey(held));
    const auto mapping = text.trim();
    if (mapping == oldMapping)
        return;

    // Starts true if the articulation already shares its group, and also turns true if the new
    // mapping makes it join one. Either way the panel's grouping changes and a text update alone
    // is not enough.
    bool involvesGroup = members.size() >= 2;
    try
    {
        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        kitdocument::changeArticulationMapping(copy, instrumentIndex, members, mapping.toStdString());
        writeKitFile(kitPath, copy);
        // Points into the copy, so it is used only before the swap at the end of this block.
        const auto& copied = (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(instrumentIndex)];
        involvesGroup = involvesGroup || kitdocument::mappingGroupMembers(copied, articulation).size() >= 2;
        if (involvesGroup)
        {
            storeShownPanelView();
            const auto newKey = fromUtf8(kitdocument::mappingGroupKey(
                kitdocument::articulationsOf(copied)[static_cast<rapidjson::SizeType>(articulation)]));
            // Looks in the still unswapped document for the new key, to tell a renamed group from
            // one that is joining an existing group.
            bool keyExisted = false;
            for (const auto& each : kitdocument::articulationsOf(*instrument).GetArray())
                keyExisted = keyExisted || fromUtf8(kitdocument::mappingGroupKey(each)) == newKey;
            if (instrumentIndex < panelViewStates.size())
            {
                auto& keys = panelViewStates[instrumentIndex].expandedGroupKeys;
                const bool wasExpanded = keys.contains(oldKey);
                keys.removeString(oldKey);
                // A renamed group stays expanded under its new key. When the key existed before,
                // that group keeps its own expanded or collapsed state.
                if (wasExpanded && !keyExisted && newKey.isNotEmpty())
                    keys.addIfNotAlreadyThere(newKey);
            }
            shownPanelInstrument.reset();
        }
        kitDocument.Swap(copy);
    }
    catch (const std::exception& error)
    {
        articulationPanel.setArticulationMapping(articulation, oldMapping);
        reportError("Cannot save articulation mapping", error.what());
        return;
    }
    noteDocumentChanged();
    if (!involvesGroup)
    {
        // With no group before or after the edit, one row's text is all that changes in the panel.
        articulationPanel.setArticulationMapping(articulation, mapping);
        return;
    }
    juce::Component::SafePointer<KitComponent> self(this);
    // Read after noteDocumentChanged, so that only changes later than this edit make the posted
    // refresh stale.
    const auto reached = revision;
    // Posted to the message loop, so the panel is not refreshed while the caller of this method is
    // still running. It is dropped if the component, the revision or the selected instrument has
    // changed by then.
    juce::MessageManager::callAsync(
        [self, instrumentIndex, reached]
        {
            if (self == nullptr || self->revision != reached || self->selectedInstrument != instrumentIndex)
                return;
            // Read before the refresh and used after it to select the group that holds this
            // articulation again.
            const int group = self->articulationPanel.selectedGroup;
            self->guarded("Cannot refresh kit view", [&] { self->refreshArticulationPanel(); });
            if (group >= 0)
                self->articulationPanel.selectGroupContaining(group);
        });
}

// Adds a captured sound to the kit and returns whether it was saved. The error pointer may be
// null; otherwise it is cleared first and filled only on failure.
bool KitComponent::addCapturedControllerGroup(const std::filesystem::path& soundProject,
                                              const juce::String& instrumentName, const juce::String& mapping,
                                              const std::vector<CapturedGroupSound>& group, juce::String* error,
                                              const juce::String& sharedGroup)
{
    if (error != nullptr)
        error->clear();
    try
    {
        auto copy = kitdocument::addCapturedSound(kitDocument, kitPath, soundProject, instrumentName, mapping, group,
                                                  sharedGroup);
        writeKitFile(kitPath, copy);
        kitDocument.Swap(copy);
    }
    catch (const std::exception& failure)
    {
        if (error != nullptr)
            *error = juce::String::fromUTF8(failure.what());
        return false;
    }
    // The kit file already holds the sound here, so a failed rebuild is ignored: returning false
    // would tell the caller that nothing was added.
    try
    {
        rebuildKeepingPreviewChannels();
    }
    catch (const std::exception&)
    {
    }
    return true;
}
