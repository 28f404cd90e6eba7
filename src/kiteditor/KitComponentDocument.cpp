/*
 * Connects the screen to the JSON kit document: it opens a document, saves edits and refreshes the
 * pads and panel from it. selectedInstrument, the pads' instrumentIndex and panelViewStates all
 * refer to positions in the document's instrument array, so they have to be reset or checked
 * whenever that array may have changed. Names and new instruments are edited in the live document
 * and undone if saving fails. Controller range edits work on a copy that replaces the live
 * document only after the file is written.
 */
#include "kiteditor/KitComponent.h"

#include <fmt/format.h>

#include "common/Json.h"
#include "kitdocument/ControllerRanges.h"
#include "kitdocument/DeviceTriggers.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/PictureDecoding.h"
#include "kitdocument/SoundProjectSummary.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioPalette.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::fromUtf8;
using kiteditor::pathFromUtf8;

juce::String soundProjectDisplayName(const std::filesystem::path& soundProject)
{
    if (soundProject.empty())
        return "No sound assigned";
    const auto summary = kitdocument::readSoundProjectSummary(soundProject);
    if (summary.name)
        return fromUtf8(*summary.name);
    return fromUtf8(kitdocument::soundFileStem(soundProject));
}

// Returns null for a missing array or an index past its end, so callers can pass a remembered
// index unchecked. The pointer is borrowed from the document and must not be kept across a Swap or
// an insertion into the array.
rapidjson::Value* KitComponent::instrumentAt(std::size_t index)
{
    auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (instruments == nullptr || index >= instruments->Size())
        return nullptr;
    return &(*instruments)[static_cast<rapidjson::SizeType>(index)];
}

void KitComponent::openDocument(const std::filesystem::path& kitFile, rapidjson::Document&& document)
{
    // Compared before kitPath is overwritten; reopening the same file keeps the scroll position.
    const bool anotherKit = kitFile != kitPath;
    pictureChooser.reset();
    closeConfirmation();
    kitPath = kitFile;
    // The selection and the view states hold indices into the old document, so they are dropped
    // before the new one is swapped in.
    selectedInstrument.reset();
    shownPanelInstrument.reset();
    panelViewStates.clear();
    selectedArticulation = -1;
    articulationPanel.clear();
    soundComponents.clear();
    // Exchanges the contents together with their allocators, so nothing is copied and the caller's
    // document is left holding the previous kit.
    kitDocument.Swap(document);
    prepareKitDocument();

    const auto picture = getKitPicturePath();
    kitPicture = picture.empty() ? juce::Image() : kovani::decodePictureFile(picture);
    updatingKitName = true;
    kitNameLabel.setText(getKitName(), juce::dontSendNotification);
    updatingKitName = false;
    // Has to come before resized, which derives the rows and the container height from the number
    // of pads.
    rebuildSoundComponents();
    if (anotherKit)
        padViewport.setViewPosition(0, 0);
    resized();
    repaint();
}

void KitComponent::prepareKitDocument()
{
    kitdocument::prepareKitDocument(kitDocument, kitPath);
}

// Completes the live document with identities and images before writing it, so the document can
// change even beyond the caller's edit. It undoes nothing if the write throws; callers put back
// their own change.
void KitComponent::saveKitDocument()
{
    assignInstrumentIdentities(kitDocument);
    assignInstrumentImages(kitDocument, juce::File(juce::String::fromUTF8(kitPath.c_str())));
    writeKitFile(kitPath, kitDocument);
}

void KitComponent::writeKitFile(const std::filesystem::path& kitFile, const rapidjson::Value& kit)
{
    kitdocument::writeKitFile(kitFile, kit);
}

bool KitComponent::assignInstrumentIdentities(rapidjson::Document& kit)
{
    return kitdocument::assignInstrumentIdentities(kit);
}

bool KitComponent::assignInstrumentNames(rapidjson::Document& kit, const juce::File& kitFile)
{
    return kitdocument::assignInstrumentNames(kit, kitFile.getFullPathName().toStdString());
}

std::filesystem::path KitComponent::resolveKitPath(const std::filesystem::path& path) const
{
    return kitdocument::resolveKitFilePath(path, kitPath);
}

std::filesystem::path KitComponent::makeKitRelativePath(const std::filesystem::path& path) const
{
    return kitdocument::makeKitRelativePath(path, kitPath);
}

std::filesystem::path KitComponent::getKitPicturePath() const
{
    const auto picture = jsonTextMember(kitDocument, "picture");
    // A missing picture has to stay an empty path, because openDocument tests for that to show
    // none.
    return picture.empty() ? std::filesystem::path() : resolveKitPath(pathFromUtf8(picture));
}

// Searches by the stored index instead of subscripting, since a pad's place in the vector is not
// taken to be its instrument's index. Returns null if no pad shows the instrument.
SoundComponent* KitComponent::padForInstrument(std::size_t instrument) const
{
    for (const auto& pad : soundComponents)
        if (pad->instrumentIndex == instrument)
            return pad.get();
    return nullptr;
}

// Goes from the most specific choice to the least: the selected articulation, then the selected
// instrument's pad, then the first pad flagged as selected. With instrument 2 selected and
// selectedArticulation at -1, the answer is the path held by the pad of instrument 2.
std::filesystem::path KitComponent::getSelectedSoundPath() const
{
    // A group stands for several sounds, so no single path applies, even though its instrument is
    // still selected.
    if (articulationPanel.selectedGroup >= 0)
        return {};
    if (selectedInstrument)
    {
        if (const auto* instruments = kitdocument::instrumentsOf(kitDocument);
            instruments != nullptr && *selectedInstrument < instruments->Size() && selectedArticulation >= 0)
        {
            const auto& articulations =
                kitdocument::articulationsOf((*instruments)[static_cast<rapidjson::SizeType>(*selectedInstrument)]);
            if (static_cast<rapidjson::SizeType>(selectedArticulation) < articulations.Size())
                return resolveKitPath(pathFromUtf8(jsonTextMember(
                    articulations[static_cast<rapidjson::SizeType>(selectedArticulation)], "soundPath")));
        }
        if (const auto* pad = padForInstrument(*selectedInstrument))
            return pad->resolvedSoundPath;
        // A selected instrument without a pad ends the search here, so that the path of some other
        // flagged pad is not returned for it.
        return {};
    }
    for (const auto& pad : soundComponents)
        if (pad->selected)
            return pad->resolvedSoundPath;
    return {};
}

bool KitComponent::addSoundAsInstrument(const std::filesystem::path& soundProject)
{
    // Tells the handler whether the new entry is already in the array. Without it, a failure
    // during preparation would remove the kit's previous last instrument.
    bool appended = false;
    try
    {
        prepareKitDocument();
        const auto relative = makeKitRelativePath(soundProject);
        auto& allocator = kitDocument.GetAllocator();
        rapidjson::Value articulation(rapidjson::kObjectType);
        articulation.AddMember("soundPath", jsonString(relative.string(), allocator), allocator);
        articulation.AddMember("color", jsonString("", allocator), allocator);
        articulation.AddMember("mapping", jsonString("", allocator), allocator);
        rapidjson::Value articulations(rapidjson::kArrayType);
        articulations.PushBack(articulation, allocator);
        rapidjson::Value instrument(rapidjson::kObjectType);
        instrument.AddMember("articulations", articulations, allocator);
        kitDocument["instruments"].PushBack(instrument, allocator);
        appended = true;
        // The new instrument was built without a name, so this runs before the save for the file
        // to receive one.
        assignInstrumentNames(kitDocument, juce::File(juce::String::fromUTF8(kitPath.c_str())));
        saveKitDocument();
    }
    catch (const std::exception& error)
    {
        if (auto* instruments = kitdocument::instrumentsOf(kitDocument);
            appended && instruments != nullptr && !instruments->Empty())
            instruments->PopBack();
        reportError("Cannot add sound", error.what());
        return false;
    }
    // Guarded separately because the instrument is already in the file by now. A failed redraw is
    // reported, but must not undo the addition or make the result false.
    guarded("Cannot refresh kit view", [this] { rebuildSoundComponents(); });
    return true;
}

// Works in three passes: pad names, the rows of the shown panel, then preview channels. Paths are
// compared as text, so soundProject has to be spelled the way resolveKitPath spells it;
// "/kits/a/../b" and "/kits/b" would not match.
void KitComponent::refreshAfterSoundSave(const std::filesystem::path& soundProject, const juce::String& name,
                                         const juce::StringArray& channels)
{
    for (auto& pad : soundComponents)
    {
        if (pad->resolvedSoundPath != soundProject)
            continue;
        // A name stored in the kit takes precedence over the sound's own, so such a pad keeps its
        // name.
        if (const auto* instrument = instrumentAt(pad->instrumentIndex);
            instrument != nullptr && !jsonTextMember(*instrument, "name").empty())
            continue;
        pad->setInstrumentName(name);
        if (selectedInstrument == pad->instrumentIndex)
            articulationPanel.setInstrumentName(name);
    }

    if (selectedInstrument)
        if (const auto* instrument = instrumentAt(*selectedInstrument))
        {
            const auto& articulations = kitdocument::articulationsOf(*instrument);
            for (rapidjson::SizeType i = 0; i < articulations.Size(); ++i)
            {
                // Row i stands for articulation i, as refreshArticulationPanel adds one entry per
                // articulation. The bounds check covers a panel that currently has fewer entries
                // than the document.
                if (resolveKitPath(pathFromUtf8(jsonTextMember(articulations[i], "soundPath"))) != soundProject ||
                    !articulationPanel.ready || i >= articulationPanel.entries.size())
                    continue;
                articulationPanel.entries[i].name = name;
                articulationPanel.rows[i]->setShownName(name);
                if (static_cast<int>(i) == articulationPanel.selectedRow)
                    articulationPanel.updateToolbarState();
            }
        }

    for (auto& pad : soundComponents)
    {
        const auto* instrument = instrumentAt(pad->instrumentIndex);
        if (instrument == nullptr)
            continue;
        // Unlike the name, the channels are updated if any of the instrument's articulations uses
        // the sound, not just the one whose path the pad holds.
        for (const auto& articulation : kitdocument::articulationsOf(*instrument).GetArray())
            if (resolveKitPath(pathFromUtf8(jsonTextMember(articulation, "soundPath"))) == soundProject)
            {
                pad->setPreviewChannels(channels);
                break;
            }
    }
    refreshArticulationPreviewChannels();
}

std::pair<int, int> KitComponent::articulationControllerRange(const rapidjson::Value& instrument, int articulation)
{
    return kitdocument::articulationControllerRange(instrument, articulation);
}

// Saves under the instrument the panel still displays, which may differ from selectedInstrument
// because the selection changes before the panel is refreshed. Does nothing if no instrument is
// shown or its index no longer has a state.
void KitComponent::storeShownPanelView()
{
    if (!shownPanelInstrument || *shownPanelInstrument >= panelViewStates.size())
        return;
    auto& state = panelViewStates[*shownPanelInstrument];
    state.expandedGroupKeys.clear();
    for (const auto& group : articulationPanel.groups)
        if (!group->collapsed)
            state.expandedGroupKeys.add(group->key);
    state.viewPosition = articulationPanel.viewport.getViewPosition();
}

// Rebuilds the panel from the document for selectedInstrument. The outgoing view is stored first,
// since showing or clearing an instrument replaces the groups and the scroll position it is read
// from.
void KitComponent::refreshArticulationPanel()
{
    storeShownPanelView();

    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (instruments != nullptr)
    {
        // Keeps one state per instrument, so that the lookup by the checked index further down
        // stays in range. Added instruments start with a default state.
        panelViewStates.resize(instruments->Size());
        for (std::size_t u = 0; u < panelViewStates.size(); ++u)
        {
            auto& keys = panelViewStates[u].expandedGroupKeys;
            const auto* articulations =
                findJsonMember((*instruments)[static_cast<rapidjson::SizeType>(u)], "articulations");
            // Runs backwards because removing a key shifts the later ones down, and a forward loop
            // would skip the next key.
            for (int k = keys.size() - 1; k >= 0; --k)
            {
                int count = 0;
                if (articulations != nullptr && articulations->IsArray())
                    for (const auto& articulation : articulations->GetArray())
                        if (fromUtf8(kitdocument::mappingGroupKey(articulation)) == keys[k])
                            ++count;
                // One remaining member is no longer a group. Its key is forgotten, so a group
                // formed later under the same key does not inherit the expanded state.
                if (count < 2)
                    keys.remove(k);
            }
        }
    }

    // An index taken from view state is checked against the document before it is read.
    if (!selectedInstrument || instruments == nullptr || *selectedInstrument >= instruments->Size())
    {
        if (selectedInstrument && (instruments == nullptr || *selectedInstrument >= instruments->Size()))
            selectedInstrument.reset();
        // Without this, the next refresh would store the emptied panel as the view of the
        // instrument shown before.
        shownPanelInstrument.reset();
        selectedArticulation = -1;
        articulationPanel.clear();
        return;
    }

    const auto s = *selectedInstrument;
    const auto& instrument = (*instruments)[static_cast<rapidjson::SizeType>(s)];
    const SoundComponent* pad = padForInstrument(s);
    if (pad == nullptr)
        for (const auto& each : soundComponents)
            if (each->selected)
            {
                pad = each.get();
                break;
            }
    const auto channels = pad != nullptr ? pad->previewChannels : juce::StringArray();
    const int choice = pad != nullptr ? std::max(pad->selectedPreviewChannel, 0) : 0;
    const auto name = pad != nullptr ? pad->instrumentName : juce::String("Instrument");

    std::vector<ArticulationPanel::Entry> entries;
    const auto* articulations = findJsonMember(instrument, "articulations");
    if (articulations != nullptr && articulations->IsArray())
        for (rapidjson::SizeType a = 0; a < articulations->Size(); ++a)
        {
            const auto& articulation = (*articulations)[a];
            ArticulationPanel::Entry entry;
            // The default colour follows the instrument's index and wraps around: with a palette
            // of 8, instrument 9 would take entry 1. A non-empty "color" replaces it, while the
            // empty one written by addSoundAsInstrument does not.
            entry.colour = StudioPalette::instrumentColours[s % StudioPalette::instrumentColours.size()];
            if (const auto colour = jsonTextMember(articulation, "color"); !colour.empty())
                entry.colour = juce::Colour(kitdocument::parseColourText(colour));
            const auto soundPath = jsonTextMember(articulation, "soundPath");
            entry.soundPath = fromUtf8(soundPath);
            entry.name = soundProjectDisplayName(soundPath.empty() ? std::filesystem::path()
                                                                   : resolveKitPath(pathFromUtf8(soundPath)));
            entry.mapping = fromUtf8(jsonTextMember(articulation, "mapping"));
            entry.mappingGroup = fromUtf8(kitdocument::articulationMappingGroup(articulation));
            entry.previewChannels = channels;
            entry.previewChannel = choice;
            // Only a group with at least two members divides the controller between its sounds, so
            // a single articulation gets no range.
            if (kitdocument::mappingGroupMembers(instrument, static_cast<int>(a)).size() > 1)
            {
                // A group too large to split keeps no range here; the bars show an even share.
                try
                {
                    entry.controllerRange = articulationControllerRange(instrument, static_cast<int>(a));
                }
                catch (const std::exception&)
                {
                }
            }
            entries.push_back(std::move(entry));
        }

    // The selection can outlast a removal: index 3 is invalid once only entries 0 to 2 remain, and
    // the panel then opens with no row selected.
    if (selectedArticulation >= static_cast<int>(entries.size()))
        selectedArticulation = -1;
    const auto& triggers = kovani::pluginhost::deviceTriggerNames();
    articulationPanel.showInstrument(name, std::move(entries),
                                     std::vector<juce::String>(triggers.begin(), triggers.end()), selectedArticulation,
                                     panelViewStates[s]);
    shownPanelInstrument = s;
    // Set silently, because this only reflects the document and must not be taken for a click that
    // starts another edit.
    articulationPanel.toolbar->linkButton.setToggleState(kitdocument::controllerRangesLinked(instrument),
                                                         juce::dontSendNotification);
}

// Changes the live document and saves it, putting the old name back if the save throws. Pads and
// panel receive the new name only after the save, so they never show one that was not stored.
void KitComponent::renameSelectedInstrument(const juce::String& text)
{
    if (!selectedInstrument)
        return;
    auto* instrument = instrumentAt(*selectedInstrument);
    if (instrument == nullptr)
        return;
    const auto oldName = fromUtf8(jsonTextMember(*instrument, "name"));
    const auto newName = text.trim();
    if (newName.isEmpty() || newName == oldName)
    {
        // The panel may still show the typed text, so an empty or unchanged name resets it to the
        // stored one.
        articulationPanel.setInstrumentName(oldName);
        return;
    }
    auto& allocator = kitDocument.GetAllocator();
    try
    {
        setStringMember(*instrument, "name", newName.toStdString(), allocator);
        saveKitDocument();
    }
    catch (const std::exception& error)
    {
        // Looked up again rather than reusing the earlier pointer, as the save works on the same
        // document in between.
        if (auto* again = instrumentAt(*selectedInstrument))
            setStringMember(*again, "name", oldName.toStdString(), allocator);
        articulationPanel.setInstrumentName(oldName);
        reportError("Cannot rename instrument", error.what());
        return;
    }
    for (auto& pad : soundComponents)
        if (pad->instrumentIndex == *selectedInstrument)
            pad->setInstrumentName(newName);
    articulationPanel.setInstrumentName(newName);
}

// Accepts only 0 <= lower < upper <= 100, and only for a member of a group. The moved limit is
// tried on a copy of the kit, so neither a refused split nor a failed write touches the live
// document.
void KitComponent::changeControllerRange(int articulation, int lower, int upper, bool lowerLimitMoved)
{
    if (!selectedInstrument || lower >= upper || upper > 100 || lower < 0 || articulation < 0)
        return;
    const auto instrumentIndex = *selectedInstrument;
    const auto* instrument = instrumentAt(instrumentIndex);
    if (instrument == nullptr)
        return;
    const auto members = kitdocument::mappingGroupMembers(*instrument, articulation);
    // The outer ends of a group are fixed so that it covers the whole span. For members 2, 3 and
    // 5, articulation 2 may take 0 to 40 but not 10 to 40, and articulation 5 has to end at 100.
    if (members.size() < 2 || (members.front() == static_cast<std::uint32_t>(articulation) && lower != 0) ||
        (members.back() == static_cast<std::uint32_t>(articulation) && upper != 100))
        return;

    // A group that cannot be split (more than 100 sounds) throws here: the kit stays
    // unchanged and the failure is reported under the edit's title.
    try
    {
        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        auto& copied = (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(instrumentIndex)];
        // Only the limit that was dragged is passed on. If nothing changes, the write is skipped,
        // but the bars are still refreshed.
        const bool changed = kitdocument::moveArticulationControllerLimit(
            copied, articulation, lowerLimitMoved, lowerLimitMoved ? lower : upper, copy.GetAllocator());
        std::string failure;
        std::string narrow;
        if (changed)
        {
            try
            {
                // Kept as entered, but said now rather than first at export.
                narrow = kitdocument::narrowControllerRangeProblem(copied);
                writeKitFile(kitPath, copy);
                // Comes after the write on purpose: if writing throws, the live document still
                // matches the last saved state.
                kitDocument.Swap(copy);
                noteDocumentChanged();
            }
            catch (const std::exception& error)
            {
                failure = error.what();
            }
        }
        // Runs after success, failure and no change alike. It reads the live document, so the bars
        // show the new limits once they are saved and otherwise return to the old ones.
        refreshControllerRanges(instrumentIndex);
        // A failed write is reported in preference to the narrow range, which then was not stored
        // anyway.
        if (!failure.empty())
            reportError("Cannot save controller range", failure);
        else if (!narrow.empty())
            reportError("Controller range too narrow", narrow);
    }
    catch (const std::exception& error)
    {
        // Refreshing can throw as well, and an exception leaving this handler would skip the
        // report of the original failure.
        guarded("Cannot save controller range", [&] { refreshControllerRanges(instrumentIndex); });
        reportError("Cannot save controller range", error.what());
    }
}

// Writes a changed copy first and swaps it in afterwards, like changeControllerRange. A request
// for the state already stored returns early, so it causes no write and leaves open questions and
// drags valid.
void KitComponent::setControllerRangeLinking(bool linked)
{
    if (!selectedInstrument)
        return;
    const auto instrumentIndex = *selectedInstrument;
    const auto* instrument = instrumentAt(instrumentIndex);
    if (instrument == nullptr || kitdocument::controllerRangesLinked(*instrument) == linked)
        return;
    try
    {
        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        auto& copied = (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(instrumentIndex)];
        if (auto found = copied.FindMember("linkCtrlRanges"); found != copied.MemberEnd())
            found->value.SetBool(linked);
        else
            copied.AddMember("linkCtrlRanges", linked, copy.GetAllocator());
        writeKitFile(kitPath, copy);
        kitDocument.Swap(copy);
        noteDocumentChanged();
        if (selectedInstrument == instrumentIndex)
            articulationPanel.toolbar->linkButton.setToggleState(linked, juce::dontSendNotification);
    }
    catch (const std::exception& error)
    {
        // The button may already show the requested state, so it is set back to the opposite,
        // which the early return above showed to be the stored one. No notification is sent, as
        // that would ask for another change.
        if (selectedInstrument == instrumentIndex)
            articulationPanel.toolbar->linkButton.setToggleState(!linked, juce::dontSendNotification);
        reportError("Cannot save controller range linking", error.what());
    }
}

// Updates just the range values and bars instead of rebuilding the panel, so selection, scroll
// position and open groups stay as they are. It does nothing if another instrument has been
// selected.
void KitComponent::refreshControllerRanges(std::size_t instrumentIndex)
{
    if (selectedInstrument != instrumentIndex)
        return;
    const auto* instrument = instrumentAt(instrumentIndex);
    if (instrument == nullptr)
        return;
    const auto& articulations = kitdocument::articulationsOf(*instrument);
    for (rapidjson::SizeType j = 0; j < articulations.Size(); ++j)
    {
        if (kitdocument::mappingGroupMembers(*instrument, static_cast<int>(j)).size() < 2)
            continue;
        std::pair<int, int> range;
        try
        {
            range = articulationControllerRange(*instrument, static_cast<int>(j));
        }
        catch (const std::exception&)
        {
            // A group whose range cannot be computed keeps the value its entry had, and the loop
            // goes on with the other articulations.
            continue;
        }
        if (!articulationPanel.entries.empty() && j < articulationPanel.entries.size())
        {
            articulationPanel.entries[j].controllerRange = range;
            articulationPanel.refreshRangeBars();
        }
    }
}
