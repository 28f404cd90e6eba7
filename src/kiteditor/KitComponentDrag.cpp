/*
 * Moves an articulation, or a whole mapping group, by drag and drop from the articulation panel to
 * another instrument's pad or to a new place in the panel. The drag travels as a description
 * object holding indices and the kit revision, and isValidArticulationDrag checks it against the
 * current document when it is dropped. A drop that passes is queued as a message, checked again
 * there, applied to a copy of the document, written to disk and then swapped in. While the drag
 * lasts, a timer keeps hover feedback and edge scrolling going.
 */
#include "kiteditor/KitComponent.h"

#include <cmath>

#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/MappingGroupEdits.h"

namespace
{
// The parsed drag description of an articulation drag.
struct ArticulationDrag
{
    std::size_t instrument = 0;
    int articulation = 0;
    // Kit revision when the drag began. If it differs from the current one the drag is refused,
    // since its indices may name other items by now.
    std::uint64_t revision = 0;
    // When true, articulation is the first member of the dragged mapping group.
    bool wholeGroup = false;
};

// Accepts only integer values of zero or more. A double, string, bool or missing value gives
// nullopt, and so does -1, so callers can cast the result to an unsigned type without wrapping.
std::optional<std::int64_t> wholeNumber(const juce::var& value)
{
    if (!value.isInt() && !value.isInt64())
        return std::nullopt;
    const auto number = static_cast<std::int64_t>(static_cast<juce::int64>(value));
    if (number < 0)
        return std::nullopt;
    return number;
}

// Checks only the form of the description: each part must be present and of the right type.
// Whether the indices exist in the document is left to isValidArticulationDrag.
std::optional<ArticulationDrag> parseArticulationDrag(const juce::DragAndDropTarget::SourceDetails& details)
{
    auto* object = details.description.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    if (object->getProperty("kind").toString() != "kit-articulation")
        return std::nullopt;
    const auto instrument = wholeNumber(object->getProperty("instrument"));
    const auto articulation = wholeNumber(object->getProperty("articulation"));
    const auto revision = wholeNumber(object->getProperty("revision"));
    if (!instrument || !articulation || !revision)
        return std::nullopt;
    // A missing property reads as void and counts as false; other types than bool are refused.
    const auto whole = object->getProperty("wholeGroup");
    if (!whole.isVoid() && !whole.isBool())
        return std::nullopt;
    // The value is narrowed to int below: 2147483647 passes, while 2147483648 is refused here
    // instead of changing its value in the cast.
    if (*articulation >= (std::int64_t{1} << 31))
        return std::nullopt;
    ArticulationDrag drag;
    drag.instrument = static_cast<std::size_t>(*instrument);
    drag.articulation = static_cast<int>(*articulation);
    drag.revision = static_cast<std::uint64_t>(*revision);
    drag.wholeGroup = whole.isBool() && static_cast<bool>(whole);
    return drag;
}
} // namespace

// Ties the description to the present state: the drag must come from this editor's panel, carry
// the current revision, concern the selected instrument and point inside the document. Each range
// check stands before the indexing that relies on it.
bool KitComponent::isValidArticulationDrag(const SourceDetails& details) const
{
    const auto drag = parseArticulationDrag(details);
    if (!drag)
        return false;
    // The source is held weakly and reads as null once that component is deleted, for example by a
    // panel rebuild during the drag.
    auto* source = details.sourceComponent.get();
    if (source == nullptr || !articulationPanel.isParentOf(source))
        return false;
    // The dragged component must agree with the description: articulation 3 needs the ID
    // kit-articulation-row-3, or kit-articulation-group-3 for a whole group.
    const auto expectedId = juce::String(drag->wholeGroup ? "kit-articulation-group-" : "kit-articulation-row-") +
                            juce::String(drag->articulation);
    if (source->getComponentID() != expectedId)
        return false;
    if (drag->revision != revision || !selectedInstrument || *selectedInstrument != drag->instrument)
        return false;
    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (instruments == nullptr || drag->instrument >= instruments->Size())
        return false;
    const auto& instrument = (*instruments)[static_cast<rapidjson::SizeType>(drag->instrument)];
    if (static_cast<rapidjson::SizeType>(drag->articulation) >= kitdocument::articulationsOf(instrument).Size())
        return false;
    if (!drag->wholeGroup)
        return true;
    // A group drag needs two members or more and is named by the first. With members 2, 5 and 7,
    // articulation 2 is accepted and 5 is refused.
    const auto members = kitdocument::mappingGroupMembers(instrument, drag->articulation);
    return members.size() >= 2 && members.front() == static_cast<std::uint32_t>(drag->articulation);
}

// Does nothing if a drag is already active, no instrument is selected, the source lies outside the
// panel or the mouse button is already up. Otherwise it packs the values that
// parseArticulationDrag reads back.
void KitComponent::startArticulationDrag(int articulation, juce::Component& source, const juce::MouseEvent& event,
                                         bool wholeGroup, const juce::ScaledImage& image)
{
    if (isDragAndDropActive() || articulation < 0 || !selectedInstrument || !articulationPanel.isParentOf(&source) ||
        !event.source.getCurrentModifiers().isAnyMouseButtonDown())
        return;
    // The object is reference counted; the var built from it for startDragging takes it over, so
    // there is no delete here.
    auto* description = new juce::DynamicObject();
    description->setProperty("kind", "kit-articulation");
    description->setProperty("instrument", static_cast<juce::int64>(*selectedInstrument));
    description->setProperty("articulation", articulation);
    description->setProperty("revision", static_cast<juce::int64>(revision));
    description->setProperty("wholeGroup", wholeGroup);
    // Set before startDragging, because dragOperationStarted and the timer read the pointer from
    // it.
    dragMouseSource = event.source;
    std::optional<juce::Point<int>> offset;
    // A pointer at (12, 5) in the component gives the offset (-12, -5), which keeps that point of
    // the image under the pointer. Without an offset JUCE centres the image on the mouse.
    if (wholeGroup)
        offset = juce::Point<int>(-juce::roundToInt(event.position.x), -juce::roundToInt(event.position.y));
    auto inputSource = event.source;
    startDragging(juce::var(description), &source, image, false, offset ? &*offset : nullptr, &inputSource);
}

void KitComponent::dragOperationStarted(const SourceDetails& details)
{
    // Kept for timerCallback, which runs after this call has returned, about 30 times a second.
    dragDetails = details;
    if (dragMouseSource)
        dragPointer.follow(dragMouseSource->getLastMouseDownPosition().roundToInt());
    startTimer(33);
}

// Undoes what dragOperationStarted set up and clears the hover marks on pads and panel. A drop
// that is already queued still runs, as it carries its own copy of the details.
void KitComponent::dragOperationEnded(const SourceDetails& details)
{
    stopTimer();
    dragPointer.stop();
    dragDetails.reset();
    dragMouseSource.reset();
    for (auto& pad : soundComponents)
        pad->itemDragExit(details);
    articulationPanel.clearDropIndicator();
}

// Keeps hovering and scrolling alive while the pointer rests near an edge and no mouse moves
// arrive. It stops itself when the drag state is gone or no button is held.
void KitComponent::timerCallback()
{
    if (!dragDetails || !dragMouseSource || !isDragAndDropActive() ||
        !dragMouseSource->getCurrentModifiers().isAnyMouseButtonDown())
    {
        stopTimer();
        return;
    }
    const auto drag = parseArticulationDrag(*dragDetails);
    // A drag from an older revision skips the tick only; the timer runs on until the drag ends.
    if (!drag || drag->revision != revision)
        return;
    const auto position = dragPointer.position;
    bool changed = articulationPanel.updateDragHover(*dragDetails, position);
    // The null source makes getLocalPoint convert from screen coordinates. Scrolling needs the
    // pointer over the viewport, within 32 pixels of an edge.
    const auto local = padViewport.getLocalPoint(nullptr, position);
    // autoScroll stands left of the || so that it runs even when the panel has already reported a
    // change.
    if (local.x >= 0 && local.y >= 0 && local.x < padViewport.getWidth() && local.y < padViewport.getHeight())
        changed = padViewport.autoScroll(local.x, local.y, 32, 12) || changed;
    // The content moved under a still pointer, so a fake move makes JUCE look up the target below
    // it again.
    if (changed)
        dragMouseSource->triggerFakeMove();
}

// Handles a drop on a pad. Dropping onto the instrument the articulation came from does nothing.
void KitComponent::dropArticulation(const SourceDetails& details, std::size_t destination)
{
    if (!isValidArticulationDrag(details))
        return;
    const auto drag = parseArticulationDrag(details);
    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (destination == drag->instrument || instruments == nullptr || destination >= instruments->Size())
        return;
    // The edit destroys and rebuilds the pads, and this call comes from a pad's own drop callback,
    // so the work waits until that has returned. The SafePointer covers the editor being deleted
    // in the meantime.
    juce::Component::SafePointer<KitComponent> self(this);
    juce::MessageManager::callAsync(
        [self, details, destination]
        {
            if (self != nullptr)
                self->finishArticulationDrop(details, destination);
        });
}

// Selects the pad at this position and scrolls no further than needed to show it; a position past
// the end is ignored.
void KitComponent::showPadSelected(std::size_t position)
{
    if (position >= soundComponents.size())
        return;
    auto& pad = *soundComponents[position];
    if (!pad.selected)
    {
        pad.setSelected(true);
        pad.repaint();
    }
    // Columns are 252 pixels apart, gap included, and at most 8. A width of 1000 gives 1008 / 252
    // = 4 columns, so pad 9 lies in row 2. Widths below 244 would give 0 columns and a division by
    // zero, hence the fixed 1.
    const int columns = padContainer.getWidth() < 244 ? 1 : std::min((padContainer.getWidth() + 8) / 252, 8);
    const int top = static_cast<int>(position) / columns * (padHeight + 8);
    const int viewTop = padViewport.getViewPositionY();
    if (top < viewTop)
        padViewport.setViewPosition(0, top);
    else if (top + padHeight > viewTop + padViewport.getViewHeight())
        padViewport.setViewPosition(0, top + padHeight - padViewport.getViewHeight());
}

// Second half of a pad drop, run from the message queue. The swap comes after the write, so an
// exception from the edit or the write skips it and is reported.
void KitComponent::finishArticulationDrop(const SourceDetails& details, std::size_t destination)
{
    // Checked again because the document or selection may have changed while the message waited.
    if (!isValidArticulationDrag(details))
        return;
    const auto drag = parseArticulationDrag(details);
    const auto source = drag->instrument;
    const int articulation = drag->articulation;
    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (source == destination || articulation < 0 || drag->revision != revision || instruments == nullptr ||
        source >= instruments->Size() || destination >= instruments->Size() ||
        static_cast<rapidjson::SizeType>(articulation) >=
            kitdocument::articulationsOf((*instruments)[static_cast<rapidjson::SizeType>(source)]).Size())
        return;
    try
    {
        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        const auto moved = kitdocument::moveArticulationToInstrument(copy, kitDocument, source, destination,
                                                                     articulation, drag->wholeGroup);
        if (!moved)
            return;
        writeKitFile(kitPath, copy);

        // If the source instrument was removed, those behind it move down by one: dropping from 1
        // onto 4 arrives at 3, while dropping from 4 onto 1 stays at 1.
        const auto arrived = moved->sourceRemoved && source < destination ? destination - 1 : destination;
        storeShownPanelView();
        if (drag->wholeGroup && source < panelViewStates.size() && destination < panelViewStates.size())
        {
            // The key is read at the old place and at the new one, since it may differ after the
            // move, and an expanded group stays expanded. This must precede the swap, while
            // instruments still shows the old layout.
            const auto before = juce::String::fromUTF8(
                kitdocument::mappingGroupKey((*instruments)[static_cast<rapidjson::SizeType>(source)]["articulations"]
                                                           [static_cast<rapidjson::SizeType>(articulation)])
                    .c_str());
            const auto after = juce::String::fromUTF8(
                kitdocument::mappingGroupKey(
                    (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(arrived)]["articulations"]
                                                       [static_cast<rapidjson::SizeType>(moved->index)])
                    .c_str());
            if (panelViewStates[source].expandedGroupKeys.contains(before))
                panelViewStates[destination].expandedGroupKeys.addIfNotAlreadyThere(after);
        }
        // Keeps the view states lined up with the instrument indices.
        if (moved->sourceRemoved && source < panelViewStates.size())
            panelViewStates.erase(panelViewStates.begin() + static_cast<std::ptrdiff_t>(source));
        shownPanelInstrument.reset();

        std::vector<std::pair<juce::StringArray, int>> channels;
        // The rebuild creates new pads, so their preview channels are saved here. Leaving out a
        // removed source keeps positions matched: without pad 1, entries 0, 2 and 3 go to the new
        // pads 0, 1 and 2.
        for (std::size_t p = 0; p < soundComponents.size(); ++p)
            if (!(moved->sourceRemoved && p == source))
                channels.emplace_back(soundComponents[p]->previewChannels, soundComponents[p]->selectedPreviewChannel);

        kitDocument.Swap(copy);
        selectedInstrument = arrived;
        // -1 stands for no single articulation; a moved group is selected in the panel after the
        // rebuild.
        selectedArticulation = drag->wholeGroup ? -1 : moved->index;
        rebuildSoundComponents();
        for (std::size_t p = 0; p < soundComponents.size() && p < channels.size(); ++p)
        {
            soundComponents[p]->setPreviewChannels(channels[p].first);
            soundComponents[p]->setSelectedPreviewChannel(channels[p].second);
        }
        // Must follow the restoring loop, because the panel entries copy their channels from the
        // pad.
        refreshArticulationPreviewChannels();
        if (drag->wholeGroup)
            articulationPanel.selectGroupContaining(moved->index);
        showPadSelected(arrived);
        articulationPanel.grabKeyboardFocus();
    }
    catch (const std::exception& error)
    {
        reportError("Cannot move articulation", error.what());
    }
}

// Common path of the three drops inside the panel. The edit callback changes the copy and returns
// the articulation index to select afterwards; nullopt cancels the drop with nothing written.
void KitComponent::commitPanelDrop(
    const SourceDetails& details, const std::string& title,
    const std::function<std::optional<int>(rapidjson::Document&, std::size_t, int, bool)>& edit, bool focusPanel)
{
    if (!isValidArticulationDrag(details))
        return;
    const auto drag = parseArticulationDrag(details);
    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    if (drag->revision != revision || instruments == nullptr || drag->instrument >= instruments->Size())
        return;
    const auto source = drag->instrument;
    try
    {
        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        const auto result = edit(copy, source, drag->articulation, drag->wholeGroup);
        if (!result)
            return;
        writeKitFile(kitPath, copy);
        kitDocument.Swap(copy);
        const bool stillShown = selectedInstrument == source;
        if (stillShown)
            selectedArticulation = drag->wholeGroup ? -1 : *result;
        rebuildKeepingPreviewChannels();
        // Tested again after the rebuild, so that group selection and focus apply only while the
        // source instrument is still the selected one.
        if (selectedInstrument == source && stillShown)
        {
            if (drag->wholeGroup)
                articulationPanel.selectGroupContaining(*result);
            if (focusPanel)
                articulationPanel.grabKeyboardFocus();
        }
    }
    catch (const std::exception& error)
    {
        reportError(title, error.what());
    }
}

// Lets a single articulation share the mapping of target. A whole group yields nullopt and so
// changes nothing.
void KitComponent::dropArticulationInGroup(const SourceDetails& details, int target)
{
    if (!isValidArticulationDrag(details))
        return;
    juce::Component::SafePointer<KitComponent> self(this);
    juce::MessageManager::callAsync(
        [self, details, target]
        {
            if (self == nullptr)
                return;
            // The edit lambda captures by reference, which holds because commitPanelDrop calls it
            // before returning.
            self->commitPanelDrop(
                details, "Cannot share articulation mapping",
                [&](rapidjson::Document& copy, std::size_t s, int a, bool whole) -> std::optional<int>
                {
                    if (whole)
                        return std::nullopt;
                    return kitdocument::shareArticulationMapping(copy, self->kitDocument, s, a, target);
                },
                false);
        });
}

// Takes a single articulation out of its group and puts it at insertion. A negative insertion is
// refused before anything is queued, and a whole group yields nullopt.
void KitComponent::dropArticulationOutOfGroup(const SourceDetails& details, int insertion)
{
    if (insertion < 0 || !isValidArticulationDrag(details))
        return;
    juce::Component::SafePointer<KitComponent> self(this);
    juce::MessageManager::callAsync(
        [self, details, insertion]
        {
            if (self == nullptr)
                return;
            self->commitPanelDrop(
                details, "Cannot ungroup articulation",
                [&](rapidjson::Document& copy, std::size_t s, int a, bool whole) -> std::optional<int>
                {
                    if (whole)
                        return std::nullopt;
                    return kitdocument::ungroupArticulation(copy, self->kitDocument, s, a, insertion);
                },
                true);
        });
}

// Reorders the list, moving either one articulation or a whole group, as the drag's flag says.
void KitComponent::dropArticulationInList(const SourceDetails& details, int insertion)
{
    if (!isValidArticulationDrag(details))
        return;
    // The result can be used unchecked because the validation above has just parsed the same
    // details. The flag read here only picks the error title; the edit receives its own from
    // commitPanelDrop.
    const bool whole = parseArticulationDrag(details)->wholeGroup;
    juce::Component::SafePointer<KitComponent> self(this);
    juce::MessageManager::callAsync(
        [self, details, insertion, whole]
        {
            if (self == nullptr)
                return;
            self->commitPanelDrop(
                details, whole ? "Cannot reorder shared mapping" : "Cannot reorder articulations",
                [&](rapidjson::Document& copy, std::size_t s, int a, bool wholeGroup) -> std::optional<int>
                {
                    if (wholeGroup)
                        return kitdocument::reorderMappingGroup(copy, self->kitDocument, s, a, insertion);
                    return kitdocument::reorderArticulation(copy, s, a, insertion);
                },
                true);
        });
}
