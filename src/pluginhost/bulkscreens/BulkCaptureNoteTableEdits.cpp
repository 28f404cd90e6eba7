/*
 * Carries out the edits a user makes in the sound table: adding, removing, renaming, remapping and
 * expanding. Each edit that changes the list of sounds ends in commonTail(). Removal and
 * regrouping are posted to the message loop together with the current rebuildGeneration and are
 * dropped if that number has changed when they run, since a row index or pending layout may then
 * be out of date. Expanded mappings are remembered by identifier, so code that may change an
 * identifier also updates expandedGroupIds.
 */
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

#include "log/Log.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

#include <algorithm>

namespace kovani::pluginhost
{
namespace
{
// Groups the list afresh and keeps the shared mappings in the order groupInstruments returned
// them, which sameMappings depends on.
std::vector<capturegrouping::Group> sharedMappings(const std::vector<BulkCaptureInstrument>& list)
{
    std::vector<capturegrouping::Group> shared;
    for (auto& group : capturegrouping::groupInstruments(list))
        if (isSharedMapping(group))
            shared.push_back(std::move(group));
    return shared;
}

bool holds(const capturegrouping::Group& group, std::size_t row)
{
    return std::find(group.rows.begin(), group.rows.end(), row) != group.rows.end();
}

// The same filter for groups that are already computed, so editIdentity can compare its snapshot
// from before an edit with the list after it.
std::vector<capturegrouping::Group> sharedOnly(const std::vector<capturegrouping::Group>& groups)
{
    std::vector<capturegrouping::Group> shared;
    for (const auto& group : groups)
        if (isSharedMapping(group))
            shared.push_back(group);
    return shared;
}

// The row whose mapping a renamed row joins: the first shared mapping, then the first
// lone row, whose pad name and articulation match the new ones.
std::optional<std::size_t> joinTarget(const std::vector<BulkCaptureInstrument>& list,
                                      const std::vector<capturegrouping::Group>& groups, std::size_t row,
                                      const juce::String& name, const juce::String& articulation)
{
    // A blank name or articulation joins nothing, so naming an unmapped sound like another one
    // does not merge them here. The name is compared as passed and has to arrive trimmed.
    if (name.isEmpty() || trimName(articulation).isEmpty())
        return std::nullopt;
    const auto matches = [&](std::size_t v)
    {
        // Names match regardless of case but articulations must match exactly: "snare" finds
        // "Snare", while "rim" does not find "Rim".
        return v != row && trimName(padNameOf(list[v])).compareIgnoreCase(name) == 0 &&
               trimName(list[v].articulation) == trimName(articulation);
    };
    for (const bool shared : {true, false})
        for (const auto& group : groups)
            if (isSharedMapping(group) == shared && matches(group.rows.front()))
                return group.rows.front();
    return std::nullopt;
}

// Sets the articulation of the row and, when it shares a mapping, of every row of it.
void setMappingArticulation(std::vector<BulkCaptureInstrument>& list, std::size_t row, const juce::String& articulation)
{
    const auto groups = capturegrouping::groupInstruments(list);
    // Relies on the row being in one of the groups.
    const auto group =
        std::find_if(groups.begin(), groups.end(), [row](const capturegrouping::Group& g) { return holds(g, row); });
    if (isSharedMapping(*group))
        ensureMappingGroup(list, row);
    // The groups were taken before this loop, so it reaches each former member even if the first
    // write would already change how the list is grouped.
    for (const auto r : group->rows)
        list[r].articulation = articulation;
}

bool sameMappings(const std::vector<capturegrouping::Group>& a, const std::vector<capturegrouping::Group>& b)
{
    if (a.size() != b.size())
        return false;
    // Compared by position: rows {0, 1} against {0, 1, 4} count as different, and so do equal rows
    // under a new identifier.
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].identifier != b[k].identifier || a[k].rows != b[k].rows)
            return false;
    return true;
}
} // namespace

bool BulkCaptureNoteTable::joinKeepingCheck(std::size_t row, std::size_t target)
{
    try
    {
        return joinMapping(instruments, row, target);
    }
    catch (const std::exception& error)
    {
        // The join is made before its controller values are checked; the marks show the problem.
        logLine(LogLevel::warn, "Joined a shared mapping whose CC values are too close: {}", loggedText(error.what()));
        return true;
    }
}

void BulkCaptureNoteTable::requestAudition(const BulkCaptureInstrument& sound, std::uint64_t generation)
{
    // A generation taken before a rebuild no longer matches here, which keeps a late request from
    // an old row silent.
    if (editingEnabled && generation == rebuildGeneration && onAudition != nullptr)
        onAudition(sound);
}

void BulkCaptureNoteTable::changeAndPlay(std::size_t row, const std::function<void(BulkCaptureInstrument&)>& change,
                                         bool play)
{
    if (!editingEnabled || row >= instruments.size())
        return;
    change(instruments[row]);
    // The sound and the generation are saved before commonTail(), because afterwards the table may
    // be gone or rebuilt. The weak reference covers the first case, the generation test in
    // requestAudition the second.
    const auto copy = instruments[row];
    const auto generation = rebuildGeneration;
    juce::WeakReference<BulkCaptureNoteTable> self(this);
    commonTail();
    if (self != nullptr && play)
        self->requestAudition(copy, generation);
}

void BulkCaptureNoteTable::addInstrument()
{
    BulkCaptureInstrument sound;
    sound.enabled = true;
    // The number is the size before the push plus one, so a list of three sounds gets "Instrument
    // 4".
    sound.name = "Instrument " + juce::String(instruments.size() + 1);
    sound.midiNote = 60;
    instruments.push_back(sound);
    rebuild();
    // Comes after rebuild() so that the content height includes the new row. The viewport limits
    // the position to its range, so passing the full height ends at the bottom.
    viewport->setViewPosition(viewport->getViewPositionX(), content.getHeight());
    commonTail();
}

void BulkCaptureNoteTable::postRemoval(std::size_t row)
{
    // Deferred because the request comes from the remove button of a row, and the rebuild must not
    // destroy that button inside its own click handler.
    juce::WeakReference<BulkCaptureNoteTable> self(this);
    const auto generation = rebuildGeneration;
    juce::MessageManager::callAsync(
        [self, row, generation]
        {
            guardGuiCallback("removing a sound",
                             [&]
                             {
                                 auto* table = self.get();
                                 // Everything is tested again, as the table may have been deleted,
                                 // locked or rebuilt between the click and this turn of the
                                 // message loop.
                                 if (table == nullptr || !table->editingEnabled ||
                                     table->rebuildGeneration != generation || row >= table->instruments.size())
                                     return;
                                 table->instruments.erase(table->instruments.begin() +
                                                          static_cast<std::ptrdiff_t>(row));
                                 table->rebuild();
                                 table->commonTail();
                             });
        });
}

void BulkCaptureNoteTable::renameGroup(Group& group, const juce::String& text)
{
    const auto trimmed = trimName(text);
    group.nameLabel.setText(trimmed, juce::dontSendNotification);
    const auto n = group.firstRow();
    // The label already shows the trimmed text by now; only a real change of the pad name goes
    // further.
    if (!editingEnabled || n >= instruments.size() || trimmed == padNameOf(instruments[n]))
        return;
    const auto key = ensureMappingGroup(instruments, n);
    // The new pad name goes to every sound carrying the mapping's key, while the sounds keep their
    // own names.
    for (auto& sound : instruments)
        if (sound.mappingGroup == key)
            sound.mappingGroupName = trimmed;
    clearRowDrag();
    // The identifier is computed again after the rename. An expanded mapping has its entry moved
    // to the new one, otherwise the header would come back collapsed.
    const auto oldIdentifier = group.identifier;
    group.identifier = capturegrouping::groupId(instruments[n]);
    if (expandedGroupIds.contains(oldIdentifier))
    {
        expandedGroupIds.removeString(oldIdentifier);
        expandedGroupIds.add(group.identifier);
    }
    commonTail();
}

void BulkCaptureNoteTable::toggleGroup(Group& group)
{
    clearRowDrag();
    // Only expanded mappings are stored, so an identifier that has not been seen before starts out
    // collapsed.
    group.collapsed = !group.collapsed;
    if (group.collapsed)
        expandedGroupIds.removeString(group.identifier);
    else
        expandedGroupIds.addIfNotAlreadyThere(group.identifier);
    resized();
}

void BulkCaptureNoteTable::editIdentity(std::size_t row, juce::String name, juce::String articulation)
{
    if (!editingEnabled || row >= instruments.size())
        return;
    if (name == instruments[row].name && articulation == instruments[row].articulation)
        return;
    clearRowDrag();
    // Snapshot from before any change. It decides whether the row is in a shared mapping, carries
    // expansion over and shows at the end whether regrouping is needed.
    const auto before = capturegrouping::groupInstruments(instruments);
    juce::String scrollTarget;

    const bool inMapping =
        std::any_of(before.begin(), before.end(),
                    [row](const capturegrouping::Group& g) { return holds(g, row) && isSharedMapping(g); });
    // A row in a shared mapping stays in it; any other may join one by its new name.
    const auto target = inMapping ? std::nullopt : joinTarget(instruments, before, row, name, articulation);
    if (inMapping && name != instruments[row].name)
        ensureMappingGroup(instruments, row);
    // The mapping is frozen before the new name could pull the row into it by name.
    if (target.has_value())
        ensureMappingGroup(instruments, *target);
    instruments[row].name = name;
    if (target.has_value())
    {
        // On a join the articulation is not written here, since joinTarget picked a row whose
        // trimmed articulation already equals the requested one.
        joinKeepingCheck(row, *target);
        scrollTarget = capturegrouping::groupId(instruments[row]);
    }
    else if (articulation != instruments[row].articulation)
        setMappingArticulation(instruments, row, articulation);

    // The edit may have changed identifiers, so each expanded mapping is looked up again through
    // its former first row and its new identifier is marked expanded too.
    for (const auto& g : before)
        if (isSharedMapping(g) && expandedGroupIds.contains(g.identifier))
            expandedGroupIds.addIfNotAlreadyThere(capturegrouping::groupId(instruments[g.rows.front()]));
    // The regrouping waits for the next turn: the edit may come from a control it destroys.
    if (!sameMappings(sharedOnly(before), sharedMappings(instruments)))
        postRegrouping(scrollTarget);
    commonTail();
}

void BulkCaptureNoteTable::postRegrouping(const juce::String& scrollTarget)
{
    juce::WeakReference<BulkCaptureNoteTable> self(this);
    const auto generation = rebuildGeneration;
    juce::MessageManager::callAsync(
        [self, generation, scrollTarget]
        {
            guardGuiCallback("regrouping the sound table",
                             [&]
                             {
                                 if (auto* table = self.get();
                                     table != nullptr && table->rebuildGeneration == generation)
                                     table->regroupAndReveal(scrollTarget);
                             });
        });
}

void BulkCaptureNoteTable::regroupAndReveal(const juce::String& scrollTarget)
{
    // With an empty target the view stays where rebuildKeepingView() left it; a join passes the
    // identifier of the mapping the row went into.
    rebuildKeepingView();
    if (scrollTarget.isNotEmpty())
        revealHeader(scrollTarget);
}

void BulkCaptureNoteTable::revealHeader(const juce::String& identifier)
{
    const auto found =
        std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group->identifier == identifier; });
    if (found == groups.end())
        return;
    const int top = (*found)->getY();
    const int viewY = viewport->getViewPositionY();
    const int viewHeight = viewport->getViewHeight();
    if (top >= viewY && top + 60 <= viewY + viewHeight)
        return;
    // Scrolls no further than needed, with 60 as the header height. For a view at 100 that is 300
    // high, a header at 380 ends at 440, so the view moves to 140; a header at 50 moves it to 50.
    const int newY = top >= viewY ? top + 60 - viewHeight : top;
    viewport->setViewPosition(viewport->getViewPositionX(), newY);
}
} // namespace kovani::pluginhost
